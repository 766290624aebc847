// Saving a scan in the real program and what follows it: the exit question says when the scan
// was saved and whether it has gone on since; the saved-scan list gives the figure the panel
// showed; the device page's saved-scan tile never names a save that was replaced or deleted; a
// failed save says why and where; an empty choice is told in the program's own box; a recovery
// refused before it wrote anything leaves no folder it made; an image changed while paused is lost
// for good; a save that cannot be used is told in one text and starts no scan; an image file
// changed after its scan opens again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "core/timetext.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/saveparamdlg.h"
#include "dialogs/scansavedlg.h"
#include "dialogs/scansavelist.h"
#include "scan/deepscan.h"
#include "scan/deepscanjob.h"
#include "scan/recoverwrite.h"
#include "scan/scansave.h"
#include "scan/scansaveindex.h"
#include "sources/device.h"
#include "support/files.h"
#include "support/savedloopdisk.h"
#include "support/tools.h"
#include "ui/stdctrls.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }
CScanProgressDlg& Panel() { return Page().Panel(); }
CDevSelDlg& DevPage() { return MainDlg()->m_dlgDevSel; }

// Plain (unskinned) boxes the run opened.
std::vector<CString> g_plainBoxes;
void RecordPlainBox(const CString& text) { g_plainBoxes.push_back(text); }

class SavedScanUi : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_plainBoxes.clear();
    m_oldPlain = SetPlainMessageBoxHook(&RecordPlainBox);
    m_saves = m_dir / "ScanSave";
    fs::create_directories(m_saves);
    SetScanSaveDirForTest(CString::FromUtf8(m_saves.string()));
  }
  void TearDown() override {
    SetScanSaveDirForTest(CString());
    SetRecoverWriteFn(nullptr);
    SetSelectOpenFileHook(nullptr);
    SetPlainMessageBoxHook(m_oldPlain);
    AppRunTest::TearDown();
  }
  // A sparse disk image large enough to be paused while it is read, with a file on its volume.
  void MakeImage(const char* size) {
    g_scriptedImage = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, size);
    ASSERT_FALSE(volume.empty());
    const std::string notes = m_dir / "notes.txt";
    testsupport::WriteAll(notes, std::string(20000, 'n'));
    ASSERT_TRUE(testsupport::FatCopy(volume, {notes}, ""));
  }
  void ResumeAfterRewrite(const std::function<void()>& rewrite, const char* shot);
  fs::path m_saves;
  PlainMessageBoxHook m_oldPlain = nullptr;
};

std::vector<ScanSaveEntry> Listed() {
  std::vector<ScanSaveEntry> entries;
  GetScanSaveList(entries);
  return entries;
}

// The scan reads: paused once its bar shows at least `percent`.
ScriptStep PauseAtStep(int percent) {
  return {"the scan reads: paused part way",
          [percent] {
            if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
                !Panel().CanSaveProgress() || Panel().m_progress.GetPos() < percent)
              return false;
            EXPECT_TRUE(Panel().PauseJob());
            EXPECT_TRUE(Panel().m_btnSave.IsWindowEnabled());
            return true;
          },
          120000, false};
}

CString ExitQuestionText(const char16_t* key, const CString& saveTime) {
  return FormatText(GetLangText(key), SourceDisplayName(Panel().JobSource()).GetString(),
                    ScanSaveModeName(MODE_DEEP, VIDEOSCAN_NONE).GetString(), saveTime.GetString());
}

ScriptStep ClickTileStep(const char* name) {
  return {name,
          [] {
            CDevSelDlg& dev = DevPage();
            if (!dev.isVisible() || QApplication::activeModalWidget() || LiveThreadCount.load() != 0)
              return false;
            const CCtrlBase* tile = dev.m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN);
            if (!tile) return false;
            SaveShot(MainDlg(), "savedscan_device_page");
            const RECT r = tile->GetRect();
            QTimer::singleShot(0, &dev.m_wndDev, [&dev, r] { ClickCentre(&dev.m_wndDev, r); });
            return true;
          },
          60000, false};
}

CString TileText() {
  const CCtrlBase* tile = DevPage().m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN);
  return tile ? tile->GetText() : CString(u"(no tile)");
}

// The manager's only row chosen, then its button; a question that follows answered Yes.
ScriptStep ManagerStep(const char* name, bool remove) {
  return {name, [remove] {
            auto* dlg = OpenModal<CScanSaveDlg>(398);
            if (!dlg || dlg->m_list.GetItemCount() != 1) return false;
            dlg->m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
            WhenBoxOpens([remove](CMessageDlg* box) {
              // A delete cannot be undone: Enter keeps the save.
              EXPECT_EQ(box->SecondDefault(), remove);
              SaveShot(box, remove ? "savedscan_delete_question" : "savedscan_resume_question");
              ClickLater(&box->m_btnFirst);
            });
            ClickLater(remove ? &dlg->m_btnDelete : &dlg->m_btnLoad);
            return true;
          }};
}

