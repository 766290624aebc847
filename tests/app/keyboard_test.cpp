// The program driven by the keyboard alone, in the real program object on an offscreen screen:
// Enter and Tab on the mode menu keep the program, the arrows walk the mode buttons, Tab and
// Enter start the device page, the arrows and Enter pick a disk image and start its scan, whose
// end leaves the focus on the results, Escape cancels a dialog, and every close key meets the
// exit question with Cancel in front: Enter keeps the program, Exit ends it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/devctrl.h"
#include "core/config.h"
#include "core/trace.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/fdrexdlg.h"
#include "platform/shell.h"
#include "scan/deepscanjob.h"
#include "sources/device.h"
#include "support/tools.h"

namespace {

using namespace apptest;

// g_image is the path ScriptedImage hands to the open-file question; g_openAsked counts how often
// that question was asked, and the scan step expects exactly one.
std::string g_image;
int g_openAsked = 0;

// Answers the open-file question as if the user picked g_image, returning TRUE.
BOOL ScriptedImage(CString& path, const CString&) {
  ++g_openAsked;
  path = CString::FromUtf8(g_image);
  return TRUE;
}

// The mode button of the menu that has the focus, or null.
CTabButton* FocusedModeButton() {
  // Compares each mode button in turn with the focused widget.
  for (CTabButton& b : MainDlg()->m_dlgMenu.m_btnModes)
    if (Focused() == &b) return &b;
  return nullptr;
}

class KeyboardRoad : public AppRunTest {
 protected:
  // Each tool is needed to build the partitioned image with a file on its volume; a missing one
  // skips the test.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy", "mkfs.fat"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_openAsked = 0;
    g_image = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_image, "64M");
    ASSERT_FALSE(volume.empty());
    // A 3000-byte text file is copied onto the image's volume, so the scan has a file on it.
    const std::string text(3000, 'k');
    WriteText(m_dir / "note.txt", text);
    ASSERT_TRUE(testsupport::FatCopy(volume, {m_dir / "note.txt"}, "", true));
  }
};

}  // namespace

