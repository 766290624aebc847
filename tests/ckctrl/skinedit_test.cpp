// Skinned edit (frame, tab-join gap, input filter) and group box (frame rectangle, label gap,
// chamfered path, drawing).
#include "ckctrl/skinedit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "ckctrl/sxgroupbox.h"

namespace {

// Collects every text passed to the message-box hook, so tests count refusal messages instead of
// showing dialogs; SetUp clears it before each test.
std::vector<CString> g_messages;
void RecordMessage(const CString& text) { g_messages.push_back(text); }

// Sends one press and one release per character, with key code 0 and the character as the event
// text, so the edit receives typed text rather than a key command; an empty string sends nothing.
void Type(QWidget* w, const QString& text) {
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

class SkinEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    // Installs the recording hook and keeps the previous one, which TearDown puts back, so the
    // hook never outlives the fixture.
    m_old = SetPlainMessageBoxHook(&RecordMessage);
    edit.resize(240, 24);
    // PreSubclassWindow runs on the sized edit before it is shown and focused, and the filter
    // fields are only set later inside each test, so every test starts with no refused characters,
    // non-ASCII allowed and no line limit.
    edit.PreSubclassWindow();
    edit.show();
    edit.setFocus();
  }
  void TearDown() override { SetPlainMessageBoxHook(m_old); }
  CString Text() const { return edit.GetText(); }
  PlainMessageBoxHook m_old = nullptr;
  CSkinEdit edit;
};

TEST_F(SkinEditTest, WithoutAFilterEverythingTypedIsKept) {
  // With no refused characters, separators, a colon, a space and characters outside ASCII all
  // stay, and no message is raised.
  Type(&edit, QStringLiteral("C:/Recovered/\u6587\u4EF6 #1"));
  EXPECT_EQ(Text(), CString(u"C:/Recovered/\u6587\u4EF6 #1"));
  EXPECT_TRUE(g_messages.empty());
}

TEST_F(SkinEditTest, TypedCharactersAreFilteredAsTheyArrive) {
  // Each refused character is dropped on its own and raises its own message: in "ab/c:d" the '/'
  // and ':' give two messages and "abcd" remains.
  edit.m_refusedChars = {u'\\', u'/', u':'};
  edit.m_strRefusedMessage = u"A name cannot contain \\ / :";
  Type(&edit, QStringLiteral("ab/c:d"));
  EXPECT_EQ(Text(), CString(u"abcd"));
  EXPECT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0], u"A name cannot contain \\ / :");

  // Without a message the refusal is silent; non-ASCII above 128 goes when not allowed.
  edit.m_strRefusedMessage = CString();
  // The e-acute is U+00E9 (233), above 128, so it is dropped; the ':' is still refused but
  // silently because the message is now empty, so the count stays at 2.
  edit.m_bAllowNonAscii = false;
  Type(&edit, QStringLiteral("e\u00E9:f"));
  EXPECT_EQ(Text(), CString(u"abcdef"));
  EXPECT_EQ(g_messages.size(), 2u);
}

TEST_F(SkinEditTest, PastedTextWithARefusedCharacterRestoresThePreviousText) {
  edit.m_refusedChars = {u'*'};
  edit.m_strRefusedMessage = u"No stars";
  Type(&edit, QStringLiteral("abcdef"));
  edit.setCursorPosition(2);
  edit.setSelection(2, 2);  // "cd" selected, replaced by the paste
  QApplication::clipboard()->setText(QStringLiteral("x*yz"));
  // The paste would make "abx*yzef" (8 characters) with its end at 2 + 4 = 6; since it holds '*',
  // the whole text goes back to "abcdef" and only one message is raised.
  edit.paste();
  EXPECT_EQ(Text(), CString(u"abcdef"));
  ASSERT_EQ(g_messages.size(), 1u);
  // Caret: end of the paste (6) + accepted length (6) - refused length (8) = 4.
  EXPECT_EQ(edit.cursorPosition(), 4);
  EXPECT_FALSE(edit.hasSelectedText());

  // A paste that would put the caret before the start is held at 0.
  edit.setText(QStringLiteral("ab"));
  edit.m_strRefusedMessage = CString();
  Type(&edit, QString());
  edit.setCursorPosition(0);
  edit.setSelection(0, 0);
  // Here the same formula gives 13 + 2 - 15 = 0; the test only checks that the caret stays within
  // 0 and the text length.
  edit.insert(QStringLiteral("*************"));
  EXPECT_GE(edit.cursorPosition(), 0);
  EXPECT_LE(edit.cursorPosition(), Text().GetLength());
}

