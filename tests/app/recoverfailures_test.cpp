// The end of a recovery that could not write everything, in the real program on an offscreen
// screen: the target fills up (the writer's file layer fails as a full disk does), and the
// finished dialog says how many files were not written, why, and where their list is; a
// recovery that writes nothing ends in an error box, not in "Recovery finished!"; one whose
// target does not confirm storing what it took says the files are there but not confirmed; one
// whose target refuses the sources' folders says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "core/config.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "platform/shell.h"
#include "scan/recoverjob.h"
#include "sources/filestore.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// A target with room for a byte budget: every write past it fails with ENOSPC.
std::atomic<size_t> g_budget{0}, g_accepted{0};
// Refuses a write before counting it, so a refused write leaves g_accepted unchanged, and a total
// equal to the budget is still accepted. With the first step's budget of 7000 bytes, writes
// totalling 6000 go through; one that would bring the total to 9000 fails with ENOSPC. The 1000
// spare bytes hold less than another 3000.
ssize_t WriteUntilFull(int fd, const void* data, size_t count) {
  if (g_accepted.load() + count > g_budget.load()) {
    errno = ENOSPC;
    return -1;
  }
  // Only accepted bytes are counted, and they are counted before the real write is made.
  g_accepted += count;
  return write(fd, data, count);
}
// Fails every flush with EIO, whatever descriptor it is given, so no recovery run under it can
// confirm what it stored.
int FailingFlush(int) {
  errno = EIO;
  return -1;
}

// The budgets and the expected counts below come from these two: six files of 3000 bytes each,
// 18000 bytes in all.
constexpr int kFiles = 6;
constexpr size_t kFileBytes = 3000;

// Builds a 40M FAT32 image holding six distinct text files for every test. Each test installs its
// own write or flush hooks; TearDown clears them.
class RecoverFailuresApp : public AppRunTest {
 protected:
  void SetUp() override {
    // Skips before AppRunTest::SetUp when a tool is missing, so nothing is set up for a test that
    // cannot run.
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    g_scriptedImage = m_dir / "fat.img";
    // Passes mkfs.fat's options for FAT32 with one sector per cluster.
    ASSERT_TRUE(testsupport::MakeFatImage(g_scriptedImage, "40M", "-F 32 -s 1"));
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path f = m_dir / ("note" + std::to_string(i) + ".txt");
      std::string text;
      // Puts a newline at every 64th byte (k % 64 == 63). Other bytes are letters picked by (k * 7
      // + i) % 26, so the files differ: byte 1 is 'h' in file 0 and 'i' in file 1.
      for (size_t k = 0; k < kFileBytes; ++k) text += char(k % 64 == 63 ? '\n' : 'a' + (k * 7 + i) % 26);
      WriteText(f, text);
      files.push_back(f);
    }
    ASSERT_TRUE(testsupport::FatCopy(g_scriptedImage, files, ""));
  }
  // The hooks are set through process-wide setters; clearing them here keeps a failed test from
  // leaving a full or unflushable target for the next test.
  void TearDown() override {
    SetRecoverWriteFn(nullptr);
    SetRecoverFlushFn(nullptr);
    AppRunTest::TearDown();
  }
  // A target folder for one recovery: the options dialog gets it, then OK.
  static ScriptStep OptionsStep(const fs::path& target) {
    // Returns false until the options dialog is open, so the script tries again. The folder is
    // created before its path is typed, so it exists when OK is clicked.
    return {"options: the target, OK",
            [target] {
              auto* opts = OpenModal<CSaveParamDlg>(175);
              if (!opts) return false;
              fs::create_directories(target);
              opts->m_edtFolder.SetWindowText(CString::FromUtf8(target.string()));
              ClickLater(&opts->m_btnOk);
              return true;
            },
            60000, false};
  }
  // Waits until no modal box is open and no worker thread is live. It then runs arm just before
  // clicking Recover, so the budget and hooks it sets apply to this recovery only.
  static ScriptStep RecoverAgainStep(const char* name, std::function<void()> arm) {
    return {name,
            [arm] {
              if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
              arm();
              ClickLater(&MainDlg()->m_dlgResult.m_btnRecover);
              return true;
            },
            60000, true};  // the last box may still be closing
  }
};

CString Text(const char16_t* key) { return GetLangText(key); }

}  // namespace

