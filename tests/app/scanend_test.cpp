// The end of a scan in the real program, and what follows it: a scan that read its whole range
// shows that range read, its dots still, when the save is offered, and the offer says what saving
// it gives; an image file gone after the scan is named as a file to put back when a recovery
// meets its absence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "ckctrl/explorerlist.h"
#include "core/progress.h"
#include "dialogs/fdrdlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/recoverfinishdlg.h"
#include "dialogs/saveparamdlg.h"
#include "scan/deviceimage.h"
#include "sources/devicesource.h"
#include "sources/filestore.h"
#include "support/files.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

using namespace apptest;

// A clock an hour on: the scan counts as one long enough to be worth saving.
int64_t AnHourOn() { return int64_t(time(nullptr)) + 3600; }

class ScanEnd : public AppRunTest {
 protected:
  void SetUp() override {
    for (const char* tool : {"sfdisk", "mformat", "mcopy", "ffmpeg"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    AppRunTest::SetUp();
    // Sparse, and more than the least the save offer needs read.
    g_scriptedImage = m_dir / "disk.img";
    const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "512M");
    ASSERT_FALSE(volume.empty());
    // A picture, which the scan finds and lists whatever it makes of the volume.
    const std::string photo = m_dir / "photo.jpg";
    ASSERT_TRUE(testsupport::RunTool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=size=320x240", "-frames:v", "1", photo}));
    ASSERT_TRUE(testsupport::FatCopy(volume, {photo}, ""));
  }
  void TearDown() override {
    SetProgressClock(nullptr, nullptr);
    SetSelectOpenFileHook(nullptr);
    AppRunTest::TearDown();
  }
};

CFdrexDlg& Page() { return MainDlg()->m_dlgResult; }
CScanProgressDlg& Panel() { return Page().Panel(); }

// The megabytes read and to read of the panel's line ("Scanned: 480(MB)/512(MB) ..."); -1 each
// when the line holds none.
std::pair<long, long> ScannedMb(const CString& line) {
  std::smatch m;
  const std::string text = line.ToUtf8();
  if (!std::regex_search(text, m, std::regex("([0-9]+)\\(MB\\)/([0-9]+)\\(MB\\)"))) return {-1, -1};
  return {std::stol(m[1]), std::stol(m[2])};
}

// The count of files found the panel's second line shows; -1 when it shows none.
long FilesFoundShown() {
  std::smatch m;
  const std::string text = Panel().m_txtSecond.GetText().ToUtf8();
  const std::string label = GetLangText(u"FindFileNum").ToUtf8();
  if (!std::regex_search(text, m, std::regex(label + ": ([0-9]+)"))) return -1;
  return std::stol(m[1]);
}

// What the user is told of the scripted image file gone or replaced: a file to put back, never a
// device to connect again.
CString ImageFileLostText() {
  EXPECT_NE(GetLangText(u"LsImageFileLost"), GetLangText(u"LsSourceLost"));
  return FormatText(GetLangText(u"LsImageFileLost"), CString::FromUtf8(g_scriptedImage).GetString());
}

// Every file the volume sources list, as "<source title>: <name>" (the title says existing or
// deleted files).
std::multiset<std::string> VolumeFiles() {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  std::multiset<std::string> files;
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    const PartInfo* part = store.SourceRecord(s);
    CString title;
    if (!part || part->fsCode == FS_FOUNDFILES || !store.GetSourceTitle(s, title)) continue;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part->NextIndex(); ++i)
      if (const FileInfo* f = store.GetFile(s, i); f && f->name && f->IsFile())
        files.insert(title.ToUtf8() + ": " + CString(f->name).ToUtf8());
  }
  return files;
}

// Until the scan has ended on the result page, each box it opens is noted in told, shown in a
// screenshot and closed; then atEnd (when given) runs. needsMessage: the end waits for a box too.
ScriptStep NoteEveryMessageStep(std::vector<std::string>& told, const char* shot, bool needsMessage,
                                std::function<void()> atEnd = nullptr) {
  return {
      "the scan ends, each message noted and closed",
      [&told, shot, needsMessage, atEnd] {
        if (CMessageDlg* box = OpenBox()) {
          told.push_back(box->Text().ToUtf8());
          SaveShot(box, shot);
          ClickLater(&box->m_btnSecond);
          return false;
        }
        if (!ScanEndedOnResultPage() || QApplication::activeModalWidget() || (needsMessage && told.empty()))
          return false;
        if (atEnd) atEnd();
        return true;
      },
      180000, true};
}

}  // namespace

