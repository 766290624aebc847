// The metafile reader over metafiles written record by record here (a placeable WMF, a plain
// WMF, an EMF of one scene): the picture has the header's aspect and the scene's colours where
// its shapes, text and bitmap are; cut, zero-size-record and huge-bounds files give no picture
// or a bounded one, and a file of many page-sized shapes ends within the painting budget.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/costlymetafiles.h"
#include "support/files.h"
#include "support/metafilewriter.h"
#include "support/tempdir.h"
#include "support/tools.h"
#include "ui/metafilecanvas.h"
#include "ui/metafilechild.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

using namespace metafiletest;

std::vector<uint8_t> PlaceableWmf(int inch = 1440) {
  WmfWriter w;
  w.Scene();
  return w.File(true, 0, 0, 2 * inch, inch, inch);  // 2 x 1 inches
}
std::vector<uint8_t> PlainWmf() {
  WmfWriter w;
  w.Scene();
  return w.File(false, 0, 0, 0, 0, 0);
}
std::vector<uint8_t> Emf() {
  EmfWriter w;
  w.Scene();
  return w.File(0, 0, 5080, 2540);  // 50.8 x 25.4 mm
}

struct MetafileCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int width, height;  // at screen resolution
  // The same scene cut off by a record of size zero after its rectangle.
  std::vector<uint8_t> zeroSize;
};

std::vector<MetafileCase> Cases() {
  WmfWriter placeableCut, plainCut;
  EmfWriter emfCut;
  for (WmfWriter* w : {&placeableCut, &plainCut}) {
    w->Record(0x020B, {0, 0}), w->Record(0x020C, {100, 200});
    w->Record(0x02FC, {0, 0x00FF, 0, 0}), w->Record(0x012D, {0}), w->Record(0x041B, {50, 90, 10, 10});
    w->ZeroSizeRecord();
    w->Record(0x02FC, {0, 0xA000, 0, 0}), w->Record(0x012D, {1}), w->Record(0x0418, {50, 190, 10, 110});
  }
  emfCut.Record(39, {1, 0, 0x0000FF, 0}), emfCut.Record(37, {1}), emfCut.Record(43, {10, 10, 90, 50});
  emfCut.ZeroSizeRecord();
  emfCut.Record(39, {2, 0, 0x00A000, 0}), emfCut.Record(37, {2}), emfCut.Record(42, {110, 10, 190, 50});
  return {
      {"placeable_wmf", PlaceableWmf(), 192, 96, placeableCut.File(true, 0, 0, 2880, 1440, 1440)},
      {"plain_wmf", PlainWmf(), 200, 100, plainCut.File(false, 0, 0, 0, 0, 0)},
      {"emf", Emf(), 192, 96, emfCut.File(0, 0, 5080, 2540)},
  };
}

void PrintTo(const MetafileCase& c, std::ostream* os) { *os << c.name; }

QRgb At(const QImage& image, double x, double y) {
  return image.pixel(int(x * image.width() / 200), int(y * image.height() / 100));
}

bool Near(QRgb p, int r, int g, int b) {
  return std::abs(qRed(p) - r) + std::abs(qGreen(p) - g) + std::abs(qBlue(p) - b) < 60;
}

::testing::AssertionResult HasScene(const QImage& image) {
  for (const Sample& s : kSamples)
    if (!Near(At(image, s.x, s.y), s.r, s.g, s.b))
      return ::testing::AssertionFailure()
             << "at (" << s.x << ", " << s.y << ") " << std::hex << At(image, s.x, s.y);
  int magenta = 0;
  for (double y = kTextArea.top; y < kTextArea.bottom; y += 0.25)
    for (double x = kTextArea.left; x < kTextArea.right; x += 0.25)
      magenta += Near(At(image, x, y), 255, 0, 255);
  if (magenta < 8) return ::testing::AssertionFailure() << "no text";
  return ::testing::AssertionSuccess();
}

class MetafileTest : public ::testing::TestWithParam<MetafileCase> {};

