// Skinned windows never show their key colours: the dialog's region key (green) and the
// buttons' key (magenta) come out see-through, at scale 1 here and at 1.5 and 2 in a child
// process started with QT_SCALE_FACTOR (the scale of an offscreen screen is fixed at start-up).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "testskin.h"

namespace {

const DlgItemTemplate kItems[] = {
    {1, DlgItemKind::Button, 20, 80, 110, 30, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 140, 80, 110, 30, WS_CHILD | WS_VISIBLE, u"Cancel"}};
const DlgTemplate kKeyed = {
    9010,
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
    300,
    160,
    u"Keyed corners",
    kItems,
    2};

class CKeyedDlg : public CSkinDialogEx {
 public:
  CKeyedDlg() : CSkinDialogEx(&kKeyed, nullptr) {}
  void DoDataExchange() override {
    DDX_Control(1, m_ok);
    DDX_Control(2, m_cancel);
  }
  CSkinButton m_ok, m_cancel;
};

// The test skin's background, with the key also in the stretched top band: a stretch that
// smoothed it into its neighbours would leave a greenish fringe along the top edge.
QImage BackgroundWithKeyInTheStretchedBand() {
  QImage bg = testskin::Solid(42, 42, 0xFF204060);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4 - y; ++x)
      for (QPoint p : {QPoint(x, y), QPoint(41 - x, y), QPoint(x, 41 - y), QPoint(41 - x, 41 - y)})
        bg.setPixel(p, 0xFF00FF00);
  bg.setPixel(20, 0, 0xFF00FF00);  // margins are 20: columns 20-21 are the stretched top band
  return bg;
}

// Green or magenta dominating a visible pixel: the key itself or a blend with it.
bool LooksLikeAKey(QRgb px) {
  if (qAlpha(px) == 0) return false;
  const int r = qRed(px), g = qGreen(px), b = qBlue(px);
  return (g > r + 64 && g > b + 64) || (r > g + 64 && b > g + 64);
}

class SkinKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testskin::InstallDialogSkin();
    testskin::Skin().Add(u"Dlg/ChildDlg.bmp", BackgroundWithKeyInTheStretchedBand());
  }
  void TearDown() override { SetSkinImageLookup(nullptr); }
};

}  // namespace

TEST_F(SkinKeyTest, KeyColoursAreSeeThroughInTheGrabbedWindow) {
  CKeyedDlg dlg;
  ASSERT_TRUE(dlg.Create());
  dlg.resize(300, 160);
  dlg.show();
  QApplication::processEvents();
  const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const double scale = testskin::ExpectedScale();
  ASSERT_DOUBLE_EQ(shot.devicePixelRatio(), scale);
  ASSERT_EQ(shot.width(), qRound(300 * scale));

  const QString dir = QStringLiteral(VANTOMIR_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  shot.save(dir + QStringLiteral("/skindialog-%1x.png").arg(scale), "PNG");

  int keyed = 0;
  QPoint first;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (LooksLikeAKey(shot.pixel(x, y)) && keyed++ == 0) first = QPoint(x, y);
  EXPECT_EQ(keyed, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex
                      << shot.pixel(first);
  const int w = shot.width() - 1, h = shot.height() - 1;
  for (QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
    EXPECT_EQ(qAlpha(shot.pixel(corner)), 0) << corner.x() << "," << corner.y();
  EXPECT_EQ(shot.pixel(qRound(150 * scale), qRound(150 * scale)) & 0xFFFFFF, 0x204060u);
  // The buttons' magenta corners are gone, their faces drawn.
  const QRect ok = dlg.m_ok.geometry();
  EXPECT_NE(qAlpha(shot.pixel(qRound((ok.center().x()) * scale), qRound(ok.center().y() * scale))), 0);
  dlg.EndDialog(IDCANCEL);
}

// The same check in child processes whose screen is scaled.
TEST(SkinKeyScaledTest, KeyColoursAreSeeThroughAtOneAndAHalfAndTwo) {
  if (std::getenv("VANTOMIR_EXPECT_SCALE")) GTEST_SKIP() << "already a scaled child";
  for (const char* scale : {"1.5", "2"})
    EXPECT_EQ(testskin::FailedAtScale(scale, "SkinKeyTest.KeyColoursAreSeeThroughInTheGrabbedWindow"), "");
}
