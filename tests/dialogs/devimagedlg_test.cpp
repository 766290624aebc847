// The video-source and device-image dialogs: the container choice, the image dialog's checks as a
// table, and the dialog's OK starting the device-image job that copies the source byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "core/trace.h"
#include "dialogs/devimageparamdlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/jobstart.h"
#include "dialogs/showscanstatedlg.h"
#include "dialogs/videodevseldlg.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "scan/deepscan.h"
#include "scan/deviceimage.h"
#include "scan/scaninstall.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

namespace fs = std::filesystem;

// Holds the text of each message box raised while the hook is installed; SetUp clears it.
std::vector<CString> g_messages;
BOOL Record(const CString& text, const CString&, const CString&) {
  g_messages.push_back(text);
  return FALSE;
}

std::string Screenshot(const char* name) { return std::string(VANTOMIR_BINARY_DIR) + "/" + name; }

// TearDown resets RecoveryMode and CloneTargetDir because the dialogs change these globals.
class ImageDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    realskin::LoadEnglish();
    realskin::Install();
    g_messages.clear();
    old = SetMessageDlgHook(Record);
    // The process id keeps temporary folders of concurrent test runs apart.
    dir = fs::temp_directory_path() / ("imgdlg-" + std::to_string(getpid()));
    fs::create_directories(dir / "target");
  }
  void TearDown() override {
    SetMessageDlgHook(old);
    fs::remove_all(dir);
    RecoveryMode = MODE_DEEP;
    CloneTargetDir.Empty();
  }
  // The sector count comes from the caller, not from the file, so a one-byte file can pose as a 64
  // GiB source.
  PartInfo ImageSource(const fs::path& file, UINT64 sectors) {
    PartInfo p;
    p.kind = PART_KIND_IMAGE;
    p.diskNumber = IMAGE_DISK_NUMBER;
    p.devicePath = p.sourcePath = CString::FromUtf8(file.string());
    p.sectorCount = p.deviceSectors = sectors;
    return p;
  }
  fs::path dir;
  MessageDlgHook old = nullptr;
};