TEST_P(MetafileTest, SceneAtTheHeadersAspect) {
  const MetafileCase& c = GetParam();
  for (int format : {int(PICTURE_WMF), int(PICTURE_UNKNOWN)}) {
    CPicture picture;
    ASSERT_TRUE(picture.Decode(c.bytes.data(), c.bytes.size(), format)) << picture.LastError();
    EXPECT_EQ(picture.Width(), c.width);
    EXPECT_EQ(picture.Height(), c.height);
    EXPECT_FALSE(picture.IsPartial());
    EXPECT_TRUE(HasScene(picture.Image()));
  }
  // A thumbnail is drawn at its own size, not scaled down from a bigger picture.
  CPicture thumb;
  ASSERT_TRUE(thumb.Decode(c.bytes.data(), c.bytes.size(), PICTURE_WMF, CPicture::Options{118}));
  EXPECT_EQ(thumb.Height(), 118);
  EXPECT_EQ(thumb.Width(), 236);
  EXPECT_TRUE(HasScene(thumb.Image()));
}

// The player itself, in this process where the sanitizers watch each read.
TEST_P(MetafileTest, CutShortEveryWhere) {
  const MetafileCase& c = GetParam();
  for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
    const std::vector<uint8_t> exact(c.bytes.begin(), c.bytes.begin() + ptrdiff_t(cut));
    PictureResult picture;
    if (DecodeMetafilePicture(exact.data(), exact.size(), 0, picture)) {
      EXPECT_TRUE(picture.partial) << "cut at " << cut;
      EXPECT_EQ(picture.image.width(), c.width) << "cut at " << cut;
    }
  }
}

TEST_P(MetafileTest, ZeroSizeRecordEndsThePicture) {
  const MetafileCase& c = GetParam();
  CPicture picture;
  ASSERT_TRUE(picture.Decode(c.zeroSize.data(), c.zeroSize.size(), PICTURE_WMF)) << picture.LastError();
  EXPECT_TRUE(picture.IsPartial());
  EXPECT_TRUE(Near(At(picture.Image(), 50, 30), 255, 0, 0)) << "the rectangle before it";
  EXPECT_TRUE(Near(At(picture.Image(), 150, 30), 255, 255, 255)) << "the ellipse after it";
}

INSTANTIATE_TEST_SUITE_P(Metafiles, MetafileTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<MetafileCase>& info) { return info.param.name; });

// Text over a blue page: its background is the page's unless the background mode is opaque.
TEST(MetafileText, BackgroundOnlyWhenOpaque) {
  for (int mode : {1, 2}) {  // transparent, opaque
    WmfWriter w;
    w.Record(0x020B, {0, 0}), w.Record(0x020C, {100, 200});
    w.Record(0x02FC, {0, 0, 0x00FF, 0}), w.Record(0x012D, {0});  // blue brush
    w.Record(0x041B, {100, 200, 0, 0});
    w.Record(0x0201, {0xFFFF, 0x00FF});  // white background
    w.Record(0x0102, {mode});
    w.Record(0x02FB, {-40, 0, 0, 0, 400, 0, 0, 0, 0}, Ascii("Sans", 32)), w.Record(0x012D, {1});
    w.Record(0x0521, {2}, {'i', 'i', 20, 0, 20, 0});
    const std::vector<uint8_t> bytes = w.File(false, 0, 0, 0, 0, 0);
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_WMF)) << picture.LastError();
    int white = 0;
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) white += Near(picture.Image().pixel(x, y), 255, 255, 255);
    if (mode == 1)
      EXPECT_EQ(white, 0);
    else
      EXPECT_GT(white, 100);
  }
}

// Bounds no picture can be, or one too big to draw whole.
TEST(MetafileBounds, EmptyRefusedHugeBounded) {
  WmfWriter wmf;
  wmf.Scene();
  WmfWriter noWindow;
  noWindow.Scene(0, 0);
  EmfWriter emf;
  emf.Scene();
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool picture;
    double aspect;
  } rows[] = {
      {"wmf_empty", wmf.File(true, 10, 10, 10, 500, 1440), false, 0},
      {"wmf_plain_without_window", noWindow.File(false, 0, 0, 0, 0, 0), false, 0},
      {"wmf_huge", wmf.File(true, -32768, -32768, 32767, 32767, 1), true, 1},
      {"wmf_thin", wmf.File(true, 0, 0, 1, 32767, 1), true, 1.0 / 32767},
      {"emf_empty", emf.File(0, 0, 0, 0), true, 2},  // the bounds stand in
      {"emf_huge", emf.File(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX / 2), true, 4.0 / 3},
  };
  for (const Row& row : rows) {
    for (int minSide : {0, 118}) {
      CPicture picture;
      ASSERT_EQ(picture.Decode(row.bytes.data(), row.bytes.size(), PICTURE_WMF, CPicture::Options{minSide}),
                row.picture)
          << row.name << ": " << picture.LastError();
      if (!row.picture) continue;
      const uint64_t w = uint64_t(picture.Width()), h = uint64_t(picture.Height());
      EXPECT_LE(std::max(w, h), uint64_t(minSide ? PICTURE_MAX_SIDE : METAFILE_PREVIEW_SIDE)) << row.name;
      EXPECT_LE(w * h, METAFILE_MAX_CANVAS_PIXELS) << row.name;
      if (row.aspect >= 0.01) {
        EXPECT_NEAR(double(w) / double(h), row.aspect, 0.02) << row.name;
      }
    }
  }
}

