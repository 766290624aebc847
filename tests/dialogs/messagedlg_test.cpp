// The program-wide message box: text rule, layout, answers, and calls from worker threads.
#include "dialogs/messagedlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "ckctrl/testskin.h"
#include "core/config.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "realskin.h"
#include "support/messagebox.h"
#include "ui/cwnd.h"
#include "ui/mainwnd.h"
#include "ui/uifonts.h"

// A literal backslash-n pair becomes a line feed. A text that begins with the pair is left as it
// is, later pairs included.
TEST(MessageDlgTextTest, BackslashNBecomesLineFeedUnlessTheTextStartsWithIt) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"ab\\ncd", u"ab\ncd"},
      {u"a\\nb\\nc", u"a\nb\nc"},
      {u"\\nab\\ncd", u"\\nab\\ncd"},
      {u"plain", u"plain"},
  };
  for (auto& c : cases) EXPECT_EQ(PrepareMessageText(c.first), c.second);
}

TEST(MessageDlgLayoutTest, WidthLinesAndButtonsFollowTheMeasuredText) {
  struct Case {
    int w, feeds, width, lines;
  };
  const Case cases[] = {
      {270, 0, 300, 2}, {271, 0, 301, 2}, {570, 0, 600, 3}, {1200, 0, 600, 4}, {100, 2, 300, 4}};
  for (const Case& c : cases) {
    MessageDlgLayout l = ComputeMessageDlgLayout(c.w, 20, c.feeds, false);
    EXPECT_EQ(l.width, c.width) << c.w;
    EXPECT_EQ(l.lines, c.lines) << c.w;
    EXPECT_EQ(l.height, c.lines * 20 + 108) << c.w;
    EXPECT_EQ(l.text, MakeRect(15, 50, c.width - 15, 50 + c.lines * 20));
  }
  // Width 300 puts the middle at 150. The 82×28 buttons sit at y 105: the first ends 15 left of
  // the middle (53–135), the second starts 15 right of it (165–247). The one-button form centres
  // the second at 109–191.
  MessageDlgLayout two = ComputeMessageDlgLayout(100, 20, 0, false);
  EXPECT_EQ(two.first, MakeRect(150 - 97, 105, 150 - 15, 133));
  EXPECT_EQ(two.second, MakeRect(165, 105, 247, 133));
  MessageDlgLayout one = ComputeMessageDlgLayout(100, 20, 0, true);
  EXPECT_EQ(one.second, MakeRect(109, 105, 191, 133));
}

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testskin::InstallDialogSkin();
    // "OK" maps to "Okay" and "Message" to "Note", which the one-button test expects as the button
    // text and the title.
    AddLangLine(u"OK:Okay");
    AddLangLine(u"Message:Note");
    LangTableLoaded = TRUE;
    InstallMessageDlg();
  }
  void TearDown() override {
    // Clears the open-box hook and the skin lookup so that boxes in later tests open without them.
    SetMessageDlgHook(nullptr);
    SetSkinImageLookup(nullptr);
  }
};

using testsupport::OpenBox;
using testsupport::WhenBoxOpens;

}  // namespace

TEST_F(MessageBoxTest, OnlyTheFirstButtonAnswersYes) {
  // Four ways to end the box: only clicking the first button gives TRUE; the second button, Escape
  // and the close button all give FALSE.
  const char* how[] = {"first", "second", "escape", "close"};
  for (const char* h : how) {
    std::string action = h;
    // The action is copied into the callback, which runs while ShowMessageDlg is waiting.
    WhenBoxOpens([action](CMessageDlg* box) {
      if (action == "first") box->m_btnFirst.click();
      if (action == "second") box->m_btnSecond.click();
      if (action == "close") box->m_btnClose.click();
      if (action == "escape") {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &esc);
      }
    });
    EXPECT_EQ(ShowMessageDlg(u"Continue?", u"Yes", u"No"), action == "first" ? TRUE : FALSE) << h;
  }
}

// A question short enough for one line is drawn on one line: its last word never wraps.
TEST_F(MessageBoxTest, AOneLineQuestionStaysOnOneLine) {
  // The real skin and English texts are loaded so that the text is measured with the font the box
  // actually draws with.
  realskin::LoadEnglish();
  realskin::Install();
  for (const char16_t* text : {u"Load the scan saved at 2026-12-13 19:36:15?",
                               u"The scan is not finished. Keep scanning?", u"Continue?"}) {
    bool checked = false;
    WhenBoxOpens([&checked](CMessageDlg* box) {
      CFont desc;
      CreateUiFont(u"Desc", desc);
      const QFontMetrics fm(desc.Font());
      // Lays the box's text out with word wrap inside its text rectangle, using the Desc font; a
      // height of one font line means nothing wrapped.
      const QRect drawn = fm.boundingRect(ToQRect(box->Layout().text), Qt::AlignTop | Qt::TextWordWrap,
                                          ToQString(box->Text()));
      EXPECT_EQ(drawn.height(), fm.height()) << box->Text().ToUtf8();
      checked = true;
      box->m_btnSecond.click();
    });
    ShowMessageDlg(text, u"Yes", u"No");
    EXPECT_TRUE(checked);
  }
}