TEST_F(ImageDialogs, VideoContainerChoice) {
  for (int choice : {0, 1, 2}) {
    CVideoDevSelDlg dlg(nullptr);
    QTimer::singleShot(0, [&] {
      // The container box holds at least three entries, and index 2 is "mts", which
      // VideoKindForChoice maps to VIDEOSCAN_MTS.
      EXPECT_EQ(dlg.m_cbMaker.GetCount(), 8);
      EXPECT_EQ(dlg.m_cbContainer.GetLBText(2), CString(u"mts"));
      dlg.m_cbContainer.SetCurSel(choice);
      if (choice == 2) dlg.grab().save(QString::fromStdString(Screenshot("video-source-dialog.png")));
      dlg.OnOK();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.GetChosenContainer(), choice);
  }
  EXPECT_EQ(VideoKindForChoice(2), VIDEOSCAN_MTS);
}

TEST_F(ImageDialogs, ChecksOfTheTargetAndSize) {
  const fs::path src = dir / "src.img", file = dir / "a-file";
  std::ofstream(src).put('x');
  std::ofstream(file).put('x');
  // 2097152 sectors of 512 bytes make 2^30 bytes.
  constexpr UINT64 GiB = 2097152;
  const CString target = CString::FromUtf8((dir / "target").string());
  struct Case {
    CString folder;
    UINT64 sectors;
    int sizeIndex;
    UINT64 freeBytes;
    ImageParamCheck result;
    UINT64 cutTo;
  } cases[] = {
      {CString(), 64 * GiB, 0, 0, ImageParamCheck::NoFolder, 0},
      {CString::FromUtf8((dir / "missing").string()), 64 * GiB, 0, 0, ImageParamCheck::BadFolder, 0},
      {CString::FromUtf8(file.string()), 64 * GiB, 0, 0, ImageParamCheck::BadFolder, 0},
      {target, 64 * GiB, 1, 0, ImageParamCheck::Ok, 1048576},
      {target, 4 * GiB, 5, 0, ImageParamCheck::Ok, 4 * GiB},
      {target, 64 * GiB, 0, 0, ImageParamCheck::Ok, 64 * GiB},
      {target, 10 * GiB, 0, (21ull << 29), ImageParamCheck::NoSpace, 0},  // 10.5 GiB free
      {target, 10 * GiB, 0, (11ull << 30), ImageParamCheck::Ok, 10 * GiB},
  };
  for (const Case& c : cases) {
    PartInfo cut;
    EXPECT_EQ(CheckImageTarget(c.folder, ImageSource(src, c.sectors), c.sizeIndex, c.freeBytes, &cut),
              c.result)
        << c.folder.ToUtf8() << " " << c.sizeIndex;
    // The cut source is only compared when the check passes.
    if (c.result == ImageParamCheck::Ok) EXPECT_EQ(cut.sectorCount, c.cutTo);
  }
  EXPECT_FALSE(ImageParamMessage(ImageParamCheck::OnSource).IsEmpty());
}

TEST_F(ImageDialogs, OkStartsTheImageJobThatCopiesTheSource) {
  InstallEngineHooks();
  const fs::path src = dir / "card.img";
  // 16 MiB of seeded random bytes gives the same content on every run, which is 32768 sectors.
  std::vector<char> bytes(16u << 20);
  std::mt19937 rng(7);
  for (char& b : bytes) b = char(rng());
  std::ofstream(src, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  const PartInfo source = ImageSource(src, bytes.size() / 512);
  auto job = std::make_shared<DeepScanJob>();
  job->source = source;
  job->mode = MODE_CLONE;
  job->param = DefaultDeepScanParam(source, MODE_CLONE);

  CDevImageParamDlg dlg(*job, nullptr);
  const CString target = CString::FromUtf8((dir / "target").string());
  QTimer::singleShot(0, [&] {
    dlg.m_editFolder.SetWindowText(u"");
    dlg.OnOK();  // no folder: refused, the dialog stays
    EXPECT_FALSE(dlg.IsEnded());
    dlg.m_editFolder.SetWindowText(target);
    dlg.grab().save(QString::fromStdString(Screenshot("device-image-dialog.png")));
    dlg.OnOK();
  });
  ASSERT_EQ(dlg.DoModal(), IDOK);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0], ImageParamMessage(ImageParamCheck::NoFolder));
  // OK stores the folder as the clone target and keeps the whole source, because the default
  // parameters set no size cut.
  EXPECT_EQ(CloneTargetDir, target);
  EXPECT_EQ(job->source.sectorCount, source.sectorCount);

  ASSERT_TRUE(StartDeepScan(job));
  // The job's end message is marshalled to this thread: keep the event loop turning.
  for (int i = 0; i < 60000 && LiveThreadCount.load() != 0; ++i) {
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(LiveThreadCount.load(), 0);
  std::ifstream in(dir / "target" / "Disk.img", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The image is the source followed by CLONE_TRAILER_BYTES, so only its first bytes.size() bytes
  // are compared.
  ASSERT_EQ(image.size(), bytes.size() + CLONE_TRAILER_BYTES);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin()))
      << "the image is the source, byte for byte";
  ReleaseAllSectorInfo();
  ForgetStoredDeepScanParam();
}