// Four recoveries of the same checked files run one after another, each into its own folder and
// each with its own failing layer: a target with room for two files, a full target, a failing
// flush, and refused folder names.
TEST_F(RecoverFailuresApp, TheEndOfARecoverySaysWhatWasNotWrittenAndWhy) {
  const fs::path full = m_dir / "full", none = m_dir / "none", unflushed = m_dir / "unflushed",
                 refused = m_dir / "refused";
  // Filled by the first step and read by later ones; the lambdas capture it by reference, so they
  // see the count taken after the files were checked.
  DWORD checked = 0;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  steps.push_back({"scan finished: check all, Recover into a target with room for two files",
                   [&] {
                     // Until the scan has finished, every worker has ended and the results layout
                     // shows, nothing is checked or armed.
                     if (MainDlg()->ScanStateWord().load() != SCAN_FINISHED || LiveThreadCount.load() != 0 ||
                         MainDlg()->m_dlgResult.GetLayout() != RESULT_LAYOUT_RESULTS)
                       return false;
                     g_budget = 2 * kFileBytes + 1000;
                     // Starts the count at zero, so the budget covers this recovery alone.
                     g_accepted = 0;
                     SetRecoverWriteFn(&WriteUntilFull);
                     if (!CheckAllAndRecover()) return false;
                     checked = DWORD(MainDlg()->m_dlgResult.GetCheckedCount());
                     return true;
                   },
                   180000, false});
  steps.push_back(OptionsStep(full));
  steps.push_back({"finished: how many were not written, why, and where their list is",
                   [&] {
                     auto* fin = OpenModal<CSupportSoftDlg>(254);
                     if (!fin) return false;
                     EXPECT_EQ(checked, DWORD(kFiles));
                     const CString summary = fin->m_txtSummary.GetText();
                     // Six checked files, two written: four not written.
                     const DWORD failed = checked - 2;
                     // Find returning 0 requires the summary to begin with the total line: two
                     // files and the size text of 6000 bytes.
                     EXPECT_EQ(summary.Find(FormatText(Text(u"RecoverTotalInfo").GetString(), 2u,
                                                       GetSizeText(2 * kFileBytes).GetString())),
                               0)
                         << summary.ToUtf8();
                     EXPECT_NE(summary.Find(FormatText(Text(u"LsNotWrittenFiles").GetString(), failed,
                                                       Text(u"LsFailTargetFull").GetString())),
                               -1)
                         << summary.ToUtf8();
                     // Their list, beside the files, one line each.
                     CString saveDir;
                     // The files and their failure list go to the folder GetSaveDir gives for the
                     // target, not to the target path as typed.
                     EXPECT_TRUE(GetSaveDir(CString::FromUtf8(full.string()), saveDir));
                     const fs::path list =
                         fs::path(saveDir.ToUtf8()) / SafeNameComponent(Text(u"LsFailListName"));
                     EXPECT_NE(summary.Find(CString::FromUtf8(list.string())), -1) << summary.ToUtf8();
                     std::ifstream in(list);
                     DWORD lines = 0;
                     for (std::string line; std::getline(in, line);) {
                       // Each line must begin with the target-full reason followed by a tab.
                       EXPECT_EQ(line.rfind(Text(u"LsFailTargetFull").ToUtf8() + "\t", 0), 0u) << line;
                       ++lines;
                     }
                     EXPECT_EQ(lines, failed);
                     // The summary's lines all show, above the buttons: more room than the one line it had.
                     const RECT label = fin->Layout().summary;
                     // The summary label must be more than twice as tall as the summary area that
                     // ComputeFinishLayout gives for zero arguments and an empty list.
                     EXPECT_GT(label.bottom - label.top, 2 * ComputeFinishLayout(0, 0, {}).summary.bottom -
                                                             2 * ComputeFinishLayout(0, 0, {}).summary.top);
                     // The label must end at or above the top of the folder button, so the label
                     // and the button do not overlap.
                     EXPECT_LE(label.bottom, fin->Layout().folderButton.top);
                     SaveShot(fin, "recover_failures_finished");
                     ClickLater(&fin->m_btnClose);
                     return true;
                   },
                   60000, false});
  steps.push_back(RecoverAgainStep("Recover again into a full target", [] {
    // g_accepted still holds the earlier total; with a budget of 0, any write of one byte or more
    // is refused either way.
    g_budget = 0;
    SetRecoverWriteFn(&WriteUntilFull);
  }));
  steps.push_back(OptionsStep(none));
  steps.push_back({"nothing written: an error, not a finished recovery", [&] {
                     // If the finished dialog appears, the step records a failure and still
                     // returns true, so the script goes on instead of waiting for a box that never
                     // comes.
                     if (OpenModal<CSupportSoftDlg>(254)) {
                       ADD_FAILURE() << "the finished dialog after a recovery that wrote nothing";
                       return true;
                     }
                     CMessageDlg* box = OpenBox();
                     if (!box) return false;
                     // The box must open with the nothing-recovered text and name all checked
                     // files as not written, giving the target-full reason.
                     EXPECT_EQ(box->Text().Find(Text(u"LsNothingRecovered")), 0) << box->Text().ToUtf8();
                     EXPECT_NE(box->Text().Find(FormatText(Text(u"LsNotWrittenFiles").GetString(), checked,
                                                           Text(u"LsFailTargetFull").GetString())),
                               -1)
                         << box->Text().ToUtf8();
                     SaveShot(box, "recover_failures_nothing_written");
                     ClickLater(&box->m_btnSecond);
                     return true;
                   }});
  steps.push_back(RecoverAgainStep("Recover again into a target that fails to store the files", [] {
    // Writes go through unhooked again; only the flush fails.
    SetRecoverWriteFn(nullptr);
    SetRecoverFlushFn(&FailingFlush);
  }));
  steps.push_back(OptionsStep(unflushed));
  steps.push_back({"a failed flush: the files stay, told as written but not confirmed",
                   [&] {
                     auto* fin = OpenModal<CSupportSoftDlg>(254);
                     if (!fin) return false;
                     const CString summary = fin->m_txtSummary.GetText();
                     // Written, not "0 files recovered": the files and their bytes are counted.
                     EXPECT_EQ(summary.Find(FormatText(Text(u"RecoverTotalWritten").GetString(), checked,
                                                       GetSizeText(checked * kFileBytes).GetString())),
                               0)
                         << summary.ToUtf8();
                     // All checked files, six here, are told as unconfirmed.
                     EXPECT_NE(summary.Find(FormatText(Text(u"LsUnconfirmedFiles").GetString(), checked)), -1)
                         << summary.ToUtf8();
                     EXPECT_EQ(summary.Find(Text(u"LsNothingRecovered")), -1) << summary.ToUtf8();
                     CString saveDir;
                     EXPECT_TRUE(GetSaveDir(CString::FromUtf8(unflushed.string()), saveDir));
                     const fs::path list =
                         fs::path(saveDir.ToUtf8()) / SafeNameComponent(Text(u"LsFailListName"));
                     EXPECT_NE(summary.Find(CString::FromUtf8(list.string())), -1) << summary.ToUtf8();
                     DWORD files = 0;
                     // The bool adds 0 or 1, so only regular files of exactly 3000 bytes are
                     // counted, with the failure list left out.
                     for (const auto& e : fs::recursive_directory_iterator(unflushed))
                       files += e.is_regular_file() && e.path() != list && e.file_size() == kFileBytes;
                     EXPECT_EQ(files, checked) << "the files written are where they were written";
                     SaveShot(fin, "recover_failures_unconfirmed");
                     ClickLater(&fin->m_btnClose);
                     return true;
                   },
                   60000, false});
  // Every name the sources' folders could take is held by a file.
  DWORD blocked = 0;
  steps.push_back(RecoverAgainStep("Recover again into a target that refuses the sources' folders", [&] {
    // The flush hook is cleared, so name refusal is the only failure left in this round.
    SetRecoverFlushFn(nullptr);
    fs::create_directories(refused);
    CString saveDir;
    EXPECT_TRUE(GetSaveDir(CString::FromUtf8(refused.string()), saveDir));
    std::vector<DWORD> sources;
    TheFileStore().GetCheckedSources(sources);
    // Sources without checked root children, or without a title, are skipped and not counted. Each
    // other source gets a file at its safe name and at every numbered name from 1 to
    // SAVE_NAME_NUMBER_MAX, so no folder name is left for it.
    for (DWORD s : sources) {
      CString title;
      std::vector<DWORD> children;
      TheFileStore().GetCheckedRootChildren(s, children);
      if (children.empty() || !TheFileStore().GetSourceTitle(s, title)) continue;
      const std::string name = SafeNameComponent(title);
      const fs::path dir(saveDir.ToUtf8());
      std::ofstream(dir / name) << "x";
      for (DWORD n = 1; n <= SAVE_NAME_NUMBER_MAX; ++n)
        std::ofstream(dir / NumberedFolderName(name, n)) << "x";
      ++blocked;
    }
  }));
  steps.push_back(OptionsStep(refused));
  steps.push_back(
      {"the refused folders are told, their files left out", [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         const CString text = box->Text();
         // GetLangTextForCount picks the singular key or the plural key by blocked, and the count
         // and the refusal reason are filled into that text.
         EXPECT_NE(
             text.Find(FormatText(
                 GetLangTextForCount(blocked, u"LsNotWrittenFolderOne", u"LsNotWrittenFolders").GetString(),
                 blocked, Text(u"LsFailNameRefused").GetString())),
             -1)
             << text.ToUtf8();
         // With one blocked folder, the plural form must not appear with a count of one.
         EXPECT_EQ(text.Find(u"1 folders"), -1) << text.ToUtf8();
         // The files of the refused folders, all checked files here, are told as left out.
         EXPECT_NE(text.Find(FormatText(Text(u"LsLeftOutFiles").GetString(), checked)), -1) << text.ToUtf8();
         SaveShot(box, "recover_failures_folder_refused");
         ClickLater(&box->m_btnSecond);
         return true;
       }});
  steps.push_back(CloseOnceNoModalStep());
  Script script(steps);
  // The script's steps run inside the application's run; Finished then tells whether every step
  // was reached.
  TheApp().InitInstance();
  SetSelectOpenFileHook(nullptr);
  EXPECT_TRUE(script.Finished());
}
