// Skinned buttons: state pictures, caption placement, check and radio behaviour, hover messages.
#include "ckctrl/skinbutton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <array>

#include "testskin.h"

namespace {

// Each test draws with the test skin's pictures; the provider in place before is kept so TearDown
// can put it back, and TearDown also clears any text recorder a test left set.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old = SetResPictureProvider(&testskin::Provider);
    // Reset on every test, so the one test that turns the disabled picture off does not leave it
    // off for the tests after it.
    testskin::g_noDisabledPicture = false;
  }
  void TearDown() override {
    SetResPictureProvider(m_old);
    CDC::SetTextRecorder(nullptr);
  }
  ResPictureProvider m_old = nullptr;
};

// A parent that records the messages its buttons send or post.
class RecordingParent : public QWidget, public CWnd {
 public:
  // The widget is also its own CWnd, so buttons parented to it deliver their messages to
  // WindowProc below; 300x200 leaves room for the buttons the tests place in it.
  RecordingParent() : QWidget(nullptr), CWnd(this) { resize(300, 200); }
  // Logs every message with both parameters and handles none, so tests can inspect and count what
  // their buttons sent or posted.
  LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override {
    log.push_back({msg, w, l});
    return 0;
  }
  struct Msg {
    UINT msg;
    WPARAM w;
    LPARAM l;
  };
  std::vector<Msg> log;
};

// Inherits the button's constructors and makes DrawItem callable from the tests, so a button can
// be drawn into a CDC the test owns.
template <typename Button>
class Exposed : public Button {
 public:
  using Button::Button;
  using Button::DrawItem;
};

// Draws the button over a white RGB32 image and returns its centre pixel ((40,14) for an 80x28
// button) with the alpha byte forced to 0xFF, so it compares equal to the skin's opaque colours;
// EndPainter comes before the pixel is read.
QRgb DrawCentre(Exposed<CSkinButton>& b, ButtonDrawState state) {
  CDC dc;
  QImage img(b.width(), b.height(), QImage::Format_RGB32);
  img.fill(Qt::white);
  dc.SetImage(img);
  b.DrawItem(&dc, state);
  dc.EndPainter();
  return dc.Image()->pixel(b.width() / 2, b.height() / 2) | 0xFF000000;
}

void Enter(QWidget* w) {
  // Local, scene and global positions are all (2,2), a point inside every button used here.
  QEnterEvent e(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QApplication::sendEvent(w, &e);
}

void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

}  // namespace

// The cases run in order on one button, each first sending an enter or a leave and setting
// m_bHeldDown; held down without the pushed state still draws the pressed picture, and disabled
// wins even with hover and held down both set.
TEST_F(ButtonTest, StateChoiceFollowsDisabledHeldDownHoverFocusOrder) {
  RecordingParent parent;
  Exposed<CSkinButton> b(&parent);
  b.setGeometry(10, 10, 80, 28);
  b.PreSubclassWindow();
  struct Case {
    const char* name;
    bool hover, heldDown;
    ButtonDrawState state;
    QRgb expect;
  };
  const Case cases[] = {
      {"normal", false, false, {false, false, false}, testskin::kNormal},
      {"hover", true, false, {false, false, false}, testskin::kHover},
      {"pushed", true, false, {false, true, false}, testskin::kPressed},
      {"held down beats hover", true, true, {false, false, false}, testskin::kPressed},
      {"focus", false, false, {false, false, true}, testskin::kFocus},
      {"disabled", true, true, {true, false, false}, testskin::kDisabled},
  };
  for (const Case& c : cases) {
    if (c.hover)
      Enter(&b);
    else
      Leave(&b);
    // Set directly rather than through mouse presses, so only the drawing order is under test.
    b.m_bHeldDown = c.heldDown;
    EXPECT_EQ(DrawCentre(b, c.state), c.expect) << c.name;
  }
  // The window is cut to the normal picture's magenta corners.
  EXPECT_FALSE(b.mask().contains(QPoint(0, 0)));
  // (40,14) is the centre of the 80x28 button, inside the mask; (0,0) is one of the cut corners.
  EXPECT_TRUE(b.mask().contains(QPoint(40, 14)));
}