// Page-sized shapes by the hundred thousand (and a polygon with more points than its record
// holds), or thousands of long texts: the drawing stops at the budget, and the picture is still
// there.
TEST(MetafileBudget, ManyBigShapesEndPartial) {
  WmfWriter w;
  w.Record(0x020B, {0, 0}), w.Record(0x020C, {10000, 20000});
  w.Record(0x0324, {30000, 0, 0});  // a polygon of 30000 points, with one
  for (int i = 0; i < 100000; ++i) w.Record(0x0418, {10000, 20000, 0, 0});
  // Long texts far outside the picture.
  WmfWriter texts;
  texts.Record(0x020B, {0, 0}), texts.Record(0x020C, {100, 200});
  for (int i = 0; i < 2000; ++i)
    texts.Record(0x0521, {4000}, Ascii(std::string(4000, 'W') + "\x30\x75\x30\x75", 4004));
  for (const std::vector<uint8_t>& bytes : {w.File(false, 0, 0, 0, 0, 0), texts.File(false, 0, 0, 0, 0, 0)}) {
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_WMF)) << picture.LastError();
    EXPECT_TRUE(picture.IsPartial());
  }
}

// Records whose drawing costs far more than their bytes: each picture is still shown, those past
// the work budget left out (all of the pens' file, which is many cheap records: drawn whole, its
// last rectangle red in the slot freed for its brush).
TEST(MetafileBudget, CostlyRecordsStillShown) {
  for (const CostlyMetafile& c : CostlyMetafiles()) {
    for (int minSide : {118, 0}) {
      SCOPED_TRACE(std::string(c.name) + (minSide ? " (thumbnail)" : " (preview)"));
      CPicture picture;
      ASSERT_TRUE(picture.Decode(c.bytes.data(), c.bytes.size(), PICTURE_WMF, CPicture::Options{minSide}))
          << picture.LastError();
      if (c.cut != Cut::EITHER) {
        EXPECT_EQ(picture.IsPartial(), c.cut == Cut::ALWAYS);
      }
      if (c.cut == Cut::WHOLE) {
        EXPECT_TRUE(Near(picture.Image().pixel(picture.Width() / 2, picture.Height() / 2), 255, 0, 0));
      }
    }
  }
}

// CPU seconds of the children this process has waited for.
double ChildrenCpu() {
  rusage used{};
  getrusage(RUSAGE_CHILDREN, &used);
  return double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
         double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// Work the budget lets through but no machine does in a second (four zig-zags of 32,767 corners,
// every edge across every row, over the right half after the scene): the helper's CPU limit ends
// it, and the picture shows what was drawn before. The limit is a second of CPU after the
// helper's start-up, measured as such (a helper drawing only the scene shows what its start-up
// costs), not a whole second of the process's time rounded up.
TEST(MetafileBound, EndedByTheCpuLimitShowsWhatWasDrawn) {
  WmfWriter w;
  w.Scene();
  w.Record(0x02FC, {0, 0xFF0000, 0, 0}), w.Record(0x012D, {4});  // blue brush
  std::vector<int> xy = ZigZag(32767, 100);  // over the right half, away from the red rectangle
  for (size_t i = 0; i < xy.size(); i += 2) xy[i] += 100;
  const std::vector<uint8_t> points = Le16Words(xy);
  for (int i = 0; i < 4; ++i) w.Record(0x0324, {32767}, points);
  const std::vector<uint8_t> bytes = w.File(false, 0, 0, 0, 0, 0);
  CPicture picture;
  const std::vector<uint8_t> scene = PlainWmf();
  double before = ChildrenCpu();
  ASSERT_TRUE(picture.Decode(scene.data(), scene.size(), PICTURE_WMF)) << picture.LastError();
  const double startUp = ChildrenCpu() - before;
  before = ChildrenCpu();
  ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_WMF)) << picture.LastError();
  const double drawing = ChildrenCpu() - before - startUp;
  EXPECT_TRUE(picture.IsPartial());
  EXPECT_LT(drawing, METAFILE_CHILD_CPU_MS / 1000.0 + 0.25) << "the helper drew past its second of CPU";
  int red = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) red += Near(picture.Image().pixel(x, y), 255, 0, 0);
  EXPECT_GT(red, 1000) << "the scene's rectangle, drawn before";
}

