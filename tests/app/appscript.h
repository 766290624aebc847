// Driving the program's real start-up road from its own event loop: a script of steps (each
// waits for its moment, then acts) with a time limit per step, the open windows told on
// failure, and everything closed then so that the run ends.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ckctrl/devctrl.h"
#include "core/scanshared.h"
#include "core/trace.h"
#include "dialogs/bitmenudlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/saveparamdlg.h"
#include "dialogs/vantomirdlg.h"
#include "platform/shell.h"
#include "support/messagebox.h"
#include "support/tools.h"
#include "ui/cdialog.h"
#include "ui/mainwnd.h"

namespace apptest {

inline CVantomirDlg* MainDlg() { return dynamic_cast<CVantomirDlg*>(AfxGetMainWnd()); }

using testsupport::OpenBox;
using testsupport::WhenBoxOpens;

// The visible top-level windows: class, template and, for a message box, its text.
inline std::string OpenWindowsText() {
  std::string out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible()) continue;
    out += std::string("\n  ") + typeid(*w).name();
    if (auto* dlg = dynamic_cast<CDialog*>(w))
      out += " template " + std::to_string(dlg->GetTemplateId()) + (dlg->IsInModalLoop() ? " (modal)" : "");
    if (auto* box = dynamic_cast<CMessageDlg*>(w)) out += " text \"" + box->Text().ToUtf8() + "\"";
  }
  return out.empty() ? std::string(" none") : out;
}

// Ends every dialog that waits for an answer, then the main window.
inline void CloseEverything() {
  // Qt's own dialogs (the folder chooser) first: their loops run inside the program's.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = qobject_cast<QDialog*>(w); dlg && !dynamic_cast<CDialog*>(w) && dlg->isVisible())
      dlg->reject();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = dynamic_cast<CDialog*>(w); dlg && dlg->IsInModalLoop() && dlg != AfxGetMainWnd())
      dlg->EndDialog(IDCANCEL);
  if (auto* dlg = dynamic_cast<CDialog*>(AfxGetMainWnd())) dlg->EndDialog(IDCANCEL);
}

// With VANTOMIR_TEST_SHOTS=<folder> set, saves a picture of the widget there to look at; on a real
// display (VANTOMIR_APPTEST_PLATFORM=xcb) the whole screen as well, window manager's part and all.
inline void SaveShot(QWidget* widget, const char* name) {
  const char* folder = std::getenv("VANTOMIR_TEST_SHOTS");
  if (!folder) return;
  widget->grab().save(QString::fromLocal8Bit(folder) + "/" + name + ".png");
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  // What the window system shows once the program's drawing has reached it.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  QApplication::sync();
  testsupport::RunTool({"import", "-window", "root", std::string(folder) + "/" + name + "_screen.png"});
}

struct ScriptStep {
  std::string name;
  std::function<bool()> act;  // false: not yet, try again on the next turn
  int timeoutMs = 60000;
  bool boxExpected = true;  // false: a message box open meanwhile fails the run
};

// The last steps of a run that scanned: the scan ends, then everything closes.
inline ScriptStep ScanFinishedStep() {
  return {"scan finished",
          [] { return MainDlg()->ScanStateWord().load() == SCAN_FINISHED && LiveThreadCount.load() == 0; },
          300000, false};
}
inline ScriptStep CloseStep() {
  return {"close", [] {
            CloseEverything();
            return true;
          }};
}

// The same, once no dialog or box is up any more (the last one may still be closing).
inline ScriptStep CloseOnceNoModalStep() {
  return {"close", [] {
            if (QApplication::activeModalWidget()) return false;
            CloseEverything();
            return true;
          }};
}