// Block-state map: a frame, then one 2 x 2 cell per block, 400 to a row so that every block of
// a row lies inside the 800-pixel picture, red when analysed and grey otherwise; blocks past the
// last row are left out.
TEST(ShowScanState, PaintsEveryBlockInsideThePicture) {
  // An empty map gives an 800 × 480 picture, black at the corners and white in the middle.
  const QImage empty = CShowScanStateDlg::RenderBlockMap({});
  ASSERT_EQ(empty.size(), QSize(800, 480));
  EXPECT_EQ(empty.pixel(0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(empty.pixel(799, 479), qRgb(0, 0, 0));
  EXPECT_EQ(empty.pixel(400, 240), qRgb(255, 255, 255));

  // 400 blocks per row at 2 pixels fill 800 pixels, and 240 rows fill 480. The last ten blocks lie
  // past row 240 and are not drawn.
  std::vector<BYTE> map(400 * 240 + 10, BLOCK_UNREAD);
  map[0] = BLOCK_HANDLED;
  map[1] = BLOCK_QUEUED;
  map[399] = BLOCK_HANDLED;
  map[400] = BLOCK_HANDLED;
  // Row 239, column 5 covers x 10 to 11 and y 478 to 479, which is checked at (10, 478). Block 1,
  // which is only queued, is drawn grey at (2, 0).
  map[400 * 239 + 5] = BLOCK_HANDLED;
  const QImage img = CShowScanStateDlg::RenderBlockMap(map);
  const QRgb red = qRgb(255, 0, 0), grey = qRgb(0xC0, 0xC0, 0xC0);
  const struct {
    int x, y;
    QRgb colour;
  } cells[] = {{0, 0, red},   {1, 1, red}, {2, 0, grey},   {798, 0, red},
               {799, 1, red}, {0, 2, red}, {10, 478, red}, {4, 4, grey}};
  for (const auto& c : cells) EXPECT_EQ(img.pixel(c.x, c.y), c.colour) << c.x << "," << c.y;
}

// A press at (19, 19) opens the window while one at (25, 5) does not. Ctrl and the right button
// are both required.
TEST(ShowScanState, CtrlRightClickInTheCornerOfTheDevicePageOpensIt) {
  CDevSelDlg page(nullptr);
  int opened = 0;
  page.Dialogs().scanState = [&] { ++opened; };
  const struct {
    QPointF at;
    Qt::MouseButton button;
    Qt::KeyboardModifiers mods;
    int opens;
  } cases[] = {
      {{5, 5}, Qt::RightButton, Qt::ControlModifier, 1},  {{19, 19}, Qt::RightButton, Qt::ControlModifier, 1},
      {{25, 5}, Qt::RightButton, Qt::ControlModifier, 0}, {{5, 5}, Qt::RightButton, Qt::NoModifier, 0},
      {{5, 5}, Qt::LeftButton, Qt::ControlModifier, 0},
  };
  for (const auto& c : cases) {
    opened = 0;
    QMouseEvent press(QEvent::MouseButtonPress, c.at, c.at, c.button, c.button, c.mods);
    QApplication::sendEvent(&page, &press);
    EXPECT_EQ(opened, 0) << "never inside the mouse handler";
    // The opening is posted, so it happens only once the events are processed.
    QApplication::processEvents();
    EXPECT_EQ(opened, c.opens) << c.at.x() << "," << c.at.y();
  }
}

TEST(ShowScanState, WindowShowsTheScanBlockMap) {
  // The map belongs to the current job source's run, which is what the window draws.
  ScanBlockMapT& map = testsupport::UseJobSource(PartInfo())->run.blockMap;
  map.Allocate(2000);
  for (UINT64 i = 0; i < 2000; ++i)
    map.Set(i, i < 1300 ? BLOCK_HANDLED : i < 1400 ? BLOCK_QUEUED : BLOCK_UNREAD);
  CShowScanStateDlg dlg(nullptr);
  QImage shot;
  QTimer::singleShot(0, [&] {
    shot = dlg.grab().toImage();
    shot.save(QString::fromStdString(Screenshot("block-state-map.png")));
    dlg.EndDialog(IDOK);
  });
  dlg.DoModal();
  // The map is freed before the asserts, so a failed assert does not leave it allocated.
  map.Free();
  ASSERT_FALSE(shot.isNull());
  // Inside the window the map is drawn 10 pixels in. Block 1500 is row 3, column 300, so it sits
  // at x 10 + 600 and y 10 + 6; it is unread and so grey.
  EXPECT_EQ(shot.pixelColor(10 + 1, 10 + 1), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(10 + 2 * 300, 10 + 2 * 3 + 1), QColor(0xC0, 0xC0, 0xC0));  // block 1500
}

}  // namespace