// With no disabled picture in the skin, the disabled state draws the normal picture and marks
// itself only by the caption colour.
TEST_F(ButtonTest, DisabledWithoutDisabledPictureKeepsNormalPictureAndGreysCaption) {
  testskin::g_noDisabledPicture = true;
  RecordingParent parent;
  Exposed<CSkinButton> b(&parent);
  b.setGeometry(0, 0, 80, 28);
  b.PreSubclassWindow();
  b.SetWindowText(u"Go");
  std::vector<TextDrawRecord> log;
  CDC::SetTextRecorder(&log);
  // The first ButtonDrawState field is the disabled flag, as in the cases of the test above;
  // exactly one caption draw is expected, grey, with its rectangle ending 8 pixels before the
  // 80-pixel right edge.
  EXPECT_EQ(DrawCentre(b, {true, false, false}), testskin::kNormal);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].color, 0x99A8ACu);
  EXPECT_EQ(log[0].rect.right, 80 - 8);
}

// PlaceCaption is given the button width, the caption width, a height of 28 and a 16-pixel icon.
// When the caption fits, text starts 18 pixels after the icon (59 to 77). When it does not (180 of
// 200), the icon is held 5 pixels from the left. Pushed moves only the icon, one pixel right and
// one down.
TEST(ButtonPlacementTest, IconAndCaptionPlacement) {
  struct Case {
    int width, textWidth;
    bool pushed;
    int iconX, iconY, textX;
  };
  const Case cases[] = {{200, 60, false, 59, 7, 77}, {200, 180, false, 5, 7, 23}, {200, 60, true, 60, 8, 77}};
  for (const Case& c : cases) {
    auto p = CSkinButton::PlaceCaption(c.width, c.textWidth, 28, 16, true, c.pushed);
    EXPECT_EQ(p.iconX, c.iconX) << c.textWidth;
    EXPECT_EQ(p.iconY, c.iconY) << c.textWidth;
    EXPECT_EQ(p.textX, c.textX) << c.textWidth;
  }
  // Without an icon the caption is centred: (200 - 60) / 2 = 70.
  EXPECT_EQ(CSkinButton::PlaceCaption(200, 60, 28, 16, false, false).textX, 70);
}

// At the width it asks for, a button shows its icon and its whole caption, whatever the caption.
TEST_F(ButtonTest, CaptionFitWidthLeavesTheCaptionWhole) {
  // For each caption and each icon size (0 meaning none), the width CaptionFitWidth asks for must
  // keep any icon at least 5 pixels from the left and end the text at least 8 pixels before the
  // right edge. The text is measured with the same font copied into the button.
  CSkinButton b;
  CFont font;
  font.CreateFont(-14, 400, u"Sans");
  CopyFont(&font, &b.m_pFont);
  CDC measure;
  measure.SelectObject(&font);
  for (const char16_t* caption : {u"Scan", u"Create image", u"Create the image of the whole device now"}) {
    b.SetWindowText(caption);
    for (int icon : {0, 16, 24}) {
      b.m_hIcon = icon ? QImage(icon, icon, QImage::Format_ARGB32_Premultiplied) : QImage();
      // With no icon the size falls back to 16, the value the 16-pixel placement cases above use.
      b.m_nIconSize = icon ? icon : 16;
      const int w = b.CaptionFitWidth(), text = int(measure.GetTextExtent(caption).cx);
      const auto p = CSkinButton::PlaceCaption(w, text, 32, b.m_nIconSize, icon != 0, false);
      if (icon) EXPECT_GE(p.iconX, 5) << CString(caption).ToUtf8() << " " << icon;
      EXPECT_LE(p.textX + text, w - 8) << CString(caption).ToUtf8() << " " << icon;
    }
  }
}

// A 150-pixel-wide picture draws no caption and a 151-pixel one draws exactly one. For 151x160
// that caption's rectangle is (0,136)-(138,156).
TEST_F(ButtonTest, BmpButtonCaptionOnlyAbove150Pixels) {
  RecordingParent parent;
  for (int width : {150, 151}) {
    Exposed<CBmpButton> b(&parent);
    ASSERT_TRUE(
        b.SetPictures(testskin::Solid(width, 160, 0xFF336699), testskin::Solid(width, 160, 0xFF6699CC)));
    EXPECT_EQ(b.width(), width);
    b.SetWindowText(u"Mode");
    std::vector<TextDrawRecord> log;
    CDC::SetTextRecorder(&log);
    CDC dc;
    dc.SetImage(QImage(width, 160, QImage::Format_RGB32));
    b.DrawItem(&dc, {false, false, false});
    CDC::SetTextRecorder(nullptr);
    EXPECT_EQ(log.size(), width > 150 ? 1u : 0u) << width;
    if (!log.empty()) {
      EXPECT_EQ(log[0].rect, MakeRect(0, 136, 138, 156));
    }
  }
}

