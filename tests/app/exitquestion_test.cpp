// Closing the real program while a scan runs, or going Back from a paused one: the question names
// the scan and offers Save scan, Exit (or Back) and Cancel with Cancel in front, so Enter keeps the
// program and the scan; Save scan goes the scan panel's own save road, tells the user, then ends
// the program or goes back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "core/trace.h"
#include "dialogs/fdrexdlg.h"
#include "scan/foundsource.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// Counts every call the program makes through the save hook; SetUp sets it to zero, and the tests
// expect 0 until Save scan is clicked and exactly 1 after it.
int g_saves = 0;

// SetUp installs this as the scan-data save function; it records the call and returns TRUE, so the
// program reports a successful save and the tests then expect the "SaveScanOK" text.
BOOL CountedSave() {
  ++g_saves;
  return TRUE;
}

class ExitQuestion : public AppRunTest {
 protected:
  // The tool check runs before the base SetUp, so a missing tool skips the test before any setup
  // is done.
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_saves = 0;
    // The open-file answer and the question text both depend on this path, so it is set before the
    // image is made and the scan is started.
    g_scriptedImage = m_dir / "disk.img";
    // Large enough (and sparse) that the scan is still reading when it is paused.
    ASSERT_FALSE(testsupport::MakePartitionedFatImage(g_scriptedImage, "512M").empty());
    // The hook is installed only after the image exists; TearDown removes it so it does not
    // outlive this fixture.
    SetSaveScanDataFn(&CountedSave);
  }
  void TearDown() override {
    SetSaveScanDataFn(nullptr);
    AppRunTest::TearDown();
  }
};

// The scan panel inside the result page; its ExitQuestion and BackQuestion give the exact text
// each box must show.
CScanProgressDlg& Panel() { return MainDlg()->m_dlgResult.Panel(); }

}  // namespace