// Whether the process is gone, or ended and only waits to be reaped by whoever took it over.
bool ProcessEnded(const std::string& pidText) {
  std::ifstream stat("/proc/" + pidText + "/stat");
  std::string pid, name, state;
  if (!(stat >> pid >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// A helper that never ends by itself (one that sleeps in a process of its own, one that stops
// itself) does not hold the picture: the caller ends it and all it started at its deadline, reaps
// it, and says why there is no picture. A helper that ends leaves nothing it started running.
TEST(MetafileBound, AHelperThatDoesNotEndIsEndedByTheCaller) {
  testsupport::TempDir dir("stuckhelper");
  const struct {
    const char* what;
    std::string body;
    std::vector<std::string> pids;  // files the helper writes its processes' numbers to
    bool ends;                      // the helper ends by itself, before the deadline
  } cases[] = {
      {"sleeps", "sleep 100000 &\necho $! > '" + dir / "child" + "'\nwait\n", {"self", "child"}, false},
      {"stops itself", "kill -STOP $$\n", {"self"}, false},
      {"ends, its child sleeps",
       "sleep 100000 &\necho $! > '" + dir / "child" + "'\nexit 3\n",
       {"self", "child"},
       true},
  };
  const std::vector<uint8_t> bytes = PlaceableWmf();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : c.pids) std::filesystem::remove(dir / name);
    const std::string helper = dir / "helper.sh";
    testsupport::WriteAll(helper, "#!/bin/sh\necho $$ > '" + dir / "self" + "'\n" + c.body);
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    SetMetafileHelperForTest(helper);
    // Off this thread, so that a helper that held the caller would show as this test's hang.
    std::future<std::pair<bool, PictureResult>> call = std::async(std::launch::async, [&] {
      PictureResult out;
      const bool drawn = DrawMetafileBounded(bytes.data(), bytes.size(), 0, out);
      return std::make_pair(drawn, out);
    });
    const auto [drawn, out] = call.get();
    SetMetafileHelperForTest(VANTOMIR_METAFILE_HELPER);
    EXPECT_FALSE(drawn);
    if (!c.ends) {
      EXPECT_NE(out.error.find("did not end within"), std::string::npos) << out.error;
      // The preview and the thumbnail say why they show nothing.
      EXPECT_EQ(out.noteKey, METAFILE_TOO_LONG_KEY);
    }
    for (const std::string& name : c.pids) {
      const std::vector<uint8_t> text = testsupport::ReadAll(dir / name);
      const int pid = std::atoi(std::string(text.begin(), text.end()).c_str());
      ASSERT_GT(pid, 0) << name;
      // A kill is delivered, not done, when it returns: wait for the end it brings.
      for (int i = 0; i < 60000 && !ProcessEnded(std::to_string(pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_TRUE(ProcessEnded(std::to_string(pid))) << name;
      // The helper is the caller's own child: reaped by it, not left a zombie.
      if (name == "self")
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "not reaped";
    }
  }
}

// Shapes far bigger than the picture are cut to it before they are drawn; what shows is what the
// whole shapes would show. In a 100 x 100 window: a pentagram 60,000 units across, filled by each
// rule (its centre is inside it twice: filled by winding only), and a wide pen's path that
// leaves the picture by 30,000 units and comes back.
TEST(MetafileClip, FarShapesShowAsWhole) {
  for (int rule : {1, 2}) {
    WmfWriter w;
    w.Record(0x020B, {0, 0}), w.Record(0x020C, {100, 100});
    w.Record(0x02FA, {5, 0, 0, 0, 0}), w.Record(0x012D, {0});    // null pen
    w.Record(0x02FC, {0, 0x00FF, 0, 0}), w.Record(0x012D, {1});  // red brush
    w.Record(0x0106, {rule});
    std::vector<int> star;
    for (int k = 0; k < 5; ++k) {
      const double a = -M_PI / 2 + k * 4 * M_PI / 5;
      star.push_back(50 + int(std::lround(30000 * std::cos(a)))),
          star.push_back(50 + int(std::lround(30000 * std::sin(a))));
    }
    w.Record(0x0324, {5}, Le16Words(star));
    w.Record(0x02FA, {0, 6, 0, 0, 0x00FF}), w.Record(0x012D, {2});  // blue pen, 6 units
    w.Record(0x0325, {4}, Le16Words({10, 90, 10, -30000, 90, -30000, 90, 90}));
    const std::vector<uint8_t> bytes = w.File(false, 0, 0, 0, 0, 0);
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_WMF)) << picture.LastError();
    const QImage& image = picture.Image();
    auto at = [&](double x, double y) {
      return image.pixel(int(x * image.width() / 100), int(y * image.height() / 100));
    };
    SCOPED_TRACE(rule == 2 ? "winding" : "alternate");
    EXPECT_FALSE(picture.IsPartial());
    EXPECT_TRUE(rule == 2 ? Near(at(50, 50), 255, 0, 0) : Near(at(50, 50), 255, 255, 255));
    EXPECT_TRUE(Near(at(10, 50), 0, 0, 255));  // the pen's legs, down and up
    EXPECT_TRUE(Near(at(90, 20), 0, 0, 255));
    EXPECT_FALSE(Near(at(50, 2), 0, 0, 255));  // its far side is not drawn along the top
  }
}

// A font's escapement read from a record is turned into an angle whatever its value, the most
// negative 32-bit one too (a 324-byte file, also a fuzz seed).
TEST(MetafileText, EscapementOfAnyValue) {
  for (int32_t escapement : {INT32_MIN, INT32_MAX, -900, 0}) {
    const std::vector<uint8_t> bytes = EmfEscapement(escapement);
    ASSERT_EQ(bytes.size(), 324u);
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_WMF)) << picture.LastError();
    EXPECT_FALSE(picture.IsPartial()) << escapement;
  }
}