TEST_F(ScanEnd, AWholeScanShowsItsRangeReadWhenTheSaveIsOffered) {
  ASSERT_FALSE(HasFatalFailure());
  SetProgressClock(&AnHourOn, nullptr);
  int frame = -1;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the save offer says what saving a whole scan gives",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text(), GetLangText(u"IfSaveWholeScan"));
         EXPECT_NE(GetLangText(u"IfSaveWholeScan"), GetLangText(u"IfSaveScanData"));
         frame = Panel().AnimationFrame();
         SaveShot(box, "scanend_save_offer");
         return true;
       },
       120000, true},
      {"meanwhile the panel shows the whole range read, its dots standing still",
       [&] {
         CMessageDlg* box = OpenBox();
         EXPECT_NE(box, nullptr) << "the offer closed by itself";
         if (!box) return true;
         const auto [done, total] = ScannedMb(Panel().m_txtSecond.GetText());
         if (total <= 0 || done != total) return false;
         EXPECT_EQ(Panel().m_progress.GetPos(), 100);
         EXPECT_EQ(Panel().m_txtFirst.GetText(), GetLangText(u"ScanRangeReadWhole"));
         EXPECT_EQ(Panel().AnimationFrame(), frame);
         EXPECT_FALSE(Panel().m_btnSave.IsWindowEnabled()) << "nothing is left to save progress of";
         SaveShot(MainDlg(), "scanend_panel_at_offer");
         ClickLater(&box->m_btnSecond);
         return true;
       },
       60000, true},
      {"the offer closed", [] { return !OpenBox(); }},
      ScanFinishedStep(),
      CloseStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