// The same unpushed, enabled state is drawn twice; only m_bSelected changes between the draws, and
// it alone turns the caption from 0x42403F to 0xE58F23.
TEST_F(ButtonTest, SelectedTabDrawsSelectedColourWhateverTheMouse) {
  RecordingParent parent;
  Exposed<CTabButton> tab(&parent);
  ASSERT_TRUE(tab.SetPictures(testskin::Solid(120, 30, 0xFFEEEEEE), testskin::Solid(120, 30, 0xFFDDDDDD),
                              testskin::Solid(120, 30, 0xFFCCCCCC)));
  tab.SetWindowText(u"Tab");
  std::vector<TextDrawRecord> log;
  CDC::SetTextRecorder(&log);
  CDC dc;
  dc.SetImage(QImage(120, 30, QImage::Format_RGB32));
  tab.DrawItem(&dc, {false, false, false});
  tab.m_bSelected = true;
  tab.DrawItem(&dc, {false, false, false});
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].color, 0x42403Fu);
  EXPECT_EQ(log[1].color, 0xE58F23u);
}

// Entering posts WM_SKIN_BTN_HOVER to the parent with the control id in w and 1 in l, and leaving
// sends it with 2. So the leave arrives at once, while the enter needs the event loop; two
// messages in all also shows the second enter added none.
TEST_F(ButtonTest, HoverPostsEnterThenSendsLeave) {
  RecordingParent parent;
  CSkinButton b(&parent);
  b.SetDlgCtrlID(1234);
  b.setGeometry(0, 0, 80, 28);
  Enter(&b);
  Enter(&b);                        // a second enter without a leave changes nothing
  EXPECT_TRUE(parent.log.empty());  // posted, not yet delivered
  QCoreApplication::processEvents();
  Leave(&b);
  ASSERT_EQ(parent.log.size(), 2u);
  EXPECT_EQ(parent.log[0].msg, WM_SKIN_BTN_HOVER);
  EXPECT_EQ(parent.log[0].w, 1234u);
  EXPECT_EQ(parent.log[0].l, 1);
  EXPECT_EQ(parent.log[1].l, 2);
}

namespace {

// The button is created with new and given a Qt parent, which deletes it. Each is placed id*20
// pixels down so none overlap. WS_GROUP marks the first button of each radio group.
CSkinCRButton* AddCR(QWidget* parent, int id, DWORD style) {
  auto* b = new CSkinCRButton(parent);
  b->SetDlgCtrlID(id);
  b->SetStyle(WS_CHILD | WS_VISIBLE | style);
  b->setGeometry(0, id * 20, 100, 18);
  b->PreSubclassWindow();
  return b;
}

// A left press and release at (5,5), both sent synchronously, so the click's effects are in place
// when this returns.
void Click(QWidget* w) {
  const QPointF p(5, 5);
  QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QApplication::sendEvent(w, &release);
}

}  // namespace

TEST_F(ButtonTest, RadioGroupsAreExclusiveAndChecksToggle) {
  RecordingParent parent;
  CSkinCRButton* r1 = AddCR(&parent, 1, BS_AUTORADIOBUTTON | WS_GROUP);
  CSkinCRButton* r2 = AddCR(&parent, 2, BS_AUTORADIOBUTTON);
  CSkinCRButton* r3 = AddCR(&parent, 3, BS_AUTORADIOBUTTON);
  CSkinCRButton* other = AddCR(&parent, 4, BS_AUTORADIOBUTTON | WS_GROUP);  // next group
  CSkinCRButton* check = AddCR(&parent, 5, BS_AUTOCHECKBOX | WS_GROUP);
  CSkinCRButton* plain = AddCR(&parent, 6, BS_PUSHBUTTON | WS_GROUP);
  // Checked beforehand in the next group, so the test can show clicks in the first group leave it
  // alone.
  other->SetCheck(1);
  Click(r1);
  EXPECT_EQ(r1->GetCheck(), BST_CHECKED);
  Click(r3);
  EXPECT_EQ(r1->GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(r3->GetCheck(), BST_CHECKED);
  Click(r3);  // clicking a checked radio leaves it checked
  EXPECT_EQ(r3->GetCheck(), BST_CHECKED);
  EXPECT_EQ(r2->GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(other->GetCheck(), BST_CHECKED);

  // Space pressed and released on the check box ticks it as a click would.
  QKeyEvent spaceDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, u" "_qs);
  QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, u" "_qs);
  QApplication::sendEvent(check, &spaceDown);
  QApplication::sendEvent(check, &spaceUp);
  EXPECT_EQ(check->GetCheck(), BST_CHECKED);
  // A double-click counts as two presses.
  const QPointF p(5, 5);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, check->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, check->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  // The click unticks the box; the double-click and its release tick it again, which is why it
  // ends checked.
  Click(check);
  QApplication::sendEvent(check, &dbl);
  QApplication::sendEvent(check, &release);
  EXPECT_EQ(check->GetCheck(), BST_CHECKED);
  // A push button ignores SetCheck and stays unchecked.
  plain->SetCheck(1);
  EXPECT_EQ(plain->GetCheck(), BST_UNCHECKED);
  // Each click told the parent.
  int commands = 0;
  // Six commands: the three radio clicks, the space press, the click and the double-click on the
  // check box; SetCheck on the push button adds none.
  for (auto& m : parent.log) commands += m.msg == WM_COMMAND;
  EXPECT_EQ(commands, 6);
}