// A metafile a real drawing program wrote, when one is installed.
TEST(MetafileFromTool, InkscapeExports) {
  if (!testsupport::HaveTool("inkscape")) GTEST_SKIP() << "inkscape is not installed";
  testsupport::TempDir dir;
  const std::filesystem::path svg = dir.path() / "scene.svg";
  testsupport::WriteAll(
      svg,
      "<svg xmlns='http://www.w3.org/2000/svg' width='200' height='100' viewBox='0 0 200 100'>"
      "<rect x='10' y='10' width='80' height='40' fill='#ff0000'/>"
      "<ellipse cx='150' cy='30' rx='40' ry='20' fill='#00a000'/>"
      "<line x1='10' y1='80' x2='190' y2='80' stroke='#0000ff' stroke-width='4'/></svg>");
  for (const char* type : {"emf", "wmf"}) {
    const std::filesystem::path out = dir.path() / (std::string("scene.") + type);
    ASSERT_TRUE(testsupport::RunTool(
        {"inkscape", "--export-type=" + std::string(type), "--export-filename=" + out.string(), svg.string()},
        {"HOME=" + dir.path().string()}));
    const std::vector<uint8_t> bytes = testsupport::ReadAll(out);
    CPicture picture;
    ASSERT_TRUE(picture.Decode(bytes.data(), bytes.size(), PICTURE_UNKNOWN))
        << type << ": " << picture.LastError();
    EXPECT_NEAR(double(picture.Width()) / picture.Height(), 2.0, 0.05) << type;
    for (const Sample& s : {kSamples[0], kSamples[1], kSamples[2], kSamples[4]})
      EXPECT_TRUE(Near(At(picture.Image(), s.x, s.y), s.r, s.g, s.b))
          << type << " at (" << s.x << ", " << s.y << ") " << std::hex << At(picture.Image(), s.x, s.y);
  }
}

}  // namespace