TEST_F(ScanEnd, AnImageFileGoneAfterTheScanIsNamedAsAFile) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string moved = g_scriptedImage + ".away";
  const fs::path target = m_dir / "target";
  fs::create_directories(target);
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"scan finished: the medium goes away; every file checked, Recover",
       [&] {
         if (!ScanEndedOnResultPage()) return false;
         fs::rename(g_scriptedImage, moved);
         return CheckAllAndRecover();
       },
       120000, false},
      {"recovery options: a target folder, OK",
       [&] {
         auto* opts = OpenModal<CSaveParamDlg>(175);
         if (!opts) return false;
         opts->m_edtFolder.SetWindowText(CString::FromUtf8(target.string()));
         ClickLater(&opts->m_btnOk);
         return true;
       },
       60000, false},
      {"the message names the image file and what to do",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text().ToUtf8(), ImageFileLostText().ToUtf8());
         SaveShot(box, "scanend_lost_image_file");
         ClickLater(&box->m_btnSecond);
         return true;
       },
       60000, true},
      {"close",
       [] {
         if (QApplication::activeModalWidget() || LiveThreadCount.load() != 0) return false;
         CloseEverything();
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// An image file cut while its scan is paused: the scan, resumed, names the image file to put back,
// never a device to reconnect.
TEST_F(ScanEnd, AnImageFileCutWhilePausedIsNamedAsAFile) {
  ASSERT_FALSE(HasFatalFailure());
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads: paused",
       [] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             !Panel().CanSaveProgress() || Panel().Job()->run.readCounts.blockReads.load() < 2)
           return false;
         EXPECT_TRUE(Panel().PauseJob());
         return true;
       },
       120000, false},
      {"paused: the image file cut to a tenth, Continue",
       [] {
         if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED) return false;
         fs::resize_file(g_scriptedImage, fs::file_size(g_scriptedImage) / 10);
         EXPECT_TRUE(Panel().ResumeJob());
         return true;
       },
       60000, false},
      {"the question names the image file; Cancel",
       [] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text().ToUtf8(), ImageFileLostText().ToUtf8());
         EXPECT_EQ(box->Text().Find(GetLangText(u"UsbNeedRetry")), -1);
         SaveShot(box, "scanend_image_cut_while_paused");
         ClickLater(&box->m_btnSecond);
         return true;
       },
       120000, true},
      // What still holds is said where the user looks.
      {"the panel says the source is lost",
       [] {
         if (QApplication::activeModalWidget() || OpenBox() ||
             Panel().m_txtFirst.GetText() != GetLangText(u"ScanSourceLostLine"))
           return false;
         SaveShot(MainDlg(), "scanend_source_lost_panel");
         return true;
       },
       120000, false},
      {"close",
       [] {
         if (QApplication::activeModalWidget()) return false;
         CloseEverything();
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// An image file cut while its scan is paused and its same bytes copied back (a new time), as the
// question asks: Retry reads on and the scan ends with its results, never told the file changed.
TEST_F(ScanEnd, AnImageCutWhilePausedAndPutBackWithANewTimeReadsOnAfterRetry) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string kept = m_dir / "kept.img";
  ASSERT_TRUE(testsupport::RunTool({"cp", "--sparse=always", g_scriptedImage, kept}));
  UINT64 doneAtRetry = 0;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads: paused",
       [] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             !Panel().CanSaveProgress() || Panel().Job()->run.readCounts.blockReads.load() < 2)
           return false;
         EXPECT_TRUE(Panel().PauseJob());
         return true;
       },
       120000, false},
      {"paused and the file printed whole: cut to a tenth, Continue",
       [] {
         if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED || !Panel().Job()->imagePrintedWhole.load())
           return false;
         fs::resize_file(g_scriptedImage, fs::file_size(g_scriptedImage) / 10);
         EXPECT_TRUE(Panel().ResumeJob());
         return true;
       },
       60000, false},
      {"asked to put it back: the same bytes copied back at a new time; Retry",
       [&] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text().ToUtf8(), ImageFileLostText().ToUtf8());
         struct stat was {};
         EXPECT_EQ(::stat(g_scriptedImage.c_str(), &was), 0);
         // The file system's clock may not have moved since the cut.
         const timespec later[2] = {{0, UTIME_OMIT}, {was.st_mtim.tv_sec + 5, 0}};
         EXPECT_TRUE(testsupport::RunTool({"cp", "--sparse=always", kept, g_scriptedImage}));
         EXPECT_EQ(::utimensat(AT_FDCWD, g_scriptedImage.c_str(), later, 0), 0);
         doneAtRetry = Panel().Job()->run.countDone.load();
         ClickLater(&box->m_btnFirst);
         return true;
       },
       120000, true},
      {"read on to the end: the results, no message",
       [&] {
         if (CMessageDlg* box = OpenBox()) {
           ADD_FAILURE() << box->Text().ToUtf8();
           ClickLater(&box->m_btnSecond);
           return true;
         }
         if (!ScanEndedOnResultPage()) return false;
         EXPECT_GT(Panel().Job()->run.countDone.load(), doneAtRetry) << "read on after Retry";
         EXPECT_EQ(ScanSourceLost.load(), 0);
         return true;
       },
       180000, false},
      {"close",
       [] {
         if (QApplication::activeModalWidget()) return false;
         CloseEverything();
         return true;
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// An image file rewritten while its scan is paused is lost for good at the resume: the results
// still hold every volume listed while scanning, its existing and its deleted files, and
// recovering them says the image file changed instead of writing anything.
TEST_F(ScanEnd, AnImageRewrittenWhilePausedKeepsItsVolumesAndRecoversNothing) {
  ASSERT_FALSE(HasFatalFailure());
  const std::string volume = g_scriptedImage + "@@1M";
  const fs::path note = m_dir / "note.txt", gone = m_dir / "gone.txt";
  WriteText(note, std::string(3000, 'n'));
  WriteText(gone, std::string(2000, 'g'));
  ASSERT_TRUE(testsupport::FatCopy(volume, {note, gone}, ""));
  ASSERT_TRUE(testsupport::FatDelete(volume, "gone.txt"));
  const fs::path target = m_dir / "target";
  fs::create_directories(target);
  // Read once the program has loaded its language.
  const auto changed = [] {
    return FormatText(GetLangText(u"LsImageFileChanged"), CString::FromUtf8(g_scriptedImage).GetString())
        .ToUtf8();
  };
  std::multiset<std::string> listed;
  std::vector<std::string> told;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan reads and lists the volume: paused",
       [&] {
         if (!Page().isVisible() || MainDlg()->ScanStateWord().load() != SCAN_RUNNING ||
             !Panel().CanSaveProgress() || Panel().Job()->run.readCounts.blockReads.load() < 2)
           return false;
         listed = VolumeFiles();
         // Listed whole: the deleted files come last.
         const std::string deleted = GetLangText(u"DelFile").ToUtf8();
         if (std::none_of(listed.begin(), listed.end(),
                          [&](const std::string& f) { return f.find(deleted) < f.find(": "); }))
           return false;
         EXPECT_TRUE(Panel().PauseJob());
         return true;
       },
       120000, false},
      {"paused, the blocks read all analysed: the image file rewritten past the volume's files, Continue",
       [last = ~UINT64(0), same = 0]() mutable {
         if (MainDlg()->ScanStateWord().load() != SCAN_PAUSED) return false;
         const UINT64 now = Panel().Job()->run.countDone.load();
         same = now == last ? same + 1 : 0;
         last = now;
         if (same < 30) return false;
         std::fstream out(g_scriptedImage, std::ios::in | std::ios::out | std::ios::binary);
         const std::string other(64 << 20, 'X');
         out.seekp(std::streamoff(UINT64(384) << 20));
         out.write(other.data(), std::streamsize(other.size()));
         out.close();
         EXPECT_TRUE(Panel().ResumeJob());
         return true;
       },
       60000, false},
      {"the scan ends, each message noted: every file checked, Recover",
       [&] {
         if (CMessageDlg* box = OpenBox()) {
           told.push_back(box->Text().ToUtf8());
           ClickLater(&box->m_btnSecond);
           return false;
         }
         if (!ScanEndedOnResultPage() || QApplication::activeModalWidget()) return false;
         EXPECT_EQ(VolumeFiles(), listed) << "the volumes listed while scanning are the results";
         SaveShot(MainDlg(), "scanend_rewritten_image_results");
         return CheckAllAndRecover();
       },
       180000, true},
      // Nothing can be read from it: told at once, no folder asked for.
      {"the message names the image file as changed",
       [changed] {
         EXPECT_EQ(OpenModal<CSaveParamDlg>(175), nullptr);
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         EXPECT_EQ(box->Text().ToUtf8(), changed());
         ClickLater(&box->m_btnSecond);
         return true;
       },
       60000, true},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  // The fixture holds what the results must keep: a volume's existing and deleted files.
  const std::string deleted = GetLangText(u"DelFile").ToUtf8();
  const auto named = [&](const char* name, bool inDeleted) {
    return std::count_if(listed.begin(), listed.end(), [&](const std::string& f) {
      return f.ends_with(name) && (f.find(deleted) < f.find(": ")) == inDeleted;
    });
  };
  EXPECT_EQ(named("photo.jpg", false), 1);
  EXPECT_EQ(named("note.txt", false), 1);
  EXPECT_EQ(named("one.txt", true), 1) << "the deleted file";
  EXPECT_NE(std::find(told.begin(), told.end(), changed()), told.end())
      << "the scan says the image file changed";
  for (const auto& entry : fs::recursive_directory_iterator(target))
    EXPECT_FALSE(entry.is_regular_file()) << entry.path() << " written from a lost image";
}

// Building the results after the reading cannot wait: while it runs Pause is not offered and does
// not pause, each of its steps keeps the count of files found the reading ended with, and the
// folder the list showed holds no row that names nothing (a cell without icon or name).
TEST_F(ScanEnd, BuildingTheResultsOffersNoPauseAndKeepsTheCounts) {
  ASSERT_FALSE(HasFatalFailure());
  long beforeBuilding = -1;
  std::vector<long> whileBuilding;
  bool shot = false, listedRows = false;
  int emptyRows = 0;
  // The path pane's list, once the main window is there.
  const auto list = []() -> CExplorerListCtrl& { return Page().Pane(0).m_list; };
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the reading ends and the results are being built",
       [&] {
         if (!Page().isVisible() || !Panel().Job()) return false;
         if (!Panel().Job()->buildingResults.load()) {
           if (FilesFoundShown() >= 0) beforeBuilding = FilesFoundShown();
           // The volume's root in the list, as a user opens it while the scan runs.
           if (list().GetItemCount() == 0 && TheFileStore().SourceCount() > FIRST_PART_SOURCE)
             list().ShowFolder(FIRST_PART_SOURCE, ROOT_FOLDER_INDEX);
           listedRows = list().GetItemCount() > 0;
           return false;
         }
         return true;
       },
       180000, false},
      {"meanwhile Pause does not pause, and the count stays",
       [&] {
         CScanProgressDlg& panel = Panel();
         if (panel.Job()->buildingResults.load() && panel.isVisible()) {
           EXPECT_FALSE(panel.PauseJob());
           panel.m_btnPause.click();
           EXPECT_NE(MainDlg()->ScanStateWord().load(), SCAN_PAUSED);
           if (whileBuilding.empty() || whileBuilding.back() != FilesFoundShown())
             whileBuilding.push_back(FilesFoundShown());
           // A row that names nothing is seen only with the store emptied, whose notice then
           // waits already: once it is taken, none may be left.
           const auto named = [&] {
             for (int row = 0; row < list().GetItemCount(); ++row)
               if (list().GetItemText(row, 0).IsEmpty()) return false;
             return true;
           };
           if (!named()) {
             QApplication::processEvents();
             if (!named()) ++emptyRows;
           }
           if (!shot && !panel.m_btnPause.IsWindowEnabled()) {
             SaveShot(MainDlg(), "scanend_building_no_pause");
             shot = true;
           }
           return false;
         }
         return ScanEndedOnResultPage();
       },
       180000, false},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  EXPECT_GT(beforeBuilding, 0);
  EXPECT_EQ(whileBuilding, std::vector<long>{beforeBuilding});
  EXPECT_TRUE(listedRows) << "the list showed no rows before the results were built";
  EXPECT_EQ(emptyRows, 0);
}

