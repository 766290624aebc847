// Texts on skinned surfaces are laid out at the screen's own pixels at every scale: a dialog's
// title, a page's own text, a label and a group box's label, at scale 1 here and, in child
// processes started with QT_SCALE_FACTOR (an offscreen screen's scale is fixed at start-up), at
// 1.2 and at 1.258, the scale the program fits its window to on a 1366 x 768 screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "ckctrl/sxgroupbox.h"
#include "testskin.h"

namespace {

// Slanted strokes (v, k, y, V) change from one row to the next wherever the text is drawn at the
// screen's pixels.
constexpr char16_t kText[] = u"Recover disk copy.img  Version: 4.7";

const DlgTemplate kDialog = {9020, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 420, 200, u"", nullptr, 0};
const DlgTemplate kPage = {9021, WS_CHILD | WS_VISIBLE, 400, 60, u"", nullptr, 0};

// A page that draws one text of its own, as the mode menu and the device page do.
class CTextPage : public CSkinChildDialog {
 public:
  explicit CTextPage(CWnd* parent) : CSkinChildDialog(&kPage, parent) {}
  void DrawForegroundText(CDC* dc) override {
    RECT r = MakeRect(4, 4, 396, 40);
    dc->DrawText(text, &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  }
  CString text;
};

QImage Shot(QWidget& w) {
  QApplication::processEvents();
  return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rows of a text's ink (where the shot with the text differs from the one without), each
// the same as the ink row above it across the ink's width. A text drawn at the window's own size
// and enlarged by a fractional scale has every fifth or sixth row doubled; drawn at the screen's
// pixels it has none. -1 when there is no ink at all.
int DoubledInkRows(const QImage& with, const QImage& without) {
  if (with.size() != without.size()) return -1;
  int left = with.width(), right = -1;
  std::vector<bool> ink(size_t(with.height()), false);
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x)
      if (with.pixel(x, y) != without.pixel(x, y)) {
        ink[size_t(y)] = true;
        left = std::min(left, x);
        right = std::max(right, x);
      }
  if (right < 0) return -1;
  int doubled = 0;
  for (int y = 1; y < with.height(); ++y) {
    if (!ink[size_t(y)] || !ink[size_t(y - 1)]) continue;
    bool same = true;
    for (int x = left; x <= right && same; ++x) same = with.pixel(x, y) == with.pixel(x, y - 1);
    doubled += same ? 1 : 0;
  }
  return doubled;
}

class CrispTextTest : public ::testing::Test {
 protected:
  void SetUp() override { testskin::InstallDialogSkin(); }
  void TearDown() override { SetSkinImageLookup(nullptr); }
};

}  // namespace

TEST_F(CrispTextTest, TextsAreDrawnAtTheScreensPixels) {
  const double scale = testskin::ExpectedScale();
  CSkinDialogEx dlg(&kDialog, nullptr);
  ASSERT_TRUE(dlg.Create());
  dlg.resize(420, 200);
  CTransparentStatic label(&dlg);
  label.setGeometry(10, 40, 400, 24);
  label.m_crText = 0x0000FF;
  CTextPage page(&dlg);
  ASSERT_TRUE(page.Create());
  page.setGeometry(10, 70, 400, 40);
  CSxGroupBox box(&dlg);
  box.setGeometry(10, 120, 400, 60);
  dlg.show();
  QApplication::processEvents();
  ASSERT_NEAR(dlg.grab().devicePixelRatio(), scale, 1e-3);

  struct Case {
    const char* what;
    QWidget* widget;
    std::function<void(const CString&)> setText;
  };
  const Case cases[] = {
      {"a dialog's title", &dlg, [&](const CString& t) { dlg.SetTitle(t); }},
      {"a label", &label, [&](const CString& t) { label.SetText(t); }},
      {"a page's own text", &page,
       [&](const CString& t) {
         page.text = t;
         page.update();
       }},
      {"a group box's label", &box, [&](const CString& t) { box.SetWindowText(t); }},
  };
  const QString dir = QStringLiteral(VANTOMIR_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setText(CString());
    const QImage without = Shot(*c.widget);
    c.setText(kText);
    const QImage with = Shot(*c.widget);
    EXPECT_EQ(DoubledInkRows(with, without), 0);
    with.save(dir + QStringLiteral("/crisptext-%1-%2x.png")
                        .arg(QString::fromUtf8(c.what).replace(' ', '_'))
                        .arg(scale),
              "PNG");
  }
  dlg.EndDialog(IDCANCEL);
}

// The same check in child processes whose screen is scaled by fractions.
TEST(CrispTextScaledTest, TextsAreDrawnAtTheScreensPixelsAtFractionalScales) {
  if (std::getenv("VANTOMIR_EXPECT_SCALE")) GTEST_SKIP() << "already a scaled child";
  for (const char* scale : {"1.2", "1.258"})
    EXPECT_EQ(testskin::FailedAtScale(scale, "CrispTextTest.TextsAreDrawnAtTheScreensPixels"), "");
}