// The scan resumed from the manager starts at once: held before it reads far (once it reads, what
// the save brought is all in place; on a slow machine that takes a while), the tile still naming
// the save it came from; saved again a second later, so the new save gets its own name.
ScriptStep ResumedStep(const DeepScanJob* const* before, const CString* from) {
  return {"resumed: held, saved again", [before, from] {
            if (!Page().isVisible() || Panel().Job().get() == *before ||
                MainDlg()->ScanStateWord().load() != SCAN_RUNNING || !Panel().CanSaveProgress() ||
                Panel().Job()->run.readCounts.blockReads.load() == 0)
              return false;
            EXPECT_TRUE(Panel().PauseJob());
            EXPECT_EQ(TileText(), *from);
            QTimer::singleShot(1100, &Panel().m_btnSave, [] { Panel().m_btnSave.click(); });
            return true;
          }};
}

ScriptStep BackToDevicePageStep() {
  return {"Back to the device page", [] {
            if (OpenBox() || QApplication::activeModalWidget() != nullptr) return false;
            ClickLater(&Page().m_btnBack);
            return true;
          }};
}

}  // namespace

// A scan saved, then the exit question, the list, a resume that replaces the save, and a delete:
// what each says follows the save.
TEST_F(SavedScanUi, TheQuestionListAndTileFollowTheSave) {
  MakeImage("4G");
  ASSERT_FALSE(HasFatalFailure());
  int shown = -1;         // the panel's figure when the scan was saved
  int counted = -1;       // the figure of the scan's own count then
  CString first, second;  // the save times
  const DeepScanJob* firstJob = nullptr;
  // Held to the end: a job freed could give a later one its address, and a later job would then
  // pass for the first.
  std::shared_ptr<DeepScanJob> firstJobHeld;
  UINT64 doneBefore = 0;  // the count when the scan went on
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      PauseAtStep(10),
      {"paused, the count settled: Save progress",
       [&] {
         // Paused, the blocks already read are still analysed: the count settles once the reader
         // waits and the consumer has had them all.
         if (!ReadRingParked(Panel().Job()->run)) return false;
         shown = Panel().m_progress.GetPos();
         const ScanRun& run = Panel().Job()->run;
         counted = ScanDonePercent(run.countDone.load(), run.countToScan.load());
         ClickLater(&Panel().m_btnSave);
         return true;
       }},
      {"saved: the list gives the panel's figure; Escape asks about exiting",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() == GetLangText(u"SaveScanOK")) return false;
         const std::vector<ScanSaveEntry> entries = Listed();
         EXPECT_EQ(entries.size(), 1u);
         if (entries.empty()) return true;
         first = ScanSaveText(entries[0].saveTime);
         // The panel's own figure for the scan's count; the bar may still show the count of just
         // before the pause, never more.
         EXPECT_EQ(ScanSaveText(entries[0].scanned), FormatText(u"%d%%", counted));
         EXPECT_LE(shown, counted);
         box->EndDialog(IDCANCEL);
         PressLater(Qt::Key_Escape);
         return true;
       }},
      {"the question says when it was saved, nothing lost: Cancel",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || !EnsureActiveWindow()) return false;
         EXPECT_EQ(box->Text(), ExitQuestionText(u"SureQuitScanSaved", first)) << box->Text().ToUtf8();
         SaveShot(box, "savedscan_exit_question_saved");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"Continue the scan",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         firstJobHeld = Panel().Job();
         firstJob = firstJobHeld.get();
         doneBefore = Panel().Job()->run.countDone.load();
         Panel().m_btnPause.click();
         return true;
       }},
      {"it scanned on: paused again, Escape",
       [&] {
         if (Panel().Job()->run.countDone.load() <= doneBefore) return false;
         EXPECT_TRUE(Panel().PauseJob());
         EXPECT_TRUE(EnsureActiveWindow());
         PressLater(Qt::Key_Escape);
         return true;
       }},
      {"the question says when it was saved and that the rest is lost: Cancel",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), ExitQuestionText(u"SureQuitScanSavedSince", first)) << box->Text().ToUtf8();
         EXPECT_EQ(box->m_btnExtra.GetWindowText(), GetLangText(u"SaveScanAndExit"));
         SaveShot(box, "savedscan_exit_question_since");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      BackToDevicePageStep(),
      ClickTileStep("device page: the saved-scan tile opens the list"),
      {"the list: its figure is the panel's; Resume it",
       [&] {
         auto* dlg = OpenModal<CScanSaveDlg>(398);
         if (!dlg || dlg->m_list.GetItemCount() != 1) return false;
         EXPECT_EQ(dlg->m_list.GetItemText(0, 2), FormatText(u"%d%%", counted));
         return ManagerStep("", false).act();
       }},
      // Resumed at once: held there, and saved again in the place of the first save.
      ResumedStep(&firstJob, &first),
      {"saved: one save listed, the second",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_TRUE(box->Text().Find(CString::FromUtf8(m_saves.string())) == 0 ||
                     box->Text().Find(CString::FromUtf8(m_saves.string())) > 0)
             << box->Text().ToUtf8();
         const std::vector<ScanSaveEntry> entries = Listed();
         EXPECT_EQ(entries.size(), 1u);
         if (!entries.empty()) second = ScanSaveText(entries[0].saveTime);
         EXPECT_NE(second, first);
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      BackToDevicePageStep(),
      {"device page: the tile no longer names the replaced save",
       [&] {
         if (!DevPage().isVisible() || LiveThreadCount.load() != 0 || QApplication::activeModalWidget() ||
             TileText() == first)
           return false;
         EXPECT_TRUE(TileText().IsEmpty()) << TileText().ToUtf8();
         SaveShot(MainDlg(), "savedscan_tile_after_replace");
         return true;
       }},
      ClickTileStep("the tile again"),
      ManagerStep("the list: Resume the second save", false),
      {"resumed from it: held, Back",
       [&] {
         if (!Page().isVisible() || Panel().Job().get() == firstJob ||
             MainDlg()->ScanStateWord().load() != SCAN_RUNNING)
           return false;
         EXPECT_TRUE(Panel().PauseJob());
         ClickLater(&Page().m_btnBack);
         return true;
       }},
      {"the tile names the second save: open the list again",
       [&] {
         if (!DevPage().isVisible() || LiveThreadCount.load() != 0 || QApplication::activeModalWidget() ||
             TileText() != second)
           return false;
         return ClickTileStep("").act();
       }},
      ManagerStep("the list: Delete", true),
      {"deleted and told: OK, then close the list",
       [] {
         CMessageDlg* box = OpenBox();
         auto* dlg = OpenModal<CScanSaveDlg>(398);
         if (!box || !dlg || box->Text() != GetLangText(u"DelOK")) return false;
         SaveShot(box, "savedscan_deleted_told");
         ClickLater(&box->m_btnSecond);
         QTimer::singleShot(50, &dlg->m_btnClose, [dlg] { dlg->m_btnClose.click(); });
         return true;
       }},
      {"the tile no longer names the deleted save",
       [&] {
         // The page takes the list again once the manager's loop has ended, just after it hides.
         if (QApplication::activeModalWidget() || !TileText().IsEmpty()) return false;
         EXPECT_TRUE(Listed().empty());
         return true;
       }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(g_plainBoxes.empty()) << g_plainBoxes.front().ToUtf8();
}

// Saved while it runs, the scan keeps what it had read: the list gives at least the figure the
// panel showed at the click, and the scan resumed from it starts at that figure, in its count and
// on the panel's bar.
TEST_F(SavedScanUi, ASaveWhileRunningIsResumedFromTheFigureItLists) {
  MakeImage("4G");
  ASSERT_FALSE(HasFatalFailure());
  int shown = -1, listed = -1;
  std::shared_ptr<DeepScanJob> savedJob;  // held: a later job must not take its address
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads: Save scan while it runs",
       [&] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             !Panel().CanSaveProgress() || Panel().m_progress.GetPos() < 10)
           return false;
         shown = Panel().m_progress.GetPos();
         savedJob = Panel().Job();
         ClickLater(&Panel().m_btnSave);
         return true;
       },
       120000, false},
      {"saved: the list holds at least the figure shown; pause, Back",
       [&] {
         CMessageDlg* box = OpenBox();
         const std::vector<ScanSaveEntry> entries = Listed();
         if (!box || entries.size() != 1) return false;
         listed = std::atoi(ScanSaveText(entries[0].scanned).ToUtf8().c_str());
         EXPECT_GE(listed, shown);
         box->EndDialog(IDCANCEL);
         QTimer::singleShot(0, &Panel(), [] {
           Panel().PauseJob();
           ClickLater(&Page().m_btnBack);
         });
         return true;
       }},
      ClickTileStep("device page: the saved-scan tile opens the list"),
      {"the list gives the saved figure: Resume it",
       [&] {
         auto* dlg = OpenModal<CScanSaveDlg>(398);
         if (!dlg || dlg->m_list.GetItemCount() != 1) return false;
         EXPECT_EQ(dlg->m_list.GetItemText(0, 2), FormatText(u"%d%%", listed));
         return ManagerStep("", false).act();
       }},
      {"resumed: its count starts at the listed figure, and the bar shows it",
       [&] {
         if (!Page().isVisible() || Panel().Job() == savedJob || !Panel().Job()) return false;
         const ScanRun& run = Panel().Job()->run;
         // The panel shows the scan's own count once the save is loaded ("Scanned: ...(MB)/...(MB)").
         if (run.countToScan.load() == 0 || Panel().m_txtSecond.GetText().Find(u"(MB)/") < 0) return false;
         EXPECT_EQ(int(ScanDonePercent(SectorsDoneAtStart.load(), run.countToScan.load())), listed);
         EXPECT_GE(Panel().m_progress.GetPos(), listed);
         SaveShot(MainDlg(), "savedscan_resumed_while_running_save");
         Panel().PauseJob();
         ClickLater(&Page().m_btnBack);
         return true;
       },
       120000, false},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(g_plainBoxes.empty()) << g_plainBoxes.front().ToUtf8();
}