// "Files found" counts one thing in every step of a scan that lists its results while it runs:
// the files the tree lists, deleted ones too, with those the parsers listed for it. The steps of
// a parse that work through the files it listed count them found already, and neither the parse
// of the volumes at the start nor that of a lost volume met mid-scan takes the figure back.
TEST_F(ScanEnd, FilesFoundCountOneThingInEveryStep) {
  ASSERT_FALSE(HasFatalFailure());
  // Two volumes, the second lost from the partition table: its boot sector is met mid-scan.
  g_scriptedImage = m_dir / "two.img";
  const std::string image = g_scriptedImage;
  ASSERT_TRUE(testsupport::RunTool({"truncate", "-s", "512M", image}));
  ASSERT_TRUE(testsupport::Shell("printf '2048,200M,c\\n,,c\\n' | sfdisk -q '" + image + "'"));
  const std::string first = image + "@@1M", lost = image + "@@201M";
  for (const auto& [volume, folders] : {std::pair{first, 10}, std::pair{lost, 5}}) {
    ASSERT_TRUE(testsupport::RunTool({"mformat", "-F", "-i", volume, "::"}));
    // Folders of a thousand files each: many files, made in a moment.
    const fs::path files = m_dir / ("files" + std::to_string(folders));
    ASSERT_TRUE(
        testsupport::Shell("mkdir -p '" + files.string() + "' && cd '" + files.string() +
                           "' && for j in $(seq 1 " + std::to_string(folders) +
                           "); do mkdir d$j; for i in $(seq 1 1000); do echo $i > d$j/f$i; done; done"));
    for (int j = 1; j <= folders; ++j)
      ASSERT_TRUE(testsupport::RunTool(
          {"mcopy", "-s", "-i", volume, (files / ("d" + std::to_string(j))).string(), "::/"}));
  }
  // Most of the first volume's files deleted: more deleted files than others.
  for (int j = 1; j <= 8; ++j) ASSERT_TRUE(testsupport::FatDelete(first, "d" + std::to_string(j) + "/*"));
  ASSERT_TRUE(testsupport::Shell("sfdisk -q --delete '" + image + "' 2"));

  std::vector<long> figures;
  long listedAtTheEnd = -1;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"every figure the panel shows until the results are built",
       [&] {
         if (!Page().isVisible() || !Panel().Job()) return false;
         if (Panel().Job()->buildingResults.load() || MainDlg()->ScanStateWord().load() == SCAN_FINISHED) {
           // The line shown last: the panel may not have drawn its next line yet, or shows the
           // sorting of the results, which counts no files found.
           const long shown = FilesFoundShown();
           listedAtTheEnd = shown >= 0 ? shown : figures.empty() ? -1 : figures.back();
           return true;
         }
         const long shown = FilesFoundShown();
         if (shown >= 0 && (figures.empty() || figures.back() != shown)) figures.push_back(shown);
         // The language is the program's, loaded once it runs.
         const std::string parsing = GetLangText(u"WaitParseData").ToUtf8();
         const std::regex deletedCount(GetLangText(u"FindDelFile").ToUtf8() + ": ([0-9]+)");
         // "Deleted file 12 of 8000: ...": a step of a parse working through the files it listed.
         const std::regex throughListed(
             std::regex_replace(GetLangText(u"RelocationFileNum").ToUtf8(), std::regex("%u"), "([0-9]+)"));
         std::smatch m;
         const std::string line = Panel().m_txtSecond.GetText().ToUtf8();
         const std::string step = Panel().m_txtFirst.GetText().ToUtf8();
         if (step == parsing && std::regex_search(line, m, deletedCount))
           EXPECT_GE(shown, std::stol(m[1])) << line;
         if (std::regex_search(step, m, throughListed)) {
           EXPECT_GE(shown, std::stol(m[2])) << step;
           SaveShot(MainDlg(), "scanend_files_found_in_a_parse_step");
         }
         return false;
       },
       180000, false},
      {"the scan ended", [] { return ScanEndedOnResultPage(); }, 180000, false},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  ASSERT_FALSE(figures.empty());
  EXPECT_TRUE(std::is_sorted(figures.begin(), figures.end())) << ::testing::PrintToString(figures);
  // Both volumes' files, the deleted ones too, and nothing else: no volume where a copy of a boot
  // sector lies, and no file found by its signature.
  EXPECT_EQ(figures.back(), 15000);
  EXPECT_EQ(listedAtTheEnd, 15000);
}