TEST_F(MessageBoxTest, OneButtonFormShowsOkCentredAndAnswersNo) {
  bool checked = false;
  WhenBoxOpens([&checked](CMessageDlg* box) {
    EXPECT_TRUE(box->m_btnFirst.isHidden());
    EXPECT_EQ(box->m_btnSecond.GetWindowText(), u"Okay");
    const int mid = box->width() / 2;
    // The Okay button is 82 wide and centred, so its left edge is mid − 41; its top comes from the
    // layout's second rectangle.
    EXPECT_EQ(box->m_btnSecond.geometry(), QRect(mid - 41, box->Layout().second.top, 82, 28));
    EXPECT_EQ(box->size(), QSize(box->Layout().width, box->Layout().height));
    EXPECT_EQ(box->GetTitle(), u"Note");
    checked = true;
    box->m_btnSecond.click();
  });
  // An empty first label gives the one-button form. The second label is ignored in favour of the
  // language's OK text, and the answer is FALSE.
  EXPECT_FALSE(ShowMessageDlg(u"Line one\\nLine two", u"", u"ignored"));
  EXPECT_TRUE(checked);
}

TEST_F(MessageBoxTest, WorkerThreadGetsTheUsersAnswer) {
  for (bool first : {true, false}) {
    std::atomic<int> answer{-1};
    // ShowMessageDlg is called from a worker thread; the callback below finds that the box lives
    // on the application's main thread.
    std::thread worker([&] { answer = ShowMessageDlg(u"From a worker", u"Yes", u"No"); });
    QThread* boxThread = nullptr;
    bool shown = false;
    WhenBoxOpens([&boxThread, &shown, first](CMessageDlg* box) {
      boxThread = box->thread();
      shown = box->isVisible();
      (first ? box->m_btnFirst : box->m_btnSecond).click();
    });
    while (answer < 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer, first ? TRUE : FALSE);
    EXPECT_TRUE(shown);
    EXPECT_EQ(boxThread, QApplication::instance()->thread());
  }
}

TEST_F(MessageBoxTest, WorkerAskingWhileShuttingDownReturnsAtOnce) {
  // Queued while the UI thread is busy, then the program starts to end.
  std::atomic<int> answer{-1};
  std::thread waiting([&] { answer = ShowMessageDlg(u"Late question", u"Yes", u"No"); });
  // Gives the worker time to queue its question while this thread handles no events, so no box
  // opens for it.
  QThread::msleep(50);
  // Once the flag is set, the waiting worker returns FALSE without getting an answer.
  SetProcessExiting(TRUE);
  waiting.join();
  EXPECT_EQ(answer, FALSE);
  // Asked after the switch: no box, no wait.
  std::thread late([&] { answer = ShowMessageDlg(u"Later", u"Yes", u"No"); });
  late.join();
  EXPECT_EQ(answer, FALSE);
  // On the UI thread it is also FALSE with no box; the events are then run so that OpenBox can
  // confirm that none opened.
  EXPECT_FALSE(ShowMessageDlg(u"On the UI thread", u"Yes", u"No"));
  QCoreApplication::processEvents();
  EXPECT_EQ(OpenBox(), nullptr);
  // The flag is cleared again for the tests that follow.
  SetProcessExiting(FALSE);
}

// A box opens centred on the window it was asked over, and stays on the screen when that window
// stands at the screen's edge.
TEST_F(MessageBoxTest, OpensCentredOnTheMainWindowAndOnScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget mainWidget;
  CWnd mainWnd(&mainWidget);
  AfxSetMainWnd(&mainWnd);
  mainWidget.show();
  struct Case {
    QPoint mainAt;
    bool centred;
  };
  // At 200,150 a 900×600 window leaves room, so the box must be centred to within a pixel. Near
  // the bottom-right corner, centring would push the box off the screen, so only containment is
  // checked.
  const Case cases[] = {{{200, 150}, true}, {{screen.right() - 300, screen.bottom() - 200}, false}};
  for (const Case& c : cases) {
    mainWnd.MoveWindow(c.mainAt.x(), c.mainAt.y(), 900, 600);
    QRect got;
    WhenBoxOpens([&got](CMessageDlg* box) {
      got = box->geometry();
      box->m_btnSecond.click();
    });
    // Empty labels give the one-button form; clicking its second button closes the box.
    ShowMessageDlg(u"Where am I?", u"", u"");
    const QRect main = mainWidget.geometry();
    if (c.centred) {
      EXPECT_LE(std::abs(got.center().x() - main.center().x()), 1) << got.x() << "," << got.y();
      EXPECT_LE(std::abs(got.center().y() - main.center().y()), 1) << got.x() << "," << got.y();
    }
    EXPECT_TRUE(screen.contains(got))
        << got.x() << "," << got.y() << " " << got.width() << "x" << got.height();
  }
  // The main window is cleared before the local widget is destroyed.
  AfxSetMainWnd(nullptr);
}