// Runs the steps one after the other from the event loop, also inside the program's modal
// loops. A step is never re-entered while it runs.
class Script {
 public:
  explicit Script(std::vector<ScriptStep> steps) : m_steps(std::move(steps)) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Turn(); });
    m_timer.start(10);
    m_stepStart = std::chrono::steady_clock::now();
  }
  // Unnamed steps that each may wait up to a minute.
  explicit Script(const std::vector<std::function<bool()>>& steps) : Script(Named(steps)) {}
  bool Finished() const { return m_next == m_steps.size() && !m_aborted; }

 private:
  static std::vector<ScriptStep> Named(const std::vector<std::function<bool()>>& steps) {
    std::vector<ScriptStep> out;
    for (size_t i = 0; i < steps.size(); ++i) out.push_back({"step " + std::to_string(i), steps[i]});
    return out;
  }
  void Turn() {
    if (m_aborted) return CloseEverything();  // until the run has ended
    if (m_busy || m_next == m_steps.size()) return;
    const ScriptStep& step = m_steps[m_next];
    const auto waited = std::chrono::steady_clock::now() - m_stepStart;
    if (waited > std::chrono::milliseconds(step.timeoutMs))
      return Abort("timed out after " + std::to_string(step.timeoutMs) + " ms");
    if (!step.boxExpected)
      if (CMessageDlg* box = OpenBox())
        return Abort("unexpected message box \"" + box->Text().ToUtf8() + "\"");
    m_busy = true;
    const bool done = step.act();
    m_busy = false;
    if (::testing::Test::HasFatalFailure()) return Abort("a check failed");
    if (!done) return;
    ++m_next;
    m_stepStart = std::chrono::steady_clock::now();
  }
  void Abort(const std::string& why) {
    ADD_FAILURE() << "script stopped at step " << m_next << " (" << m_steps[m_next].name << "): " << why
                  << "; open windows:" << OpenWindowsText();
    m_aborted = true;
    CloseEverything();
  }

  std::vector<ScriptStep> m_steps;
  size_t m_next = 0;
  bool m_busy = false, m_aborted = false;
  QTimer m_timer;
  std::chrono::steady_clock::time_point m_stepStart;
};

// A top-level dialog of that template that waits for an answer.
template <class T>
T* OpenModal(UINT templateId) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* dlg = dynamic_cast<T*>(w); dlg && dlg->IsInModalLoop() && dlg->GetTemplateId() == templateId)
      return dlg;
  return nullptr;
}

// A click in the middle of a rectangle of the widget.
inline void ClickCentre(QWidget* w, const RECT& r) {
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

// Clicks the button once the current step has returned, so the modal loop it opens does not
// run inside the step.
inline void ClickLater(QAbstractButton* button) {
  QPointer<QWidget> window = button->window();
  window->setProperty(testsupport::kClickPending, true);
  QTimer::singleShot(0, button, [button, window] {
    button->click();
    if (window) window->setProperty(testsupport::kClickPending, false);
  });
}

// ---- The keyboard, as a user's keys reach the program ----

inline QWidget* Focused() { return QApplication::focusWidget(); }

// With no window manager here, nothing activates a dialog that opens, nor the main window again
// when the active one goes: as a window manager would, the modal dialog or else the main window.
inline bool EnsureActiveWindow() {
  QWidget* window = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : MainDlg();
  if (!window || !window->isVisible()) return false;
  if (!window->isActiveWindow()) {
    window->activateWindow();
    QApplication::processEvents();
  }
  return window->isActiveWindow();
}

// A key as the keyboard gives it: to the focused widget of the active window.
inline void Press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  if (!EnsureActiveWindow()) {
    ADD_FAILURE() << "no window has the keyboard focus";
    return;
  }
  QTest::keyClick(static_cast<QWidget*>(nullptr), key, mods);
}

// For a key whose answer opens a modal loop: pressed once the current step has returned.
inline void PressLater(Qt::Key key) {
  QTimer::singleShot(0, qApp, [key] { Press(key); });
}

// Presses Tab until the focus is on target; false when it never gets there.
inline bool TabTo(QWidget* target, int limit = 120) {
  for (int i = 0; i < limit && Focused() != target; ++i) Press(Qt::Key_Tab);
  return Focused() == target;
}

inline std::string FocusName() {
  QWidget* w = Focused();
  if (!w) return "(none)";
  CWnd* wnd = CWnd::FromWidget(w);
  return std::string(typeid(*w).name()) + " id " + std::to_string(wnd ? wnd->GetDlgCtrlID() : -1);
}

// Checks every file of the result page by the roots' check pictures, then Recover.
inline bool CheckAllAndRecover() {
  CFdrexDlg& page = MainDlg()->m_dlgResult;
  CExplorerTreeCtrl& tree = page.Pane(0).m_tree;
  if (!tree.GetRootItem()) return false;
  for (HTREEITEM root = tree.GetRootItem(); root; root = tree.GetNextSiblingItem(root)) {
    RECT item;
    EXPECT_TRUE(tree.GetItemRect(root, &item, FALSE));
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {},
                      QPoint(item.left + CTreeCtrl::kStateX + 8, (item.top + item.bottom) / 2));
  }
  EXPECT_GT(page.GetCheckedCount(), 0u);
  ClickLater(&page.m_btnRecover);
  return true;
}