// A device image whose list of unread sectors is missing: every sector of zeros in it reads as
// unreadable. What the user is told of the reads that failed, in the scan and in the recovery,
// never sends them to a USB cable or port, and a count of one is said in the singular.
TEST_F(ScanEnd, AnImageWithoutItsListIsNeverTreatedAsAFailingUsbDevice) {
  ASSERT_FALSE(HasFatalFailure());
  g_scriptedImage = m_dir / "nolist.img";
  const std::string volume = testsupport::MakePartitionedFatImage(g_scriptedImage, "64M");
  ASSERT_FALSE(volume.empty());
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) {
    const fs::path f = m_dir / ("note" + std::to_string(i) + ".txt");
    WriteText(f, std::string(5000 + 700 * i, char('a' + i)));
    files.push_back(f);
  }
  // A file with a sector of zeros: its recovery meets a read that fails.
  const fs::path holed = m_dir / "holed.bin";
  WriteText(holed, std::string(512, 'h') + std::string(512, '\0') + std::string(512, 'h'));
  files.push_back(holed);
  ASSERT_TRUE(testsupport::FatCopy(volume, files, ""));
  {
    // The trailer of an image that holds no data for one sector, without the list that says which.
    const UINT64 data = fs::file_size(g_scriptedImage);
    CloneProgress record{};
    record.kind = PROGRESS_CLONE;
    record.totalSectors = data / 512;
    record.okSectors = record.totalSectors - 1;
    record.failedSectors = 1;
    const int fd = open(g_scriptedImage.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(WriteCloneTrailer(fd, record, data, 0x5EEDull, {{100, 1}}));
    close(fd);
  }
  const fs::path target = m_dir / "target";
  fs::create_directories(target);
  std::vector<std::string> told;
  auto noteAndClose = [&told](CMessageDlg* box) {
    told.push_back(box->Text().ToUtf8());
    ClickLater(&box->m_btnSecond);
  };
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      {"the scan ends, each message noted; every file checked, Recover",
       [&] {
         if (CMessageDlg* box = OpenBox()) {
           noteAndClose(box);
           return false;
         }
         if (!ScanEndedOnResultPage() || QApplication::activeModalWidget()) return false;
         return CheckAllAndRecover();
       },
       180000, true},
      RecoveryOptionsStep("recovery options: a target folder, OK", target, true),
      {"the recovery ends, each message noted",
       [&] {
         if (CMessageDlg* box = OpenBox()) {
           noteAndClose(box);
           return false;
         }
         auto* fin = OpenModal<CSupportSoftDlg>(254);
         if (!fin) return false;
         told.push_back(fin->m_txtSummary.GetText().ToUtf8());
         ClickLater(&fin->m_btnClose);
         return true;
       },
       180000, true},
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  const std::string usb = GetLangText(u"MaybeUsbPoorContact").ToUtf8();
  const std::regex pluralOfOne("(^|[^0-9.,])1 (sectors|volumes|read errors|folder sectors|file records)\\b");
  // What follows the count in either form: the sectors the image may lack "were read as zeros",
  // and "while recovering files".
  const CString scanMany = GetLangText(u"ScanSectorsMayLack"),
                recoverMany = GetLangText(u"RecoverEncountErr");
  const std::string scanRead = scanMany.Mid(scanMany.Find(u"(%s)") + 4, 20).ToUtf8(),
                    recoverRead = recoverMany.Right(20).ToUtf8();
  bool scanTold = false, recoveryTold = false;
  for (const std::string& text : told) {
    SCOPED_TRACE(text);
    EXPECT_EQ(text.find(usb), std::string::npos);
    EXPECT_FALSE(std::regex_search(text, pluralOfOne));
    scanTold |= text.find(scanRead) != std::string::npos;
    recoveryTold |= text.find(recoverRead) != std::string::npos;
  }
  EXPECT_TRUE(scanTold) << "the scan did not tell of the sectors the image may lack";
  EXPECT_TRUE(recoveryTold) << "the recovery did not tell of its read errors";
}

