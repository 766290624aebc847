// The picture window: the fit rule, which loader decodes, the frame it draws and the note on a
// picture cut short.
#include "ckctrl/picwnd.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>

#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "support/costlymetafiles.h"
#include "support/langfiles.h"

namespace {

std::vector<BYTE> Encode(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, format);
  return std::vector<BYTE>(bytes.begin(), bytes.end());
}

}  // namespace

TEST(PicWnd, FitTable) {
  struct Case {
    int w, h, cw, ch;
    RECT r;
  } cases[] = {
      {600, 300, 300, 300, {0, 75, 300, 225}},     // wide: full width, centred vertically
      {100, 100, 300, 300, {100, 100, 200, 200}},  // fits: own size, centred
      {300, 900, 300, 300, {100, 0, 200, 300}},    // tall: full height
      {300, 300, 300, 300, {0, 0, 300, 300}},
  };
  for (const Case& c : cases) {
    const RECT r = FitPictureRect(c.w, c.h, c.cw, c.ch);
    EXPECT_EQ(r.left, c.r.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.r.top) << c.w << "x" << c.h;
    EXPECT_EQ(r.right, c.r.right) << c.w << "x" << c.h;
    EXPECT_EQ(r.bottom, c.r.bottom) << c.w << "x" << c.h;
  }
}

TEST(PicWnd, LoaderOrderAndFallback) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::red);
  const std::vector<BYTE> png = Encode(image, "PNG"), gif = Encode(image, "GIF");
  int firstCalls = 0;
  CPicWnd::SetFirstLoaderForTest([&](const BYTE*, size_t, QImage&) {
    ++firstCalls;
    return false;  // a first loader that reads nothing: the picture readers take over
  });
  CPicWnd w;
  w.SetImage(png.data(), png.size(), 44);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(w.LastLoader(), 2);
  EXPECT_EQ(w.Picture().Width(), 40);
  if (!gif.empty()) {
    w.SetImage(gif.data(), gif.size(), 45);  // GIF goes straight to the picture readers
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(w.LastLoader(), 2);
  }
  CPicWnd::SetFirstLoaderForTest(nullptr);
  w.SetImage(png.data(), png.size(), 44);
  EXPECT_EQ(w.LastLoader(), 1);
  const BYTE garbage[64] = {1, 2, 3};
  w.SetImage(garbage, sizeof garbage, 46);
  EXPECT_FALSE(w.Picture().IsValid());  // neither reads it: the caption alone
  w.SetImage(nullptr, 0, 46);
}

TEST(PicWnd, FrameAndJoinPixels) {
  CPicWnd w;
  w.resize(300, 200);
  QImage image(600, 100, QImage::Format_RGB32);
  image.fill(Qt::blue);
  const std::vector<BYTE> png = Encode(image, "PNG");
  w.SetImage(png.data(), png.size(), 44);
  w.SetCaption(u"caption");
  const QImage shot = w.grab().toImage();
  EXPECT_EQ(shot.pixel(150, 0), qRgb(255, 255, 255));  // the join under the view button
  EXPECT_EQ(shot.pixel(100, 0), qRgb(202, 203, 207));  // the frame
  EXPECT_EQ(shot.pixel(0, 100), qRgb(202, 203, 207));
  EXPECT_EQ(shot.pixel(150, 100), qRgb(0, 0, 255));  // 600 x 100 fitted: 300 x 50 at y 75
  EXPECT_EQ(shot.pixel(150, 60), qRgb(255, 255, 255));
  EXPECT_EQ(w.DrawnRect().top, 75);
}

// A metafile cut short (its drawing past what it may cost) shows what was drawn with a note
// under it that part of it is not shown; a whole one shows none.
TEST(PicWnd, CutShortPictureSaysSo) {
  const std::u16string note = langfiles::Load("EN").at(u"PicPartNotShown");
  AddLangLine((u"PicPartNotShown:" + note).c_str());
  LangTableLoaded = TRUE;
  auto noteShown = [](const QImage& shot) {
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) n += shot.pixel(x, y) == qRgb(255, 255, 225);
    return n > 200;
  };
  CPicWnd w;
  w.resize(480, 320);
  // The scene, then more long texts (far below it) than the drawing affords.
  metafiletest::WmfWriter costly;
  costly.Scene();
  for (int i = 0; i < 300; ++i)
    costly.Record(0x0521, {4096}, metafiletest::Ascii(std::string(4096, 'W') + "\x30\x75\x30\x75", 4100));
  const std::vector<uint8_t> cut = costly.File(false, 0, 0, 0, 0, 0);
  w.SetImage(cut.data(), cut.size(), FT_WMF);
  ASSERT_TRUE(w.Picture().IsValid());
  EXPECT_TRUE(w.Picture().IsPartial());
  const QImage shot = w.grab().toImage();
  const QString dir = QStringLiteral(VANTOMIR_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  shot.save(dir + QStringLiteral("/picwnd-cut-short.png"), "PNG");
  EXPECT_TRUE(noteShown(shot));
  const RECT& r = w.DrawnRect();  // what was drawn: the scene's red rectangle
  EXPECT_EQ(shot.pixel(r.left + (r.right - r.left) / 4, r.top + (r.bottom - r.top) * 3 / 10),
            qRgb(255, 0, 0));

  metafiletest::WmfWriter scene;
  scene.Scene();
  const std::vector<uint8_t> whole = scene.File(false, 0, 0, 0, 0, 0);
  w.SetImage(whole.data(), whole.size(), FT_WMF);
  ASSERT_TRUE(w.Picture().IsValid());
  EXPECT_FALSE(w.Picture().IsPartial());
  EXPECT_FALSE(noteShown(w.grab().toImage()));
}