// The scan has ended and its results are on the result page.
inline bool ScanEndedOnResultPage() {
  return MainDlg()->ScanStateWord().load() == SCAN_FINISHED && LiveThreadCount.load() == 0 &&
         MainDlg()->m_dlgResult.GetLayout() == RESULT_LAYOUT_RESULTS;
}

// Once the scan has ended on the result page: every file checked, then Recover.
inline ScriptStep RecoverAllAfterScanStep() {
  return {"scan finished: every file checked, Recover",
          [] { return ScanEndedOnResultPage() && CheckAllAndRecover(); }, 180000, false};
}

// The recovery options once they open: folder typed in, then OK.
inline ScriptStep RecoveryOptionsStep(const char* name, const std::filesystem::path& folder,
                                      bool boxExpected = false) {
  return {name,
          [folder] {
            auto* opts = OpenModal<CSaveParamDlg>(175);
            if (!opts) return false;
            opts->m_edtFolder.SetWindowText(CString::FromUtf8(folder.string()));
            ClickLater(&opts->m_btnOk);
            return true;
          },
          60000, boxExpected};
}

// The image file the scripted "Disk image" question is answered with.
inline std::string g_scriptedImage;
inline BOOL AnswerScriptedImage(CString& path, const CString&) {
  path = CString::FromUtf8(g_scriptedImage);
  return TRUE;
}

// Answers the exit question with Exit once it is open; with textKey, its text must be that one.
inline ScriptStep ExitAtQuestionStep(const char* name, const char16_t* textKey = nullptr) {
  return {name, [textKey] {
            CMessageDlg* box = OpenBox();
            if (!box) return false;
            if (textKey) EXPECT_EQ(box->Text(), GetLangText(textKey));
            ClickLater(&box->m_btnFirst);
            return true;
          }};
}

// The first step of every scan run: deep recovery on the mode menu, then Start.
inline ScriptStep DeepRecoveryStartStep() {
  return {"main window, deep recovery, Start",
          [] {
            if (!MainDlg() || !MainDlg()->isVisible() || !MainDlg()->m_dlgMenu.isVisible()) return false;
            CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
            menu.ModeButton(1120)->click();
            ClickLater(&menu.m_btnStart);
            return true;
          },
          60000, false};
}

// The first steps of a run that scans the whole disk of that device node: deep recovery, Start,
// the disk clicked once the device page lists it (a picture of the page named shot, when given),
// then Scan.
inline std::vector<ScriptStep> StartDeepScanOfDisk(const CString& node, const char* shot = nullptr) {
  return {
      DeepRecoveryStartStep(),
      {"device page: the whole disk, Scan",
       [node, shot] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         if (!dev.isVisible() || QApplication::activeModalWidget()) return false;
         for (const CCtrlBase* item : dev.m_wndDev.Root().ShownItems()) {
           if (item->Key().path != node || item->GetKind() != DEV_ITEM_DISK) continue;
           ClickCentre(&dev.m_wndDev, item->GetRect());
           EXPECT_EQ(dev.m_wndDev.Root().GetSelectedId(), item->GetId());
           if (shot) SaveShot(MainDlg(), shot);
           ClickLater(&dev.m_btnScan);
           return true;
         }
         return false;
       },
       60000, false},
  };
}

// The first steps of a run that scans a disk-image file: deep recovery, Start, then the device
// page's disk-image button once the page lists it; chooseImage answers the file question.
inline std::vector<ScriptStep> StartDeepScanOfImage(SelectOpenFileHook chooseImage) {
  // The program installs its own file question at start-up: the answer goes in once it runs.
  ScriptStep start = DeepRecoveryStartStep();
  start.act = [chooseImage, act = start.act] {
    SetSelectOpenFileHook(chooseImage);
    return act();
  };
  return {
      start,
      {"device page: the disk-image button",
       [] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         if (!dev.isVisible() || QApplication::activeModalWidget()) return false;
         // The page lists its items once the devices are enumerated.
         const CCtrlBase* button = dev.m_wndDev.Root().FindByKind(DEV_ITEM_IMAGE);
         if (!button) return false;
         const RECT r = button->GetRect();
         QTimer::singleShot(50, &dev.m_wndDev, [&dev, r] {
           QTest::mouseClick(&dev.m_wndDev, Qt::LeftButton, {},
                             QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
         });
         return true;
       },
       60000, false},
  };
}

}  // namespace apptest