// A medium every read of which fails, scanned in the real program: the scan says that nothing could
// be read from it, never that its sectors were scanned as zeros as if it had been read.
TEST_F(ScanEnd, ASourceNothingOfWhichReadsIsToldAsSuch) {
  ASSERT_FALSE(HasFatalFailure());
  // The file the device page is shown; every read of it goes to a medium whose sectors all fail.
  g_scriptedImage = m_dir / "dead.img";
  constexpr uint64_t kSectors = 2 * 16384;
  WriteText(g_scriptedImage, std::string(kSectors * 512, '\0'));
  auto dead = std::make_shared<MemoryDevice>(std::vector<uint8_t>(kSectors * 512, 0), "dead");
  for (uint64_t s = 0; s < kSectors; ++s) dead->FailSector(s);
  RegisterMemoryDevice(g_scriptedImage, dead);
  std::vector<std::string> told;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      NoteEveryMessageStep(told, "scan_read_nothing", true),
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  RegisterMemoryDevice(g_scriptedImage, nullptr);
  EXPECT_TRUE(script.Finished());
  const CString nothing = GetLangText(u"ScanReadNothing"), asZeros = GetLangText(u"ScanSectorsUnreadable");
  const std::string before = nothing.Left(nothing.Find(u"%s")).ToUtf8(),
                    zeros = asZeros.Mid(asZeros.Find(u";")).ToUtf8();
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const std::string& t) {
    return t.starts_with(before);
  })) << (told.empty() ? "nothing told" : told.front());
  for (const std::string& text : told) EXPECT_EQ(text.find(zeros), std::string::npos) << text;
}

