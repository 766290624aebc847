// Skinned dialog bases: caption layout, resize zones, skin loading, region, modal endings, pages.
#include "ckctrl/skindialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "ckctrl/skinstatic.h"
#include "testskin.h"
#include "ui/tabstops.h"

// Each caption button sits 28 pixels left of the one before it, starting from close at 341. When
// not resizable, minimise takes maximise's x (313) and the menu button moves up to 285.
TEST(SkinDialogLayoutTest, CaptionButtonsLineUpFromTheRight) {
  struct Case {
    bool resizable;
    int closeX, maxX, minX, menuX;
  };
  const Case cases[] = {{true, 400 - 30 - 28 - 1, 341 - 28, 313 - 28, 285 - 28},
                        {false, 341, 313, 313, 313 - 28}};
  for (const Case& c : cases) {
    CaptionButtonLayout l = ComputeCaptionLayout(400, 30, 3, 28, 28, 28, c.resizable);
    EXPECT_EQ(l.y, 4);
    EXPECT_EQ(l.closeX, c.closeX);
    EXPECT_EQ(l.maxX, c.maxX);
    EXPECT_EQ(l.minX, c.minX);
    EXPECT_EQ(l.menuX, c.menuX);
  }
}

TEST(SkinDialogLayoutTest, ResizeZonesAndTitlePosition) {
  const RECT c = MakeRect(0, 0, 400, 300);
  struct Case {
    int x, y, zone;
  };
  // A point a few pixels from an edge hits that edge's zone and one near two edges the corner's;
  // x=392 in a 400-wide rectangle and the centre hit no zone and give 0.
  const Case cases[] = {{396, 150, HT_SIZE_RIGHT},       {392, 150, 0},
                        {396, 296, HT_SIZE_BOTTOMRIGHT}, {3, 3, HT_SIZE_TOPLEFT},
                        {395, 5, HT_SIZE_TOPRIGHT},      {5, 294, HT_SIZE_BOTTOMLEFT},
                        {200, 297, HT_SIZE_BOTTOM},      {2, 100, HT_SIZE_LEFT},
                        {200, 4, HT_SIZE_TOP},           {200, 150, 0}};
  for (const Case& k : cases) EXPECT_EQ(HitResizeZone(c, POINT{k.x, k.y}), k.zone) << k.x << "," << k.y;
  EXPECT_EQ(ResizeZoneCursor(HT_SIZE_TOPRIGHT), Qt::SizeBDiagCursor);
  EXPECT_EQ(TitleYForFontHeight(40, 10), 10);
  EXPECT_EQ(TitleYForFontHeight(19, 10), 8);
}

namespace {

// OK is id 1 and the default push button; Cancel is id 2. Both templates list them as their two
// items.
const DlgItemTemplate kItems[] = {
    {1, DlgItemKind::Button, 10, 60, 80, 28, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 100, 60, 80, 28, WS_CHILD | WS_VISIBLE, u"Cancel"}};
// kPlain has a maximise box but no sizing border, kSizable a sizing border but no maximise box,
// kMaximisable both; kPage is a child with no items.
const DlgTemplate kPlain = {
    9001, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_MAXIMIZEBOX | WS_MINIMIZEBOX, 300, 200, u"Plain", kItems,
    2};
const DlgTemplate kSizable = {
    9002, WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, 300, 200, u"Sizable", kItems,
    2};
const DlgTemplate kMaximisable = {
    9004,
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
    300,
    200,
    u"Maximisable",
    kItems,
    2};
const DlgTemplate kPage = {9003, WS_CHILD | WS_VISIBLE, 100, 60, u"", nullptr, 0};

// Each test gets the dialog skin installed afresh, and the image lookup is cleared after it.
class SkinDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { testskin::InstallDialogSkin(); }
  void TearDown() override { SetSkinImageLookup(nullptr); }
};

}  // namespace