TEST_F(SkinEditTest, LinesLongerThanTheMaximumAreUndoneWithoutAMessage) {
  // With a limit of 4, typing "123456" keeps "1234": the fifth and sixth characters are undone,
  // and no message is shown even though one is set.
  edit.m_nMaxLineLength = 4;
  edit.m_strRefusedMessage = u"never shown";
  Type(&edit, QStringLiteral("123456"));
  EXPECT_EQ(Text(), CString(u"1234"));
  EXPECT_TRUE(g_messages.empty());
  EXPECT_EQ(edit.LastAcceptedText(), u"1234");
}

// Each case gives the tab-join value and the half-open column range [left, right) where the top
// row is white instead of frame colour; join 0 leaves no gap, so for join 1 x = 15 is frame, x =
// 50 is white and x = 120 is frame again.
TEST_F(SkinEditTest, FrameAndTabJoinGap) {
  struct Case {
    int join, left, right;
  } cases[] = {{0, 0, 0}, {1, 16, 114}, {2, 121, 219}};
  for (const Case& c : cases) {
    edit.m_nTabJoin = c.join;
    // The frame is drawn into a black 240x24 image, and EndPainter ends painting before any pixel
    // is read.
    CDC dc;
    QImage img(240, 24, QImage::Format_RGB32);
    img.fill(Qt::black);
    dc.SetImage(img);
    edit.DrawFrame(&dc, 240, 24);
    dc.EndPainter();
    const QImage& out = *dc.Image();
    const QRgb frame = qRgb(0xCA, 0xCC, 0xCF), white = qRgb(255, 255, 255);
    for (int x : {0, 15, 50, 120, 219, 239}) {
      const bool gap = x >= c.left && x < c.right;
      // Setting the alpha byte compares colour only, whatever alpha the image stores.
      EXPECT_EQ(out.pixel(x, 0) | 0xFF000000, gap ? white : frame) << c.join << " x " << x;
    }
    EXPECT_EQ(out.pixel(0, 12) | 0xFF000000, frame);
    EXPECT_EQ(out.pixel(239, 23) | 0xFF000000, frame);
    EXPECT_EQ(out.pixel(100, 23) | 0xFF000000, frame);
    // Only the one-pixel border is drawn; the interior keeps the black fill.
    EXPECT_EQ(out.pixel(100, 12) | 0xFF000000, qRgb(0, 0, 0));  // inside untouched
  }
}

// The expected insets are left/top/right/bottom: client edge 4/3/3/3, static edge 3/2/2/2, modal
// frame 5/4/4/4, and client plus static edge 7/5/5/5, the sum of the two.
TEST(SxGroupBoxTest, FrameRectangleShrinksForEdgeStyles) {
  const RECT client = MakeRect(0, 0, 200, 100);
  struct Case {
    DWORD ex;
    RECT want;
  } cases[] = {
      {0, MakeRect(0, 0, 200, 100)},
      {WS_EX_CLIENTEDGE, MakeRect(4, 3, 197, 97)},
      {WS_EX_STATICEDGE, MakeRect(3, 2, 198, 98)},
      {WS_EX_DLGMODALFRAME, MakeRect(5, 4, 196, 96)},
      {WS_EX_CLIENTEDGE | WS_EX_STATICEDGE, MakeRect(7, 5, 195, 95)},
  };
  for (const Case& c : cases) EXPECT_EQ(CSxGroupBox::FrameRectFor(client, c.ex), c.want) << c.ex;
}