namespace {

// The save's writes find the disk full.
ssize_t FullDisk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

}  // namespace

// A save that fails says why and into which folder: a full disk, and a file where the folder
// should be.
TEST_F(SavedScanUi, AFailedSaveSaysWhyAndWhere) {
  MakeImage("1G");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path blocked = m_dir / "blocked";
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      PauseAtStep(0),
      {"the disk of the save folder is full: Save progress",
       [] {
         SetRecoverWriteFn(&FullDisk);
         ClickLater(&Panel().m_btnSave);
         return true;
       }},
      {"told: full, and the folder",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         SetRecoverWriteFn(nullptr);
         EXPECT_EQ(box->Text(),
                   FormatText(GetLangText(u"SaveScanErrWhy"), CString::FromUtf8(m_saves.string()).GetString(),
                              GetLangText(u"SysErrNoSpace").GetString()))
             << box->Text().ToUtf8();
         EXPECT_TRUE(Listed().empty());
         SaveShot(box, "savedscan_save_failed_full");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"a file where the save folder should be: Save progress",
       [&] {
         if (OpenBox()) return false;
         testsupport::WriteAll(blocked, "not a folder");
         SetScanSaveDirForTest(CString::FromUtf8((blocked / "ScanSave").string()));
         ClickLater(&Panel().m_btnSave);
         return true;
       }},
      {"told: the folder and why",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), FormatText(GetLangText(u"SaveScanErrWhy"),
                                           CString::FromUtf8((blocked / "ScanSave").string()).GetString(),
                                           GetLangText(u"SysErrNotFolder").GetString()))
             << box->Text().ToUtf8();
         SaveShot(box, "savedscan_save_failed_not_folder");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"closed", [] { return !OpenBox(); }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// Save scan in the exit question of a scan that read to its end while the question was open: the