// In the first dialog the close button takes the skin's 28x24 size. Once CloseDown.bmp and
// MenuNormal.bmp are removed, both close and minimise have width 0, although minimise's own
// pictures were left in place.
TEST_F(SkinDialogTest, SkinLoadingAttachesAllCaptionPicturesOrNone) {
  {
    CSkinDialogEx dlg(&kPlain, nullptr);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.m_btnClose.size(), QSize(28, 24));
    EXPECT_FALSE(dlg.m_btnClose.isHidden());
    // Maximise box without a sizing border: maximise stays hidden, minimise takes its place.
    EXPECT_TRUE(dlg.m_btnMax.isHidden());
    EXPECT_FALSE(dlg.m_btnMin.isHidden());
    EXPECT_EQ(dlg.m_btnMin.x(), dlg.m_btnMax.x());
    EXPECT_TRUE(dlg.m_btnMenu.isHidden());
    EXPECT_EQ(dlg.GetTitle(), u"Plain");
    dlg.EndDialog(IDCANCEL);
  }
  testskin::Skin().Remove(u"Dlg/CloseDown.bmp");
  testskin::Skin().Remove(u"Dlg/MenuNormal.bmp");
  CSkinDialogEx dlg(&kSizable, nullptr);
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(dlg.m_btnClose.width(), 0);
  EXPECT_EQ(dlg.m_btnMin.width(), 0);
  EXPECT_TRUE(dlg.m_btnMax.isHidden());  // no maximise box in the template
  EXPECT_TRUE(dlg.m_btnMenu.isHidden());
  dlg.EndDialog(IDCANCEL);
}

// After a resize to 320x240 the centre shows the background colour 0x204060. The region leaves out
// the two opposite corner pixels tested, but keeps (3,0) on the top edge.
TEST_F(SkinDialogTest, BackgroundIsStretchedAndTheWindowCutAtGreenCorners) {
  CSkinDialogEx dlg(&kSizable, nullptr);
  ASSERT_TRUE(dlg.Create());
  dlg.resize(320, 240);
  const QImage shot = dlg.grab().toImage();
  EXPECT_EQ(shot.pixel(160, 150) & 0xFFFFFF, 0x204060u);
  const QRegion& region = dlg.GetWindowRegion();
  EXPECT_FALSE(region.contains(QPoint(0, 0)));
  EXPECT_FALSE(region.contains(QPoint(319, 239)));
  EXPECT_TRUE(region.contains(QPoint(3, 0)));
  EXPECT_TRUE(region.contains(QPoint(160, 120)));
  dlg.EndDialog(IDCANCEL);
}

// Maximised, the window fills the screen's available area uncut, its corners painted, its
// caption buttons at the right edge; restored, it is its old size again, cut at the corners.
TEST_F(SkinDialogTest, MaximiseButtonFillsTheScreenUncutAndRestores) {
  CSkinDialogEx dlg(&kMaximisable, nullptr);
  ASSERT_TRUE(dlg.Create());
  dlg.setGeometry(100, 80, 320, 240);
  dlg.show();
  ASSERT_FALSE(dlg.m_btnMax.isHidden());
  const QRect normal = dlg.geometry();
  const QRect screen = dlg.screen()->availableGeometry();
  const auto closeGap = [&dlg] { return dlg.width() - (dlg.m_btnClose.x() + dlg.m_btnClose.width()); };
  const int gap = closeGap();
  // Two rounds show that a restored dialog maximises and restores again the same way. The close
  // button's distance from the right edge stays the same in both states, and maximise stays flush
  // against close.
  for (int round = 0; round < 2; ++round) {
    dlg.m_btnMax.click();
    QApplication::processEvents();
    ASSERT_TRUE(dlg.isMaximized()) << round;
    EXPECT_EQ(dlg.geometry(), screen);
    EXPECT_EQ(closeGap(), gap);
    EXPECT_EQ(dlg.m_btnMax.x() + dlg.m_btnMax.width(), dlg.m_btnClose.x());
    // Maximised, no shape is applied, so the corner pixels are opaque and painted with the
    // background. Restored, the shape cuts (0,0) again, and its pixel grabs with alpha 0.
    EXPECT_TRUE(dlg.AppliedShape().isEmpty());
    QImage shot = dlg.grab().toImage();
    for (QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1)}) {
      EXPECT_EQ(qAlpha(shot.pixel(corner)), 255) << corner.x();
      EXPECT_EQ(shot.pixel(corner) & 0xFFFFFF, 0x204060u) << corner.x();
    }
    dlg.m_btnMax.click();
    QApplication::processEvents();
    EXPECT_FALSE(dlg.isMaximized());
    EXPECT_EQ(dlg.geometry(), normal);
    EXPECT_EQ(closeGap(), gap);
    EXPECT_FALSE(dlg.AppliedShape().contains(QPoint(0, 0)));
    EXPECT_TRUE(dlg.AppliedShape().contains(QPoint(160, 120)));
    shot = dlg.grab().toImage();
    EXPECT_EQ(qAlpha(shot.pixel(0, 0)), 0);
  }
  dlg.EndDialog(IDCANCEL);
}