TEST_F(ExitQuestion, DuringAScanItNamesTheScanOffersTheSaveAndKeepsCancelInFront) {
  // Stops the body here if SetUp left a fatal failure, such as the image not being made.
  ASSERT_FALSE(HasFatalFailure());
  // The steps that start a deep scan of the image come first; the steps below are appended to
  // them.
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads; paused there so that it stays a scan in progress",
       [] {
         // Returning false leaves the step waiting until the result page shows and the panel has
         // progress it can save; only then is the scan paused, so it counts as a scan in progress.
         if (!MainDlg()->m_dlgResult.isVisible() || !Panel().CanSaveProgress()) return false;
         EXPECT_TRUE(Panel().PauseJob());
         EXPECT_TRUE(EnsureActiveWindow());
         // Escape opens a modal question, so the key is posted for later; this step returns first
         // instead of blocking inside the box's loop.
         PressLater(Qt::Key_Escape);
         return true;
       },
       60000, false},
      {"the question names the scan, offers three answers, Cancel in front: Enter",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box || !EnsureActiveWindow()) return false;
         // The paused scan, by its image file and its mode.
         EXPECT_EQ(box->Text(), Panel().ExitQuestion());
         EXPECT_NE(box->Text().Find(CString::FromUtf8(fs::path(g_scriptedImage).filename().string())), -1)
             << box->Text().ToUtf8();
         EXPECT_NE(box->Text().Find(GetLangText(u"ModeNameDeep")), -1) << box->Text().ToUtf8();
         EXPECT_TRUE(box->m_btnExtra.isVisible());
         EXPECT_EQ(box->m_btnExtra.GetWindowText(), GetLangText(u"SaveScanAndExit"));
         EXPECT_EQ(box->m_btnFirst.GetWindowText(), GetLangText(u"Exit"));
         EXPECT_EQ(box->m_btnSecond.GetWindowText(), GetLangText(u"Cancel"));
         // Left to right: Save scan, Exit, Cancel; none over another.
         EXPECT_LT(box->m_btnExtra.geometry().right(), box->m_btnFirst.geometry().left());
         EXPECT_LT(box->m_btnFirst.geometry().right(), box->m_btnSecond.geometry().left());
         // Cancel holding the focus is what makes the Enter below answer Cancel.
         EXPECT_EQ(Focused(), &box->m_btnSecond) << FocusName();
         SaveShot(box, "exit_question_during_scan");
         Press(Qt::Key_Return);
         return true;
       }},
      {"Enter kept the program and its scan; Escape asks again",
       [] {
         // Waits until the box and any modal are gone before checking what Enter kept.
         if (OpenBox() || QApplication::activeModalWidget() || !EnsureActiveWindow()) return false;
         EXPECT_FALSE(MainDlg()->IsEnded());
         // Still paused rather than stopped, and no save was made: Cancel touched neither.
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
         EXPECT_EQ(g_saves, 0);
         PressLater(Qt::Key_Escape);
         return true;
       }},
      {"Save scan",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         // This click closes the question and leads to a second box, so it is posted for later to
         // keep this step from blocking.
         ClickLater(&box->m_btnExtra);
         return true;
       }},
      {"the save was made and told; OK ends the program",
       [] {
         CMessageDlg* box = OpenBox();
         // The question and the save report both come through OpenBox; while the box still shows
         // the question, the step keeps waiting.
         if (!box || box->Text() == Panel().ExitQuestion()) return false;
         EXPECT_EQ(g_saves, 1);
         EXPECT_EQ(box->Text(), GetLangText(u"SaveScanOK"));
         // The program stays until the report is dismissed.
         EXPECT_FALSE(MainDlg()->IsEnded());
         // On the report box this button ends the program.
         ClickLater(&box->m_btnSecond);
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  // InitInstance has returned, so the run is over and the open-file hook can be cleared.
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(g_saves, 1);
  // Ending left no main window and no live threads.
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_EQ(LiveThreadCount.load(), 0);
}

// Back from a paused scan never saved loses it as an exit would: it asks the same, with Back in
// place of Exit and Cancel in front; Cancel keeps the scan, Save scan saves it before going back.
TEST_F(ExitQuestion, BackFromAPausedScanAsksAsTheExitDoes) {
  ASSERT_FALSE(HasFatalFailure());
  // Set by the first step and read by later ones through the by-reference captures.
  CFdrexDlg* page = nullptr;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads: paused, Back",
       [&] {
         page = &MainDlg()->m_dlgResult;
         if (!page->isVisible() || !Panel().CanSaveProgress()) return false;
         EXPECT_TRUE(Panel().PauseJob());
         // Back opens the question, so the click is posted for later.
         ClickLater(&page->m_btnBack);
         return true;
       },
       60000, false},
      {"the question names the paused scan; Save scan, Back, Cancel in front: Enter",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box || !EnsureActiveWindow()) return false;
         EXPECT_EQ(box->Text(), Panel().BackQuestion());
         EXPECT_NE(box->Text().Find(CString::FromUtf8(fs::path(g_scriptedImage).filename().string())), -1)
             << box->Text().ToUtf8();
         // The two questions use different texts, so matching BackQuestion above also shows the
         // exit text was not used.
         EXPECT_NE(GetLangText(u"SureBackScanPaused"), GetLangText(u"SureQuitScanPaused"));
         EXPECT_TRUE(box->m_btnExtra.isVisible());
         EXPECT_EQ(box->m_btnExtra.GetWindowText(), GetLangText(u"SaveScanAndExit"));
         EXPECT_EQ(box->m_btnFirst.GetWindowText(), GetLangText(u"Back"));
         EXPECT_EQ(box->m_btnSecond.GetWindowText(), GetLangText(u"Cancel"));
         EXPECT_EQ(Focused(), &box->m_btnSecond) << FocusName();
         SaveShot(box, "back_question_paused_scan");
         Press(Qt::Key_Return);
         return true;
       }},
      {"Cancel kept the page and its paused scan; Back again",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         EXPECT_TRUE(page->isVisible());
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
         EXPECT_EQ(g_saves, 0);
         // A second Back must ask again.
         ClickLater(&page->m_btnBack);
         return true;
       }},
      {"Save scan",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), Panel().BackQuestion());
         ClickLater(&box->m_btnExtra);
         return true;
       }},
      {"the save was made and told; OK",
       [] {
         CMessageDlg* box = OpenBox();
         // Waits until the report replaces the question.
         if (!box || box->Text() == Panel().BackQuestion()) return false;
         EXPECT_EQ(g_saves, 1);
         EXPECT_EQ(box->Text(), GetLangText(u"SaveScanOK"));
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"then the device page, the scan stopped",
       [&] {
         // Going back stops the scan on its threads, so the step waits until none is left alive.
         if (OpenBox() || QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         EXPECT_TRUE(MainDlg()->m_dlgDevSel.isVisible());
         EXPECT_FALSE(page->isVisible());
         // After Save scan and OK, the scan is stopped, not merely paused.
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_STOP);
         // Ends the run, so InitInstance returns.
         CloseEverything();
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
  EXPECT_EQ(g_saves, 1);
}
