// Pressing the real main window's skinned caption: a click without motion starts no move (a window
// system that took one would keep it pending and swallow the next click), a drag moves the window
// by the distance travelled and ends on release, and after each the next click reaches its control.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <string>
#include <vector>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/skindialog.h"

namespace {

using namespace apptest;

std::vector<int> g_systemDrags;  // the zones handed to the window system

// A window system that takes every move and resize it is handed.
bool TakingWindowSystem(QWindow*, int zone) {
  g_systemDrags.push_back(zone);
  return true;
}

void Send(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
  QWidget* w = MainDlg();
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

struct DragCase {
  const char* name;
  bool windowSystemTakes;  // else the dialog follows the mouse itself
  QPoint travel;           // pointer travel with the button held; (0, 0): a plain click
  QPoint moved;            // how far the window moved by the end
  std::vector<int> systemDrags;
};

const DragCase kCases[] = {
    {"a click, window system at hand", true, {0, 0}, {0, 0}, {}},
    {"a click, followed by hand", false, {0, 0}, {0, 0}, {}},
    {"a small tremble is still a click", true, {1, 1}, {0, 0}, {}},
    {"a drag handed to the window system once it moves", true, {30, 20}, {0, 0}, {0}},
    {"a drag followed by hand", false, {40, 25}, {40, 25}, {}},
};

class CaptionDrag : public AppRunTest {
 protected:
  void TearDown() override {
    SetSystemDragFn(nullptr);
    AppRunTest::TearDown();
  }
};

}  // namespace

TEST_F(CaptionDrag, AClickStartsNoMoveADragEndsOnReleaseAndTheNextClickArrives) {
  std::vector<ScriptStep> steps = {
      {"main window with the mode menu",
       [] { return MainDlg() && MainDlg()->isVisible() && MainDlg()->m_dlgMenu.isVisible(); }, 60000, false},
  };
  const int modes[] = {1121, 1122, 1120, 1121, 1122};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const DragCase& c = kCases[i];
    const int mode = modes[i];
    steps.push_back(
        {c.name, [&c, mode] {
           SCOPED_TRACE(c.name);
           g_systemDrags.clear();
           SetSystemDragFn(c.windowSystemTakes ? &TakingWindowSystem : nullptr);
           const QPoint caption(300, 15);  // on the banner, away from the caption buttons
           EXPECT_EQ(MainDlg()->childAt(caption), nullptr);
           const QRect before = MainDlg()->geometry();
           Send(QEvent::MouseButtonPress, caption, Qt::LeftButton, Qt::LeftButton);
           if (!c.travel.isNull()) {
             // In steps, as a hand moves; the window's own point moves along when it follows.
             const QPoint start = MainDlg()->mapToGlobal(caption);
             for (int s = 1; s <= 4; ++s) {
               const QPoint global = start + c.travel * s / 4;
               Send(QEvent::MouseMove, MainDlg()->mapFromGlobal(global), Qt::NoButton, Qt::LeftButton);
             }
           }
           Send(QEvent::MouseButtonRelease, MainDlg()->mapFromGlobal(MainDlg()->mapToGlobal(caption)),
                Qt::LeftButton, Qt::NoButton);
           EXPECT_EQ(g_systemDrags, c.systemDrags);
           EXPECT_EQ(MainDlg()->geometry().topLeft() - before.topLeft(), c.moved);
           // Released: the pointer going on moves nothing.
           const QRect released = MainDlg()->geometry();
           Send(QEvent::MouseMove, QPoint(500, 300), Qt::NoButton, Qt::NoButton);
           EXPECT_EQ(MainDlg()->geometry(), released);
           // The next click reaches its control: a mode button takes it.
           CTabButton* button = MainDlg()->m_dlgMenu.ModeButton(mode);
           QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
           EXPECT_EQ(MainDlg()->m_dlgMenu.SelectedMode()->id, mode);
           EXPECT_EQ(MainDlg()->geometry(), released);
           return true;
         }});
  }
  steps.push_back({"close", [] {
                     SetSystemDragFn(nullptr);
                     ClickLater(&MainDlg()->m_btnClose);
                     return true;
                   }});
  steps.push_back(ExitAtQuestionStep("the plain question, Exit"));
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}