TEST_F(KeyboardRoad, ModeMenuDevicePageScanDialogAndExitByKeys) {
  ASSERT_FALSE(HasFatalFailure());
  // Counts the exit questions met; Escape brings one and the window's close the other, so 2 are
  // expected.
  int questions = 0;
  Script script({
      {"main window with the focus on the mode menu",
       [] {
         if (!MainDlg() || !MainDlg()->isVisible() || !MainDlg()->m_dlgMenu.isVisible() ||
             !EnsureActiveWindow())
           return false;
         // The open-file hook is installed once the main window is up, before any key reaches the
         // device page.
         SetSelectOpenFileHook(&ScriptedImage);
         EXPECT_TRUE(MainDlg()->isAncestorOf(Focused())) << FocusName();
         return true;
       },
       60000, false},
      {"Enter, Tab, Tab, Tab, Enter press the focused mode buttons and keep the program",
       [] {
         // The window starts on the first mode button.
         EXPECT_EQ(FocusedModeButton(), &MainDlg()->m_dlgMenu.m_btnModes[0]) << FocusName();
         // Enter presses the focused first button; the selected mode must then carry that button's
         // control id.
         Press(Qt::Key_Return);
         EXPECT_EQ(MainDlg()->m_dlgMenu.SelectedMode()->id,
                   MainDlg()->m_dlgMenu.m_btnModes[0].GetDlgCtrlID());
         // Three Tabs from the first button must reach the fourth, so Tab walks the mode buttons
         // in order.
         for (int i = 0; i < 3; ++i) Press(Qt::Key_Tab);
         CTabButton* fourth = FocusedModeButton();
         EXPECT_EQ(fourth, &MainDlg()->m_dlgMenu.m_btnModes[3]) << FocusName();
         Press(Qt::Key_Return);
         if (fourth) EXPECT_EQ(MainDlg()->m_dlgMenu.SelectedMode()->id, fourth->GetDlgCtrlID());
         // Enter on a mode button must neither hide nor end the program.
         EXPECT_TRUE(MainDlg()->isVisible());
         EXPECT_FALSE(MainDlg()->IsEnded());
         return true;
       },
       60000, false},
      {"Up and Down walk the column; Space and Enter press; the focus shows",
       [] {
         CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
         // Up is pressed until the first button has the focus, at most 12 times, starting from
         // wherever the last step left it.
         for (int i = 0; i < 12 && FocusedModeButton() != &menu.m_btnModes[0]; ++i) Press(Qt::Key_Up);
         EXPECT_EQ(FocusedModeButton(), &menu.m_btnModes[0]) << FocusName();
         // The top is the end of the column: Up does not wrap to the bottom.
         Press(Qt::Key_Up);  // the top stays the top
         EXPECT_EQ(FocusedModeButton(), &menu.m_btnModes[0]) << FocusName();
         EXPECT_EQ(menu.SelectedMode()->id, 1120) << "the mode follows the keys";
         Press(Qt::Key_Down);
         EXPECT_EQ(FocusedModeButton(), &menu.m_btnModes[1]) << FocusName();
         EXPECT_TRUE(menu.m_btnModes[1].ShowsFocusCue());
         EXPECT_EQ(menu.SelectedMode()->id, 1121) << "the mode follows the keys";
         // Space presses the focused button; the mode is already 1121, so it stays 1121.
         Press(Qt::Key_Space);
         EXPECT_EQ(menu.SelectedMode()->id, 1121);
         SaveShot(MainDlg(), "keys_01_mode_menu_focus");
         // Up and Enter go back to 1120, the mode the device page is then expected to run as deep.
         Press(Qt::Key_Up);
         Press(Qt::Key_Return);
         EXPECT_EQ(menu.SelectedMode()->id, 1120);
         return true;
       },
       60000, false},
      {"Tab to Start, Enter: the device page",
       [] {
         CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
         EXPECT_TRUE(TabTo(&menu.m_btnStart)) << FocusName();
         EXPECT_TRUE(menu.m_btnStart.ShowsFocusCue());
         Press(Qt::Key_Return);
         return true;
       },
       60000, false},
      {"device page: Tab to the panel, arrows to the disk-image button, Enter",
       [] {
         CDevSelDlg& dev = MainDlg()->m_dlgDevSel;
         // Waits for the device page, and for the modal that OpenModal looks for to be gone.
         if (!dev.isVisible() || OpenModal<CDialog>(133)) return false;
         EXPECT_EQ(RecoveryMode.load(), MODE_DEEP);
         EXPECT_TRUE(EnsureActiveWindow());
         EXPECT_TRUE(dev.isAncestorOf(Focused())) << "the focus did not follow the page: " << FocusName();
         EXPECT_TRUE(TabTo(&dev.m_wndDev)) << FocusName();
         CCtrlDev& root = dev.m_wndDev.Root();
         const CCtrlBase* image = root.FindByKind(DEV_ITEM_IMAGE);
         EXPECT_NE(image, nullptr) << "no disk-image location button";
         if (!image) return true;
         const std::vector<const CCtrlBase*> items = root.ShownItems();
         // End and Home must move the panel's selection to the last and the first shown items
         // before Right walks toward the image button.
         Press(Qt::Key_End);
         EXPECT_EQ(root.GetSelectedId(), items.back()->GetId()) << "End: the last item";
         Press(Qt::Key_Home);
         EXPECT_EQ(root.GetSelectedId(), items.front()->GetId()) << "Home: the first item";
         // Right is pressed until the image button is selected, at most 60 times.
         for (int i = 0; i < 60 && root.GetSelectedId() != image->GetId(); ++i) Press(Qt::Key_Right);
         EXPECT_EQ(root.GetSelectedId(), image->GetId());
         SaveShot(MainDlg(), "keys_02_device_panel_focus");
         // Enter on the image button opens the open-file question, which ScriptedImage answers, so
         // the key is posted for later.
         PressLater(Qt::Key_Return);
         return true;
       },
       60000, false},
      {"the image chosen, its scan runs on the result page",
       [] {
         if (!MainDlg()->m_dlgResult.isVisible()) return false;
         // Exactly one open-file question, and the job reads the chosen image.
         EXPECT_EQ(g_openAsked, 1);
         EXPECT_EQ(CurrentJobSource().kind, DWORD(PART_KIND_IMAGE));
         EXPECT_TRUE(MainDlg()->m_dlgResult.isAncestorOf(Focused())) << FocusName();
         return true;
       },
       20000, false},
      {"the scan finished",
       [] {
         // Finished means the state word says so, no thread is left, and the page has switched to
         // its results layout.
         return MainDlg()->ScanStateWord().load() == SCAN_FINISHED && LiveThreadCount.load() == 0 &&
                MainDlg()->m_dlgResult.GetLayout() == RESULT_LAYOUT_RESULTS;
       },
       120000, false},
      {"the focus is on the results: Space and Enter browse them, never leave the page",
       [] {
         CFdrexDlg& page = MainDlg()->m_dlgResult;
         EXPECT_TRUE(EnsureActiveWindow());
         // When the scan ends, the focus lands on the first pane's tree.
         EXPECT_EQ(Focused(), &page.Pane(0).m_tree) << FocusName();
         // Neither key may leave the page, change its layout or touch the finished scan.
         Press(Qt::Key_Space);
         Press(Qt::Key_Return);
         EXPECT_TRUE(page.isVisible());
         EXPECT_EQ(page.GetLayout(), RESULT_LAYOUT_RESULTS);
         EXPECT_FALSE(MainDlg()->m_dlgDevSel.isVisible());
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_FINISHED);
         return true;
       },
       60000, false},
      {"Tab goes from the view buttons into the pane, then to Back",
       [] {
         CFdrexDlg& page = MainDlg()->m_dlgResult;
         // Tab order from the tree: one Tab stays inside the pane, the next reaches Back.
         EXPECT_TRUE(TabTo(&page.Pane(0).m_tree)) << FocusName();
         Press(Qt::Key_Tab);
         EXPECT_TRUE(page.Pane(0).isAncestorOf(Focused())) << FocusName();
         Press(Qt::Key_Tab);
         EXPECT_EQ(Focused(), &page.m_btnBack) << FocusName();
         return true;
       },
       60000, false},
      {"Tab to About, Enter opens it",
       [] {
         EXPECT_TRUE(TabTo(&MainDlg()->m_btnAbout)) << FocusName();
         // Enter on About opens a modal dialog, so it is posted for later.
         PressLater(Qt::Key_Return);
         return true;
       },
       60000, false},
      {"Escape cancels the About dialog",
       [] {
         // Escape closes the dialog, so it can be pressed directly.
         if (!OpenModal<CAboutDlg>(100) || !EnsureActiveWindow()) return false;
         Press(Qt::Key_Escape);
         return true;
       },
       60000, false},
      {"the main window stays; Escape asks whether to exit",
       [] {
         // Escape on the main window opens the exit question, so it is posted for later.
         if (QApplication::activeModalWidget() || !EnsureActiveWindow()) return false;
         EXPECT_TRUE(MainDlg()->isVisible());
         EXPECT_TRUE(MainDlg()->isAncestorOf(Focused())) << FocusName();
         PressLater(Qt::Key_Escape);
         return true;
       }},
      {"the exit question: Cancel has the focus, Enter keeps the program",
       [&questions] {
         CMessageDlg* box = OpenBox();
         if (!box || !EnsureActiveWindow()) return false;
         ++questions;
         // With the scan finished, the box asks the plain SureQuit question.
         EXPECT_EQ(box->Text(), GetLangText(u"SureQuit"));
         EXPECT_EQ(Focused(), &box->m_btnSecond) << FocusName();
         Press(Qt::Key_Return);
         return true;
       }},
      {"No kept the program; Enter on the window does not end it; the window manager's close asks",
       [] {
         if (OpenBox() || QApplication::activeModalWidget() || !EnsureActiveWindow()) return false;
         EXPECT_TRUE(MainDlg()->isVisible());
         EXPECT_FALSE(MainDlg()->IsEnded());
         // The focus is put on the window itself so that Enter reaches no button; it must neither
         // end the program nor open a box.
         MainDlg()->setFocus(Qt::OtherFocusReason);
         Press(Qt::Key_Return);
         EXPECT_FALSE(MainDlg()->IsEnded());
         EXPECT_EQ(OpenBox(), nullptr);
         // Closing opens the exit question, so close is called from the event loop after this step
         // returns.
         QTimer::singleShot(0, MainDlg(), [] { MainDlg()->close(); });
         return true;
       },
       60000, false},
      {"the exit question again: Shift+Tab to Exit, Enter",
       [&questions] {
         CMessageDlg* box = OpenBox();
         if (!box || !EnsureActiveWindow()) return false;
         ++questions;
         EXPECT_EQ(box->Text(), GetLangText(u"SureQuit"));
         EXPECT_EQ(Focused(), &box->m_btnSecond) << FocusName();
         // Shift+Tab moves the focus back from Cancel to Exit, and Enter there ends the program.
         Press(Qt::Key_Backtab, Qt::ShiftModifier);
         EXPECT_EQ(Focused(), &box->m_btnFirst) << FocusName();
         Press(Qt::Key_Return);
         return true;
       }},
  });
  // InitInstance returns only once the run has ended, so the hook is cleared after it.
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);

  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_EQ(LiveThreadCount.load(), 0);
}