TEST_F(SkinDialogTest, CloseCaptionButtonCancelButtonAndEscapeEndTheSameWay) {
  const char* how[] = {"close", "cancel", "escape"};
  for (const char* h : how) {
    CSkinDialogEx dlg(&kPlain, nullptr);
    // A zero-delay timer fires only once DoModal's event loop is running, so the close, cancel or
    // escape reaches a dialog that is already modal.
    QTimer::singleShot(0, &dlg, [&dlg, h] {
      if (std::string(h) == "close") dlg.m_btnClose.click();
      // Item 2 is the Cancel button of kItems.
      if (std::string(h) == "cancel") static_cast<QAbstractButton*>(dlg.GetDlgItem(2)->GetWidget())->click();
      if (std::string(h) == "escape") {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &esc);
      }
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << h;
  }
  CSkinDialogEx dlg(&kPlain, nullptr);
  QTimer::singleShot(0, &dlg, [&dlg] {
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &enter);
  });
  // Return with no control handling it ends with IDOK, the result of the template's default push
  // button.
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

// The caption buttons are the mouse's alone: Tab and Shift+Tab walk the dialog's own controls.
TEST_F(SkinDialogTest, CaptionButtonsAreNoTabStops) {
  CSkinDialogEx dlg(&kMaximisable, nullptr);
  ASSERT_TRUE(dlg.Create());
  dlg.show();
  ASSERT_FALSE(dlg.m_btnMin.isHidden());
  ASSERT_FALSE(dlg.m_btnMax.isHidden());
  const std::vector<QWidget*> stops = TabStops(&dlg);
  // Only OK and Cancel are tab stops: none of the four caption buttons counts, whether shown or
  // hidden.
  EXPECT_EQ(stops.size(), 2u);
  for (QWidget* caption :
       std::initializer_list<QWidget*>{&dlg.m_btnClose, &dlg.m_btnMax, &dlg.m_btnMin, &dlg.m_btnMenu})
    EXPECT_EQ(std::count(stops.begin(), stops.end(), caption), 0);
  // Backwards from the first control, round the end, and on: never a caption button.
  stops.front()->setFocus(Qt::TabFocusReason);
  // False steps backwards. Four steps over two stops go round the ends twice, and the focus lands
  // on one of the two stops every time.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(MoveToNextTabStop(&dlg, false));
    EXPECT_NE(std::find(stops.begin(), stops.end(), dlg.focusWidget()), stops.end());
  }
  dlg.EndDialog(IDCANCEL);
}

TEST_F(SkinDialogTest, PagesPassEnterAndEscapeOnAndShowTheParentBackground) {
  CSkinDialogEx top(&kSizable, nullptr);
  ASSERT_TRUE(top.Create());
  top.resize(320, 240);
  CSkinChildDialog page(&kPage, &top);
  ASSERT_TRUE(page.Create());
  page.move(50, 80);
  // The keys go on to the window around the page, which ends on them.
  for (int key : {Qt::Key_Escape, Qt::Key_Return}) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&page, &e);
  }
  EXPECT_FALSE(page.IsEnded());
  EXPECT_TRUE(top.IsEnded());
  const QImage shot = page.grab().toImage();
  // The page sits at (50,80) in the top dialog, and its own pixel (50,30) shows the top dialog's
  // background colour.
  EXPECT_EQ(shot.pixel(50, 30) & 0xFFFFFF, 0x204060u);
  // A static on the page draws over the page's copy of the background.
  CTransparentStatic label(&page);
  label.setGeometry(10, 10, 60, 20);
  EXPECT_EQ(label.grab().toImage().pixel(58, 2) & 0xFFFFFF, 0x204060u);
  top.EndDialog(IDCANCEL);
}