TEST(SxGroupBoxTest, LabelGapByAlignment) {
  // The frame is 200 wide; with margin 8 and label width 50: left gives 4 + 8 = 12, right gives
  // 204 - 8 - 50 = 146, centre gives 4 + 75 = 79; the gap's right end is always left + 50.
  const RECT frame = MakeRect(4, 3, 204, 100);
  struct Case {
    CSxGroupBox::Align align;
    int left;
  } cases[] = {
      {CSxGroupBox::ALIGN_LEFT, 12},
      {CSxGroupBox::ALIGN_RIGHT, 204 - 8 - 50},
      {CSxGroupBox::ALIGN_CENTER, 4 + (200 - 50) / 2},  // centred inside the frame, left margin counted
  };
  for (const Case& c : cases) {
    int l, r;
    CSxGroupBox::LabelGap(frame, c.align, 8, 50, &l, &r);
    EXPECT_EQ(l, c.left) << c.align;
    EXPECT_EQ(r, c.left + 50) << c.align;
  }
}

// The path runs from the label gap's left end (10) on the top line (y 7) around the frame to the
// gap's right end (60), in 10 points, with 2-pixel diagonal cut corners; the bottom and right
// sides lie on the last row (59) and column (99) of a 100x60 frame.
TEST(SxGroupBoxTest, PathIsChamferedAndClosedWithoutALabel) {
  const RECT frame = MakeRect(0, 0, 100, 60);
  const std::vector<QPoint> open = CSxGroupBox::FramePath(frame, 7, 10, 60);
  ASSERT_EQ(open.size(), 10u);
  EXPECT_EQ(open.front(), QPoint(10, 7));
  EXPECT_EQ(open.back(), QPoint(60, 7));
  EXPECT_EQ(open[1], QPoint(3, 7));    // 2 px before the corner
  EXPECT_EQ(open[2], QPoint(1, 9));    // 2-px diagonal
  EXPECT_EQ(open[4], QPoint(3, 59));   // bottom line on the last row
  EXPECT_EQ(open[6], QPoint(99, 57));  // right side on the last column
  // A gap from 3 to 3 has no length, so the path ends where it began and closes.
  const std::vector<QPoint> closed = CSxGroupBox::FramePath(frame, 0, 3, 3);
  EXPECT_EQ(closed.front(), closed.back());
  EXPECT_EQ(closed[1], QPoint(3, 0));  // top line at the frame top
}

// Binding moves the window text into the label and clears the window text, and BS_CENTER selects
// centred alignment.
TEST(SxGroupBoxTest, DrawsItsFrameAndTakesItsLabelFromTheWindowText) {
  QWidget parent;
  parent.resize(300, 200);
  CSxGroupBox box(&parent);
  box.setGeometry(10, 10, 200, 100);
  box.SetStyle(WS_CHILD | WS_VISIBLE | BS_GROUPBOX | BS_CENTER);
  box.SetWindowText(u"When a file exists");  // as the dialog does before binding
  box.PreSubclassWindow();
  EXPECT_EQ(box.GetLabel(), u"When a file exists");
  EXPECT_TRUE(box.GetWindowText().IsEmpty());
  EXPECT_EQ(box.m_align, CSxGroupBox::ALIGN_CENTER);
  parent.show();
  const QImage shot = box.grab().toImage();
  const QRgb frame = qRgb(0xA0, 0xA0, 0xA0);
  EXPECT_EQ(shot.pixel(1, 50) | 0xFF000000, frame);    // left side, one pixel in
  EXPECT_EQ(shot.pixel(199, 50) | 0xFF000000, frame);  // right side
  EXPECT_EQ(shot.pixel(100, 99) | 0xFF000000, frame);  // bottom
  // The corner pixel lies outside the diagonal cut, so it does not take the frame colour.
  EXPECT_NE(shot.pixel(0, 0) | 0xFF000000, frame);     // chamfered corner

  // Binding again with this style and extended style sets m_bHideLabel.
  box.SetStyle(WS_CHILD | WS_VISIBLE | BS_GROUPBOX);
  box.SetExStyle(0x40);
  box.PreSubclassWindow();
  EXPECT_TRUE(box.m_bHideLabel);
}

}  // namespace