// scan's end waits for the answer, a failed save says why and where, and the scan stays paused on
// its panel, to be saved again.
TEST_F(SavedScanUi, ASaveFromTheExitQuestionThatFailsSaysWhyAndTheScanStaysSavable) {
  MakeImage("256M");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path blocked = m_dir / "blocked";
  testsupport::WriteAll(blocked, "not a folder");
  const CString blockedSaves = CString::FromUtf8((blocked / "ScanSave").string());
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      PauseAtStep(0),
      {"paused: the window's close",
       [] {
         if (!EnsureActiveWindow()) return false;
         PressLater(Qt::Key_Escape);
         return true;
       }},
      {"the exit question: the scan goes on meanwhile",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() != Panel().ExitQuestion()) return false;
         EXPECT_TRUE(Panel().ResumeJob());
         return true;
       }},
      {"the scan read to its end; the save folder is blocked: Save scan",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || Panel().Job()->run.readerFinished.load() == 0) return false;
         SetScanSaveDirForTest(blockedSaves);
         ClickLater(&box->m_btnExtra);
         return true;
       },
       180000, true},
      {"told where and why",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() == Panel().ExitQuestion()) return false;
         EXPECT_EQ(box->Text(), FormatText(GetLangText(u"SaveScanErrWhy"), blockedSaves.GetString(),
                                           GetLangText(u"SysErrNotFolder").GetString()))
             << box->Text().ToUtf8();
         SaveShot(box, "savedscan_exit_question_save_failed");
         SetScanSaveDirForTest(CString::FromUtf8(m_saves.string()));
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"the program and its scan stay: paused on its panel, Save progress",
       [] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         EXPECT_FALSE(MainDlg()->IsEnded());
         EXPECT_TRUE(Panel().isVisible());
         EXPECT_EQ(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
         EXPECT_TRUE(Panel().m_btnSave.isVisible());
         EXPECT_TRUE(Panel().m_btnSave.IsWindowEnabled());
         ClickLater(&Panel().m_btnSave);
         return true;
       }},
      {"saved",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), ScanSavedText()) << box->Text().ToUtf8();
         EXPECT_EQ(Listed().size(), 1u);
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"closed", [] { return !OpenBox(); }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// Scan with nothing chosen on the device page: the program's own box says so.
TEST_F(SavedScanUi, NothingChosenIsToldInTheSkinnedBox) {
  std::vector<ScriptStep> steps = {
      DeepRecoveryStartStep(),
      {"device page, nothing chosen: Scan",
       [] {
         CDevSelDlg& dev = DevPage();
         if (!dev.isVisible() || QApplication::activeModalWidget() ||
             !dev.m_wndDev.Root().FindByKind(DEV_ITEM_IMAGE))
           return false;
         EXPECT_EQ(dev.m_wndDev.Root().GetSelectedId(), 0);
         ClickLater(&dev.m_btnScan);
         return true;
       },
       60000, false},
      {"the skinned box asks for a drive",
       [] {
         EXPECT_TRUE(g_plainBoxes.empty()) << "a plain box: " << g_plainBoxes.front().ToUtf8();
         if (!g_plainBoxes.empty()) return true;
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"PleaseSelScanDev"));
         SaveShot(box, "savedscan_choose_drive");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"Scan with the empty saved-scan tile chosen",
       [] {
         CDevSelDlg& dev = DevPage();
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         dev.m_wndDev.Root().SelectOnly(dev.m_wndDev.Root().FindByKind(DEV_ITEM_SAVED_SCAN)->GetId());
         ClickLater(&dev.m_btnScan);
         return true;
       }},
      {"told in the skinned box too",
       [] {
         EXPECT_TRUE(g_plainBoxes.empty()) << "a plain box: " << g_plainBoxes.front().ToUtf8();
         if (!g_plainBoxes.empty()) return true;
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"PleaseSelSchedule"));
         SaveShot(box, "savedscan_choose_prompt");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      {"closed", [] { return !OpenBox(); }},
      CloseStep(),
  };
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// A scan of the 512 MiB image paused part way, the image rewritten (rewrite) and the scan resumed:
// the resume finds it lost for good before it reads on; the scan ends with what it found, and the
// message says so, with no Retry and no paused scan behind it.
void SavedScanUi::ResumeAfterRewrite(const std::function<void()>& rewrite, const char* shot) {
  UINT64 doneAtPause = 0;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  steps.push_back(PauseAtStep(5));
  // Paused, the blocks already read are still analysed: the count settles once the reader waits
  // and the consumer has had them all.
  steps.push_back({"paused, settled: the image rewritten; Continue",
                   [&] {
                     if (!ReadRingParked(Panel().Job()->run)) return false;
                     doneAtPause = Panel().Job()->run.countDone.load();
                     rewrite();
                     EXPECT_TRUE(Panel().ResumeJob());
                     return true;
                   },
                   60000, false});
  steps.push_back({"lost for good: said so, OK only, the scan no longer paused behind it",
                   [&] {
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     EXPECT_EQ(box->Text(), FormatText(GetLangText(u"LsImageFileChanged"),
                                                       CString::FromUtf8(g_scriptedImage).GetString()))
                         << box->Text().ToUtf8();
                     EXPECT_FALSE(box->m_btnFirst.isVisible()) << box->m_btnFirst.GetWindowText().ToUtf8();
                     EXPECT_LE(Panel().Job()->run.countDone.load(), doneAtPause)
                         << "nothing read after the resume";
                     EXPECT_NE(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
                     EXPECT_FALSE(Panel().isVisible() && Panel().m_btnSave.IsWindowEnabled());
                     SaveShot(box, shot);
                     SaveShot(MainDlg(), (std::string(shot) + "_page").c_str());
                     ClickLater(&box->m_btnSecond);
                     return true;
                   },
                   60000});
  steps.push_back({"close", [] {
                     if (OpenBox()) return false;
                     CloseEverything();
                     return true;
                   }});
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// Rewritten where no print looks and at its size (blocks not yet read): its time tells.
TEST_F(SavedScanUi, AnImageRewrittenWhilePausedIsLostForGoodAtTheResume) {
  MakeImage("512M");
  ASSERT_FALSE(HasFatalFailure());
  ResumeAfterRewrite(
      [] {
        std::fstream out(g_scriptedImage, std::ios::in | std::ios::out | std::ios::binary);
        const std::string other(64 << 20, 'X');
        out.seekp(std::streamoff(UINT64(384) << 20));
        out.write(other.data(), std::streamsize(other.size()));
      },
      "savedscan_image_lost_for_good");
}

// Another disk image copied over it in place, of the same size, its time put back: nothing but its
// content tells, and the content decides.
TEST_F(SavedScanUi, AnImageReplacedInPlaceWithItsSizeAndTimeKeptIsLostForGoodAtTheResume) {
  MakeImage("512M");
  ASSERT_FALSE(HasFatalFailure());
  // A whole FAT volume with a file of its own, no partition table.
  const std::string other = m_dir / "other.img", otherNotes = m_dir / "other.txt";
  ASSERT_TRUE(testsupport::MakeFatImage(other, "512M", "-F 32"));
  testsupport::WriteAll(otherNotes, std::string(30000, 'o'));
  ASSERT_TRUE(testsupport::FatCopy(other, {otherNotes}, ""));
  ResumeAfterRewrite(
      [&] {
        struct stat was {};
        ASSERT_EQ(::stat(g_scriptedImage.c_str(), &was), 0);
        ASSERT_TRUE(testsupport::RunTool({"cp", "--sparse=always", other, g_scriptedImage}));
        const timespec times[2] = {was.st_atim, was.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, g_scriptedImage.c_str(), times, 0), 0);
        struct stat now {};
        ASSERT_EQ(::stat(g_scriptedImage.c_str(), &now), 0);
        ASSERT_EQ(now.st_ino, was.st_ino) << "rewritten in place";
        ASSERT_EQ(now.st_size, was.st_size);
        ASSERT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
        ASSERT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
      },
      "savedscan_image_replaced_lost_for_good");
}

// A recovery refused before it wrote anything (the scanned image is gone): a typed folder it
// made goes again with the folders made above it; a folder that was there stays.
TEST_F(SavedScanUi, ARefusedRecoveryLeavesNoFolderItMade) {
  MakeImage("256M");
  ASSERT_FALSE(HasFatalFailure());
  const fs::path keep = m_dir / "keep", typed = keep / "new" / "deeper", there = m_dir / "there";
  fs::create_directories(keep);
  fs::create_directories(there);
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const auto refused = [](const char* name) {
    return ScriptStep{name, [] {
                        CMessageDlg* box = OpenBox();
                        if (!box) return false;
                        ClickLater(&box->m_btnSecond);
                        return true;
                      }};
  };
  const std::vector<ScriptStep> rest = {
      {"scan finished: the image goes away; every file checked, Recover",
       [&] {
         if (!ScanEndedOnResultPage()) return false;
         fs::rename(g_scriptedImage, g_scriptedImage + ".away");
         return CheckAllAndRecover();
       },
       180000, false},
      RecoveryOptionsStep("recovery options: the target folder, OK", typed, true),
      refused("refused: the image is gone; OK"),
      {"no folder it made is left; Recover into a folder that was there",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         EXPECT_FALSE(fs::exists(keep / "new")) << "left behind: " << (keep / "new");
         EXPECT_TRUE(fs::is_directory(keep));
         ClickLater(&Page().m_btnRecover);
         return true;
       }},
      RecoveryOptionsStep("recovery options: the target folder, OK", there, true),
      refused("refused again; OK"),
      {"the folder that was there stays, empty as it was",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         EXPECT_TRUE(fs::is_directory(there));
         EXPECT_TRUE(fs::is_empty(there));
         return true;
       }},
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// Change device from the saved-scan tile: a smaller disk and a device that cannot be opened are
// each told as the reason the save was not moved, nothing changed; back, the save moves and the
// list still gives the time it was saved, with one data file.
TEST_F(SavedScanUi, ChangeDeviceSaysWhyItDidNotMoveAndTheMovedSaveKeepsItsTime) {
  const std::string node = m_sys.Node("sda"), away = node + ".away", small = m_sys.Node("sdb");
  m_sys.Disk({"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block", "ATA", "Small", "8:16",
              testsupport::kLoopDiskSectors / 2});
  PartInfo disk = testsupport::LoopDiskAt(node);
  disk.caption = u"Card";
  const CString save = CString::FromUtf8((m_saves / "Save_20250606_060606.dat").string());
  testsupport::SaveWholeDiskScan(disk, save);
  ASSERT_FALSE(HasFatalFailure());
  const CString saved(testsupport::kLoopDiskSaveTime);
  const auto dataFiles = [this] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_saves))
      if (e.path().extension() == ".dat") names.push_back(e.path().filename());
    return names;
  };
  const auto changeDevice = [](const char* name) {
    return ScriptStep{name, [] {
                        auto* list = OpenModal<CScanSaveDlg>(398);
                        if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
                        list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED,
                                                  LVIS_SELECTED | LVIS_FOCUSED);
                        ClickLater(&list->m_btnFix);
                        return true;
                      }};
  };
  const auto chooseDisk = [](const char* name, const std::string& node) {
    return ScriptStep{name, [node] {
                        auto* fix = OpenModal<CFixSaveDataDlg>(415);
                        if (!fix || OpenBox()) return false;
                        for (int i = 0; i < fix->m_list.GetItemCount(); ++i)
                          if (fix->m_list.GetItemText(i, 2) == CString::FromUtf8(node))
                            fix->m_list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED,
                                                     LVIS_SELECTED | LVIS_FOCUSED);
                        WhenBoxOpens([fix](CMessageDlg* box) {
                          EXPECT_TRUE(fix->frameGeometry().contains(box->frameGeometry().center()))
                              << "the question opens over its dialog";
                          ClickLater(&box->m_btnFirst);
                        });
                        ClickLater(&fix->m_btnFix);
                        return true;
                      }};
  };
  const auto notMovedBecause = [](const CString& text, const CString& why) {
    const CString notMoved = GetLangText(u"FixScanSaveNotMoved");
    EXPECT_EQ(text.Left(notMoved.Find(u"%s")), notMoved.Left(notMoved.Find(u"%s"))) << text.ToUtf8();
    EXPECT_EQ(text.Right(why.GetLength()), why) << text.ToUtf8();
  };
  std::vector<ScriptStep> steps = {
      DeepRecoveryStartStep(),
      ClickTileStep("device page: the saved-scan tile"),
      changeDevice("Change device"),
      chooseDisk("the smaller disk, Change device, OK", small),
      {"told why: another size; nothing changed",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() == GetLangText(u"SureFixScanSave")) return false;
         notMovedBecause(box->Text(),
                         FormatText(GetLangText(u"FixWhyOtherSize").GetString(),
                                    GetSizeText(testsupport::kLoopDiskSectors / 2 * 512).GetString(),
                                    GetSizeText(testsupport::kLoopDiskSectors * 512).GetString()));
         EXPECT_EQ(dataFiles(), std::vector<std::string>{"Save_20250606_060606.dat"});
         SaveShot(box, "savedscan_change_device_other_size");
         ClickLater(&box->m_btnFirst);
         return true;
       }},
      {"saved scans: the disk goes away",
       [&] {
         if (!OpenModal<CScanSaveDlg>(398)) return false;
         fs::rename(node, away);
         return true;
       }},
      changeDevice("Change device"),
      chooseDisk("the disk, Change device, OK", node),
      {"told why: the disk could not be opened; nothing changed",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() == GetLangText(u"SureFixScanSave")) return false;
         notMovedBecause(box->Text(), GetLangText(u"FixWhyNotOpened"));
         EXPECT_EQ(dataFiles(), std::vector<std::string>{"Save_20250606_060606.dat"});
         SaveShot(box, "savedscan_change_device_why");
         fs::rename(away, node);
         ClickLater(&box->m_btnFirst);
         return true;
       }},
      changeDevice("the disk back: Change device"),
      chooseDisk("the disk, Change device, OK", node),
      {"moved",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box || box->Text() == GetLangText(u"SureFixScanSave")) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"FixScanSaveOK"));
         ClickLater(&box->m_btnFirst);
         return true;
       }},
      {"the list gives the time it was saved, one data file",
       [&] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox()) return false;
         EXPECT_EQ(list->m_list.GetItemCount(), 1);
         EXPECT_EQ(list->m_list.GetItemText(0, 0), saved);
         const std::vector<std::string> files = dataFiles();
         EXPECT_EQ(files.size(), 1u);
         EXPECT_FALSE(fs::exists(save.ToUtf8())) << "the file the move copied from is gone";
         SaveShot(list, "savedscan_moved_keeps_its_time");
         ClickLater(&list->m_btnClose);
         return true;
       }},
      CloseStep(),
  };
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// Change device with more devices than its list shows at once: it opens over the saved-scan
// list, and every start and size reads whole beside the list's scroll bar.
TEST_F(SavedScanUi, ChangeDeviceOpensOverTheListAndShowsEverySizeWhole) {
  PartInfo disk = testsupport::LoopDiskAt(m_sys.Node("sda"));
  testsupport::SaveWholeDiskScan(disk, CString::FromUtf8((m_saves / "Save_20250606_060606.dat").string()));
  ASSERT_FALSE(HasFatalFailure());
  // Sizes of every width a size is shown in, from hundreds of megabytes to terabytes.
  const UINT64 sectors[] = {UINT64(701) << 11, UINT64(999) << 11,  UINT64(1023) << 21, UINT64(931) << 21,
                            UINT64(3) << 31,   UINT64(1863) << 21, UINT64(15) << 21,   UINT64(477) << 21,
                            UINT64(7) << 31,   UINT64(119) << 21};
  for (int i = 0; i < 10; ++i) {
    const std::string name = std::string("sd") + char('c' + i);
    m_sys.Disk({name, "pci0000:00/0000:00:17.0/ata" + std::to_string(i + 3) + "/block", "ATA", "Disk " + name,
                "8:" + std::to_string(32 + 16 * i), sectors[i]});
  }
  std::vector<ScriptStep> steps = {
      DeepRecoveryStartStep(),
      ClickTileStep("device page: the saved-scan tile"),
      {"saved scans: Change device",
       [] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
         list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
         ClickLater(&list->m_btnFix);
         return true;
       }},
      {"Change device: over the list, every start and size whole",
       [] {
         auto* fix = OpenModal<CFixSaveDataDlg>(415);
         if (!fix || OpenBox()) return false;
         CSkinListCtrl& rows = fix->m_list;
         // The list is laid out once its scroll bar shows.
         if (!rows.verticalScrollBar()->isVisible()) return false;
         auto* list = OpenModal<CScanSaveDlg>(398);
         EXPECT_TRUE(list && list->frameGeometry().contains(fix->frameGeometry().center()))
             << "opens over the saved-scan list";
         if (list) {
           const QPoint off = fix->frameGeometry().center() - list->frameGeometry().center();
           EXPECT_LE(off.manhattanLength(), 2)
               << "centred over the list, off by " << off.x() << "," << off.y();
         }
         EXPECT_FALSE(rows.horizontalScrollBar()->isVisible()) << "the columns fit the list";
         EXPECT_GE(rows.GetItemCount(), 11);
         for (int row = 0; row < rows.GetItemCount(); ++row)
           for (int col : {3, 4}) {
             RECT r;
             if (!rows.GetSubItemRect(row, col, LVIR_LABEL, &r)) continue;
             EXPECT_LE(r.right, rows.viewport()->width())
                 << rows.GetItemText(row, col).ToUtf8() << " runs under the bar";
             EXPECT_TRUE(rows.CutTextAt(QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)).IsEmpty())
                 << rows.GetItemText(row, col).ToUtf8() << " is cut";
           }
         SaveShot(fix, "savedscan_change_device_many_devices");
         fix->EndDialog(IDCANCEL);
         return true;
       }},
      {"saved scans: closed",
       [] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
         list->EndDialog(IDCANCEL);
         return true;
       }},
      CloseOnceNoModalStep(),
  };
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// A whole scan of the disk the device page lists, saved and then cut inside its block map:
// Continue, Change device and the device page's Scan each tell the one text of a save that cannot
// be used, naming the save and the device, and start no scan; the save is kept. Told once, a Scan
// of the disk scans it afresh.
TEST_F(SavedScanUi, ADamagedSaveIsToldInOneTextByEveryRoadAndStartsNoScan) {
  const std::string node = m_sys.Node("sda");
  const fs::path save = m_saves / "Save_20250606_060606.dat";
  CString disk;  // the disk as the device page names it
  std::vector<uint8_t> cut;
  const auto saysUnusable = [&](const char* road, const char* shot) {
    CMessageDlg* box = OpenBox();
    if (!box || box->Text() == GetLangText(u"SureFixScanSave")) return false;
    EXPECT_EQ(box->Text(), FormatText(GetLangText(u"SavedScanUnchecked").GetString(),
                                      testsupport::kLoopDiskSaveTime, disk.GetString()))
        << road << ": " << box->Text().ToUtf8();
    EXPECT_FALSE(Panel().Job()) << road << ": a scan was started";
    EXPECT_EQ(LiveThreadCount.load(), 0) << road;
    EXPECT_TRUE(testsupport::ReadAll(save) == cut) << road << ": the save as it was";
    SaveShot(box, shot);
    ClickLater(&box->m_btnSecond);
    return true;
  };
  const std::vector<ScriptStep> steps = {
      DeepRecoveryStartStep(),
      {"device page: the disk's whole scan saved, then cut inside its block map",
       [&] {
         if (!DevPage().isVisible() || QApplication::activeModalWidget()) return false;
         for (const PartInfo& p : DevPage().GetSources()) {
           if (p.kind != PART_KIND_DISK || p.devicePath != CString::FromUtf8(node)) continue;
           disk = SourceDisplayName(p);
           testsupport::SaveWholeDiskScan(p, CString::FromUtf8(save.string()));
           // Listed as the program lists a scan of that disk.
           std::vector<ScanSaveEntry> entries;
           EXPECT_TRUE(ReadScanSaveIndex(entries) && entries.size() == 1);
           testsupport::PutEntryText(entries[0].deviceText, p.diskName);
           EXPECT_TRUE(WriteScanSaveIndex(entries));
           fs::resize_file(save, 414);
           cut = testsupport::ReadAll(save);
           return true;
         }
         return false;
       }},
      ClickTileStep("the saved-scan tile"),
      {"saved scans: Continue",
       [] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox()) return false;
         list->m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
         ClickLater(&list->m_btnLoad);
         return true;
       }},
      {"Continue: told", [&] { return saysUnusable("Continue", "savedscan_damaged_continue"); }},
      {"saved scans still open: Change device",
       [] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox()) return false;
         ClickLater(&list->m_btnFix);
         return true;
       }},
      {"the disk, Change device, OK",
       [&] {
         auto* fix = OpenModal<CFixSaveDataDlg>(415);
         if (!fix || OpenBox()) return false;
         for (int i = 0; i < fix->m_list.GetItemCount(); ++i)
           if (fix->m_list.GetItemText(i, 2) == CString::FromUtf8(node))
             fix->m_list.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
         WhenBoxOpens([](CMessageDlg* box) { ClickLater(&box->m_btnFirst); });
         ClickLater(&fix->m_btnFix);
         return true;
       }},
      {"Change device: told",
       [&] { return saysUnusable("Change device", "savedscan_damaged_change_device"); }},
      {"saved scans: closed",
       [] {
         auto* list = OpenModal<CScanSaveDlg>(398);
         if (!list || OpenBox() || OpenModal<CFixSaveDataDlg>(415)) return false;
         list->EndDialog(IDCANCEL);
         return true;
       }},
      StartDeepScanOfDisk(CString::FromUtf8(node))[1],
      {"the device page's Scan: told",
       [&] { return saysUnusable("device page", "savedscan_damaged_device_page"); }},
      {"still on the device page: the disk, Scan again",
       [&] {
         if (OpenBox() || QApplication::activeModalWidget()) return false;
         EXPECT_TRUE(DevPage().isVisible());
         EXPECT_FALSE(Panel().Job());
         return StartDeepScanOfDisk(CString::FromUtf8(node))[1].act();
       }},
      {"scanned afresh, nothing asked: pause",
       [] {
         if (!Page().isVisible() || !Panel().Job() || !Panel().Job()->run.blockMap.size) return false;
         Panel().PauseJob();
         return true;
       },
       60000, false},
      CloseOnceNoModalStep(),
  };
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// A scan of an image file to its end, the file enlarged at the same path; Back, Disk image, the
// same file: it opens again, as the file it is now, and is scanned. A file that cannot be opened is
// told why, by its path.
TEST_F(SavedScanUi, AnImageFileEnlargedAfterItsScanOpensAgain) {
  MakeImage("64M");
  ASSERT_FALSE(HasFatalFailure());
  const UINT64 enlarged = UINT64(72) << 20;
  const std::string gone = m_dir / "gone.img";
  const DeepScanJob* first = nullptr;
  std::shared_ptr<DeepScanJob> firstHeld;  // alive, so no later job takes its address
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const ScriptStep diskImage = steps[1];
  const auto backWhenScanned = [&](const char* name, const std::function<bool()>& scanned) {
    return ScriptStep{name,
                      [&, scanned] {
                        if (!ScanEndedOnResultPage() || QApplication::activeModalWidget() || !scanned())
                          return false;
                        firstHeld = Panel().Job();
                        first = firstHeld.get();
                        ClickLater(&Page().m_btnBack);
                        return true;
                      },
                      180000, false};
  };
  const std::vector<ScriptStep> rest = {
      backWhenScanned("scan finished: the image enlarged; Back",
                      [&] {
                        fs::resize_file(g_scriptedImage, enlarged);
                        return true;
                      }),
      diskImage,
      // A message box fails the step: the file must open, nothing else is said.
      backWhenScanned("opened as it is now and scanned whole; Back",
                      [&] {
                        if (Panel().Job().get() == first) return false;
                        EXPECT_EQ(Panel().Job()->source.deviceSectors, enlarged / 512);
                        SaveShot(MainDlg(), "savedscan_image_opened_again");
                        g_scriptedImage = gone;
                        return true;
                      }),
      diskImage,
      {"a file that is not there: told why, by its path",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(),
                   FormatText(GetLangText(u"OpenImageFailed").GetString(),
                              CString::FromUtf8(gone).GetString(), GetLangText(u"ImgWhyMissing").GetString()))
             << box->Text().ToUtf8();
         SaveShot(box, "savedscan_image_not_opened");
         ClickLater(&box->m_btnSecond);
         return true;
       }},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}