TEST(SkinStaticTest, StyleDecidesAlignmentAndColourWaitsForSetText) {
  struct Case {
    DWORD style;
    UINT expect;
  };
  // With both SS_CENTER and SS_RIGHT set, only DT_CENTER is used; SS_CENTERIMAGE adds single-line,
  // vertically centred drawing.
  const Case cases[] = {{SS_LEFT, DT_WORDBREAK | DT_EDITCONTROL},
                        {SS_CENTER | SS_RIGHT, DT_WORDBREAK | DT_EDITCONTROL | DT_CENTER},
                        {SS_RIGHT, DT_WORDBREAK | DT_EDITCONTROL | DT_RIGHT},
                        {SS_CENTERIMAGE, DT_WORDBREAK | DT_EDITCONTROL | DT_SINGLELINE | DT_VCENTER}};
  CTransparentStatic s;
  for (const Case& c : cases) {
    s.SetStyle(WS_CHILD | WS_VISIBLE | c.style);
    EXPECT_EQ(s.TextFormat(), c.expect) << c.style;
  }
  s.SetStyle(WS_CHILD | WS_VISIBLE);
  s.resize(80, 20);
  s.show();
  QApplication::processEvents();
  s.SetText(u"abc");
  std::vector<TextDrawRecord> log;
  CDC::SetTextRecorder(&log);
  s.grab();
  // Setting m_crText alone does not change the drawn colour: the second draw is still black, and
  // only after the next SetText is blue (0x0000FF) used.
  s.m_crText = 0x0000FF;
  s.grab();
  s.SetText(u"abc");
  s.grab();
  CDC::SetTextRecorder(nullptr);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].color, 0x000000u);
  EXPECT_EQ(log[1].color, 0x000000u);
  EXPECT_EQ(log[2].color, 0x0000FFu);
}

namespace {

// Ids 7 and 8 are the push button and the check box bound by CButtonPage below; both are tab
// stops.
const DlgItemTemplate kPageItems[] = {
    {7, DlgItemKind::Button, 5, 5, 80, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u"Apply"},
    {8, DlgItemKind::Button, 5, 40, 80, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, u"Tick"}};
const DlgTemplate kButtonPage = {9004, WS_CHILD | WS_VISIBLE, 120, 70, u"", kPageItems, 2};

// A page with a skinned push button and a skinned check box, noting the commands it gets.
class CButtonPage : public CSkinChildDialog {
 public:
  explicit CButtonPage(CWnd* parent) : CSkinChildDialog(&kButtonPage, parent) {}
  void DoDataExchange() override {
    DDX_Control(7, m_apply);
    DDX_Control(8, m_tick);
  }
  // Records the low word of w, the control id, then passes the command on as usual.
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    commands.push_back(int(w & 0xFFFF));
    return CSkinChildDialog::OnCommand(w, l);
  }
  CSkinButton m_apply;
  CSkinCRButton m_tick;
  std::vector<int> commands;
};

}  // namespace

TEST_F(SkinDialogTest, KeysInAPageOfAModalDialog) {
  struct Case {
    const char* name;
    bool focusTick;
    int key;
    INT_PTR result;  // -1: the dialog goes on
    std::vector<int> pageCommands;
  };
  // Enter and Space press the focused push button and leave the dialog running. Enter on the check
  // box goes to the dialog's default button, giving IDOK. Escape gives IDCANCEL. The box is never
  // ticked in any case.
  const Case cases[] = {
      {"Enter presses the focused button", false, Qt::Key_Return, -1, {7}},
      {"Space presses the focused button", false, Qt::Key_Space, -1, {7}},
      {"Enter on a check box is the default button", true, Qt::Key_Return, IDOK, {}},
      {"Escape is Cancel", false, Qt::Key_Escape, IDCANCEL, {}},
  };
  for (const Case& c : cases) {
    CSkinDialogEx dlg(&kPlain, nullptr);
    CButtonPage page(&dlg);
    // Keys reach the window that is active: wait for the dialog to be.
    QTimer poll;
    // Polled every 5 ms until the dialog is the active window; the page is created and the keys
    // sent only then, and the timer is stopped so this runs once.
    QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
      if (!dlg.isActiveWindow()) return;
      poll.stop();
      ASSERT_TRUE(page.Create());
      page.move(10, 100);
      QWidget* target = c.focusTick ? static_cast<QWidget*>(&page.m_tick) : &page.m_apply;
      target->setFocus(Qt::TabFocusReason);
      QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
      QKeyEvent release(QEvent::KeyRelease, c.key, Qt::NoModifier);
      QApplication::sendEvent(target, &press);
      QApplication::sendEvent(target, &release);
      EXPECT_EQ(page.commands, c.pageCommands) << c.name;
      EXPECT_EQ(page.m_tick.GetCheck(), BST_UNCHECKED) << c.name;
      // A dialog the keys left running is ended with -1, so DoModal returns and the case's -1
      // expected result can match.
      if (!dlg.IsEnded()) dlg.EndDialog(-1);
    });
    poll.start(5);
    EXPECT_EQ(dlg.DoModal(), c.result) << c.name;
  }
}