namespace {

// A shown, active window, so that its widgets can take the keyboard focus.
void Activate(QWidget* top) {
  top->show();
  top->activateWindow();
  QApplication::processEvents();
}

// The focus frame's dark dashes along the top edge, two pixels in.
bool FrameDrawn(QWidget* button) {
  // Pixels (3,2) and (3,height-3) are tested against 0x202020 with the alpha byte masked off; both
  // must match.
  const QImage shot = button->grab().toImage();
  return (shot.pixel(3, 2) & 0xFFFFFF) == 0x202020 &&
         (shot.pixel(3, button->height() - 3) & 0xFFFFFF) == 0x202020;
}

}  // namespace

// The cases run in order on one button, clearing its focus before each. A return to the window
// shows the frame only when the focus last came by keyboard: after the click no frame, after
// Shift+Tab a frame.
TEST_F(ButtonTest, FocusFrameShowsForTheKeyboardAndNotAfterAClick) {
  RecordingParent parent;
  Exposed<CSkinButton> b(&parent);
  b.setGeometry(10, 10, 80, 28);
  b.PreSubclassWindow();
  Activate(&parent);
  ASSERT_TRUE(parent.isActiveWindow());
  struct Case {
    const char* name;
    Qt::FocusReason reason;
    bool frame;
  };
  const Case cases[] = {
      {"Tab", Qt::TabFocusReason, true},
      {"click", Qt::MouseFocusReason, false},
      {"window back", Qt::ActiveWindowFocusReason, false},  // as before: a click
      {"Shift+Tab", Qt::BacktabFocusReason, true},
      {"window back after Tab", Qt::ActiveWindowFocusReason, true},
      {"arrow keys", Qt::OtherFocusReason, true},
  };
  for (const Case& c : cases) {
    b.clearFocus();
    EXPECT_FALSE(FrameDrawn(&b)) << c.name << " (without the focus)";
    b.setFocus(c.reason);
    ASSERT_TRUE(b.hasFocus()) << c.name;
    EXPECT_EQ(b.ShowsFocusCue(), c.frame) << c.name;
    EXPECT_EQ(FrameDrawn(&b), c.frame) << c.name;
  }
  // A key pressed after a click shows where the focus is.
  b.setFocus(Qt::MouseFocusReason);
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  QApplication::sendEvent(&b, &shift);
  EXPECT_TRUE(FrameDrawn(&b));
}

TEST_F(ButtonTest, MoveFocusAmongSkipsHiddenAndDisabledAndStopsAtTheEnds) {
  RecordingParent parent;
  // The buttons are declared after the parent and so are destroyed before it, each leaving the
  // parent rather than being deleted by it.
  std::array<CSkinButton, 5> row;
  std::vector<QAbstractButton*> buttons;
  for (size_t i = 0; i < row.size(); ++i) {
    row[i].setParent(&parent);
    row[i].setGeometry(0, int(i) * 30, 80, 28);
    buttons.push_back(&row[i]);
  }
  // Button 1 hidden and 2 disabled: stepping forward from 0 lands on 3, and stepping back from 3
  // lands on 0.
  row[1].hide();
  row[2].setEnabled(false);
  Activate(&parent);
  // Activate may have focused one of the buttons; with the focus cleared, MoveFocusAmong has no
  // starting point and returns false.
  if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
  EXPECT_FALSE(MoveFocusAmong(buttons, 1)) << "none of them has the focus";
  row[0].setFocus();
  struct Step {
    int step;
    size_t focused;
  };
  // At either end a step in that direction keeps the focus where it is and still returns true: 4
  // stays 4, 0 stays 0.
  const Step steps[] = {{1, 3}, {1, 4}, {1, 4}, {-1, 3}, {-1, 0}, {-1, 0}};
  for (const Step& s : steps) {
    EXPECT_TRUE(MoveFocusAmong(buttons, s.step));
    EXPECT_TRUE(row[s.focused].hasFocus()) << "step " << s.step << " to " << s.focused;
  }
}