// A FAT32 volume whose boot sectors say it keeps a root of one entry, scanned in the real program:
// the end of the scan says its boot sector does not match the disk and names the volume, and its
// picture is listed in it.
TEST_F(ScanEnd, ABootSectorTheDiskContradictsIsToldAtTheEnd) {
  ASSERT_FALSE(HasFatalFailure());
  {
    std::fstream image(g_scriptedImage, std::ios::in | std::ios::out | std::ios::binary);
    for (const std::streamoff boot : {2048 * 512, (2048 + 6) * 512}) {
      image.seekp(boot + 17);
      image.put(1).put(0);
    }
    ASSERT_TRUE(image.good());
  }
  std::vector<std::string> told;
  std::multiset<std::string> files;
  std::vector<ScriptStep> steps = StartDeepScanOfImage(&AnswerScriptedImage);
  const std::vector<ScriptStep> rest = {
      NoteEveryMessageStep(told, "scan_boot_sector_corrected", false, [&files] { files = VolumeFiles(); }),
      CloseOnceNoModalStep(),
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  Script script(steps);
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  const CString one = GetLangText(u"LayoutCorrectedOne");
  const std::string before = FormatText(one.Left(one.Find(u"%s")).GetString(), 1u).ToUtf8();
  ASSERT_FALSE(before.empty());
  const auto corrected =
      std::find_if(told.begin(), told.end(), [&](const std::string& t) { return t.starts_with(before); });
  ASSERT_NE(corrected, told.end()) << (told.empty() ? "nothing told" : told.front());
  EXPECT_NE(corrected->find("FAT32"), std::string::npos) << *corrected;
  EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const std::string& f) {
    return f.ends_with(": photo.jpg") || f.ends_with(": PHOTO.JPG");
  })) << files.size();
}
