// Open and recovery jobs driven headless: the progress record and state word, no dialogs.
#include "scan/recoverjob.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core/cfgfixture.h"
#include "core/config.h"
#include "core/pathtext.h"
#include "parsefilesystem/runlist.h"
#include "platform/msgdlg.h"
#include "sources/device.h"
#include "sources/devicesource.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::vector<std::string>> g_opened;
BOOL RecordViewer(const std::vector<std::string>& argv) {
  g_opened.push_back(argv);
  return TRUE;
}

class RecoverJobs : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryDevice> medium;
  testsupport::TempDir folder{"recjob"};
  fs::path target = folder.path();
  DWORD source = 0;

  void SetUp() override {
    storetest::LoadConfig();
    std::vector<uint8_t> bytes(4000 * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 31 + i / 512);
    medium = std::make_shared<MemoryDevice>(bytes, "job");
    RegisterMemoryDevice("mem:job", medium);
    PartInfo scan;
    scan.devicePath = u"mem:job";
    scan.sectorCount = 4000;
    testsupport::UseJobSource(scan);
    TheFileStore().Reset(nullptr, FALSE);
    PartInfo p;
    p.fsCode = FS_FOUNDFILES;
    p.devicePath = u"mem:job";
    p.label = u"../Vol:1/x";
    p.AddStandardFolders();
    storetest::Add(p, 10, 5, KIND_FOLDER, u"docs");
    storetest::Add(p, 11, 10, KIND_FILE, u"a.txt", 700, 0, 0, 10);
    storetest::Add(p, 12, 10, KIND_FILE, u"b.txt", 300, 0, 0, 20);
    storetest::Add(p, 13, 5, KIND_FILE, u"run.sh", 100, 0, 0, 30);
    p.LinkFolders(FALSE);
    source = TheFileStore().AddPartSource(nullptr, p, FALSE) - 1;
    g_opened.clear();
    SetOpenViewerFn(&RecordViewer);
  }
  void TearDown() override {
    SetOpenViewerFn(nullptr);
    RegisterMemoryDevice("mem:job", nullptr);
    TheFileStore().Reset(nullptr, FALSE);
  }
  DWORD Find(const char16_t* name) {
    for (DWORD i = 6; i < 40; ++i)
      if (const FileInfo* f = TheFileStore().GetFile(source, i); f && std::u16string(f->name) == name)
        return i;
    return 0;
  }
};

TEST_F(RecoverJobs, RecoverCheckedWritesUnderASafeCaptionFolder) {
  ASSERT_TRUE(TheFileStore().ToggleCheck(nullptr, source, Find(u"a.txt")));
  ASSERT_TRUE(TheFileStore().ToggleCheck(nullptr, source, Find(u"run.sh")));
  RecoverJob job;
  job.targetFolder = CString::FromUtf8(target.string());
  ASSERT_TRUE(RunJobUnderProgress(&SaveAllToDirThread, job, nullptr));
  EXPECT_EQ(job.filesWritten, 2u);
  EXPECT_EQ(RecoverTotals.lastFiles, 2u);
  EXPECT_EQ(RecoverTotals.lastBytes, 800u);
  // One folder for the source, whatever its caption holds, with only the checked files.
  std::vector<fs::path> top(fs::directory_iterator(target), {});
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].filename().string().find('/'), std::string::npos);
  EXPECT_TRUE(fs::exists(top[0] / "docs/a.txt"));
  EXPECT_FALSE(fs::exists(top[0] / "docs/b.txt"));
  EXPECT_EQ(fs::file_size(top[0] / "run.sh"), 100u);
}

TEST_F(RecoverJobs, FileKnownByNameOnlyIsReportedFailed) {
  PartInfo p;
  p.fsCode = FS_NTFS;
  p.devicePath = u"mem:job";
  p.AddStandardFolders();
  // Known by name only (a journal record): no data, whatever its size says.
  storetest::Add(p, 14, 5, DWORD(KIND_DELETED_FILE) | DWORD(FILE_NO_DATA), u"named.jpg", 0);
  storetest::Add(p, 15, 5, KIND_FILE, u"empty.txt", 0);
  p.LinkFolders(FALSE);
  source = TheFileStore().AddPartSource(nullptr, p, FALSE) - 1;
  ASSERT_TRUE(TheFileStore().ToggleCheck(nullptr, source, Find(u"named.jpg")));
  ASSERT_TRUE(TheFileStore().ToggleCheck(nullptr, source, Find(u"empty.txt")));
  RecoverJob job;
  job.targetFolder = CString::FromUtf8(target.string());
  RunJobUnderProgress(&SaveAllToDirThread, job, nullptr);
  EXPECT_EQ(job.filesWritten, 1u);
  EXPECT_EQ(job.filesFailed, 1u) << "an empty copy is not a recovered file";
}

// A file with nothing to read, known by name only or with its data outside its volume, is told
// failed once and never written: no copy is made, not even one removed again.
TEST_F(RecoverJobs, AFileWithNothingToReadIsNeverWritten) {
  PartInfo p;
  p.fsCode = FS_NTFS;
  p.devicePath = u"mem:job";
  p.sectorCount = 100;
  p.AddStandardFolders();
  storetest::Add(p, 14, 5, DWORD(KIND_DELETED_FILE) | DWORD(FILE_NO_DATA), u"named.jpg", 5000);
  FileInfo outside;
  outside.index = 15;
  outside.parent = 5;
  outside.flags = KIND_DELETED_FILE;
  outside.name = storetest::Name(u"outside.jpg");
  outside.size = 5000;
  RunExtent run;
  run.firstSector = 3000;
  run.sectorCount = 10;
  RunExtentsToRunPairs(outside, RunExtentList{run});
  ASSERT_TRUE(p.AddFile(outside, FALSE));
  p.LinkFolders(FALSE);
  const DWORD id = TheFileStore().AddPartSource(nullptr, p, FALSE) - 1;
  for (const char16_t* name : {u"named.jpg", u"outside.jpg"}) {
    const std::string utf8 = CString(name).ToUtf8();
    SCOPED_TRACE(utf8);
    // The last job's list goes: this job writes its own, not one replacing it.
    fs::remove(target / SafeNameComponent(GetLangText(u"LsFailListName")));
    const int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_CREATE), 0);
    RecoverJob job;
    job.targetFolder = CString::FromUtf8(target.string());
    job.sourceId = id;
    job.fileIndex = 0;
    for (DWORD i = 6; i < 20 && !job.fileIndex; ++i)
      if (const FileInfo* f = TheFileStore().GetFile(id, i); f && f->name && std::u16string(f->name) == name)
        job.fileIndex = i;
    ASSERT_NE(job.fileIndex, 0u);
    RunJobUnderProgress(&SaveCurrFileThread, job, nullptr);
    EXPECT_EQ(job.filesWritten, 0u);
    EXPECT_EQ(job.filesFailed, 1u);
    // Events are queued as the calls are made: all of them are here once the job has ended. The
    // list of what was not written is the only file made.
    const std::string list = fs::path(job.failListPath).filename().string();
    EXPECT_FALSE(list.empty()) << "the failure is listed";
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (!e->len || list != e->name) ADD_FAILURE() << "made " << (e->len ? e->name : "?");
      at += ssize_t(sizeof(inotify_event) + e->len);
    }
    close(watch);
  }
}

TEST_F(RecoverJobs, DeviceThatWontOpenFailsTheJob) {
  // The volume's own device is gone.
  RegisterMemoryDevice("mem:job", nullptr);
  RecoverJob job;
  job.targetFolder = CString::FromUtf8(target.string());
  job.sourceId = source;
  job.fileIndex = Find(u"docs");
  EXPECT_FALSE(RunJobUnderProgress(&SaveCurrFileThread, job, nullptr));
  EXPECT_EQ(job.state, SCAN_STOP);
  EXPECT_TRUE(job.deviceFailed);
  EXPECT_TRUE(fs::is_empty(target));

  EXPECT_FALSE(OpenFoundFile(source, Find(u"a.txt"), nullptr));
  EXPECT_TRUE(g_opened.empty());
}

TEST_F(RecoverJobs, TargetOnAMissingSourceDeviceIsRefused) {
  PartInfo vanished;
  vanished.devicePath = u"/dev/no-such-disk-here";
  testsupport::UseJobSource(vanished);
  RecoverJob job;
  job.targetFolder = CString::FromUtf8(target.string());
  job.sourceId = source;
  job.fileIndex = Find(u"a.txt");
  EXPECT_FALSE(RunJobUnderProgress(&SaveCurrFileThread, job, nullptr));
  EXPECT_TRUE(job.targetRefused);
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(RecoverJobs, OpenViewsTheCopyItReallyWrote) {
  const fs::path temp = fs::path(GetExeDir().ToUtf8()) / "DataRecoveryTemp";
  fs::create_directories(temp);
  fs::remove(temp / "a.txt");
  fs::remove(temp / "a (1).txt");
  std::ofstream(temp / "a.txt") << "an earlier copy still open";
  const int holder = open((temp / "a.txt").c_str(), O_RDONLY);
  ASSERT_TRUE(OpenFoundFile(source, Find(u"a.txt"), nullptr));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0].front(), geteuid() == 0 && InvokingUserId() != uid_t(-1) ? "runuser" : "xdg-open");
  EXPECT_EQ(g_opened[0].back(), (temp / "a (1).txt").string());
  struct stat st;
  ASSERT_EQ(stat((temp / "a (1).txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // no execute bit, nobody else's to read
  EXPECT_EQ(st.st_size, 700);
  close(holder);
  fs::remove(temp / "a.txt");
  fs::remove(temp / "a (1).txt");
}

TEST_F(RecoverJobs, RecoverAllWritesEverySourceWithItsTree) {
  RecoverJob job;
  ASSERT_TRUE(RecoverAllToFolder(CString::FromUtf8(target.string()), job));
  EXPECT_EQ(job.filesWritten, 3u);
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(target))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), target).string());
  ASSERT_EQ(names.size(), 3u);
  // The hostile label names one folder inside the target: no ".." component, no separator.
  for (const std::string& n : names)
    for (const fs::path& part : fs::path(n)) EXPECT_NE(part, "..") << n;
  const fs::path top = fs::path(*names.begin()).begin()->string();
  EXPECT_EQ(top.string().rfind(".._Vol 1_x", 0), 0u) << top;
  EXPECT_TRUE(fs::exists(target / top / "docs/b.txt"));
  EXPECT_EQ(fs::file_size(target / top / "docs/a.txt"), 700u);
}

// The writer's file layer failing as a target does: an error once a byte budget is spent.
struct WriteFault {
  int err;
  size_t budget;
};
WriteFault g_fault{};
size_t g_accepted = 0;
ssize_t FaultyWrite(int fd, const void* data, size_t count) {
  if (g_accepted + count > g_fault.budget) {
    errno = g_fault.err;
    return -1;
  }
  g_accepted += count;
  return write(fd, data, count);
}

int g_flushes = 0;
int CountedFlush(int) {
  ++g_flushes;
  return 0;
}
int FailingFlush(int) {
  ++g_flushes;
  errno = EIO;
  return -1;
}
// Every flush after the first fails.
int FailingLaterFlush(int) { return ++g_flushes == 1 ? 0 : (errno = EIO, -1); }

// What the end of a recovery tells: the message boxes and the finished dialog's summary.
std::vector<CString> g_boxes, g_finished;
BOOL RecordBox(const CString& text, const CString&, const CString&) {
  g_boxes.push_back(text);
  return FALSE;
}
void RecordFinished(const CString& summary, HWND) { g_finished.push_back(summary); }

class RecoverFailures : public RecoverJobs {
 protected:
  cfgtest::TempDir cfg;
  void SetUp() override {
    RecoverJobs::SetUp();
    // The shipped texts: what the user reads is checked, not an empty stand-in.
    cfgtest::InstallShippedConfig(cfg, "EN");
    CString error;
    ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
    ASSERT_FALSE(GetLangText(u"LsFailNames").IsEmpty());
    g_accepted = 0;
    g_flushes = 0;
    g_boxes.clear();
    g_finished.clear();
    // As the commands do: read errors of earlier jobs are not this one's to tell.
    OtherReadFailCount = 0;
    OtherReadCount = 0;
    SetMessageDlgHook(&RecordBox);
    RecoverJobHooks hooks;
    hooks.finishedDlg = &RecordFinished;
    SetRecoverJobHooks(hooks);
  }
  void TearDown() override {
    SetRecoverWriteFn(nullptr);
    SetRecoverFlushFn(nullptr);
    SetMessageDlgHook(nullptr);
    SetRecoverJobHooks(RecoverJobHooks());
    RecoverJobs::TearDown();
    ResetSoftCfgForTest();
  }
  // Recover on the checked files with every file checked (again), then the end of it told.
  void RecoverChecked(RecoverJob& job) {
    for (const char16_t* name : {u"docs", u"run.sh"})
      if ((TheFileStore().GetFile(source, Find(name))->flags & FILE_CHECK_MASK) != CHECK_ALL)
        ASSERT_TRUE(TheFileStore().ToggleCheck(nullptr, source, Find(name)));
    job.targetFolder = CString::FromUtf8(target.string());
    ASSERT_TRUE(RunJobUnderProgress(&SaveAllToDirThread, job, nullptr));
    ReportRecoverEnd(job, nullptr);
  }
  fs::path SourceFolder() {
    CString title;
    EXPECT_TRUE(TheFileStore().GetSourceTitle(source, title));
    return target / SafeNameComponent(title);
  }
  static CString Reason(SaveFail r) { return GetLangText(SaveFailTextKey(r)); }
};

// A full target, a write error, a size limit: each failed file is counted, named with the main
// reason in the finished dialog and in a list beside the files; with nothing written the end is
// an error, not a finished recovery. The counts always add up to the checked files.
TEST_F(RecoverFailures, FailedWritesAreCountedNamedAndListed) {
  struct Case {
    int err;
    size_t budget;
    SaveFail reason;
    DWORD written;
    std::set<std::string> failed;  // below the source's folder
  };
  const Case cases[] = {
      {ENOSPC, 800, SaveFail::TargetFull, 2, {"docs/b.txt"}},
      {EIO, 700, SaveFail::WriteError, 1, {"docs/b.txt", "run.sh"}},
      {EFBIG, 0, SaveFail::TooLarge, 0, {"docs/a.txt", "docs/b.txt", "run.sh"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TearDown();
    fs::remove_all(target);
    fs::create_directories(target);
    SetUp();
    g_fault = {c.err, c.budget};
    SetRecoverWriteFn(&FaultyWrite);
    RecoverJob job;
    RecoverChecked(job);
    EXPECT_EQ(job.filesChecked, 3u);
    EXPECT_EQ(job.filesWritten, c.written);
    EXPECT_EQ(job.filesFailed, DWORD(c.failed.size()));
    EXPECT_EQ(job.filesWritten + job.filesFailed + job.filesLeftOut, job.filesChecked);
    EXPECT_EQ(MainSaveFail(job), c.reason);
    std::set<std::string> noted;
    for (const SaveFailure& f : job.failures) noted.insert(fs::relative(f.path, SourceFolder()).string());
    EXPECT_EQ(noted, c.failed);
    for (const std::string& name : c.failed) EXPECT_FALSE(fs::exists(SourceFolder() / name)) << name;

    // The list beside the recovered files: one line per failed file, with its reason.
    const fs::path list = target / SafeNameComponent(GetLangText(u"LsFailListName"));
    ASSERT_EQ(job.failListPath, list.string());
    std::ifstream in(list);
    std::set<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.insert(line);
    std::set<std::string> want;
    const std::string folder = fs::relative(SourceFolder(), target).string();
    for (const std::string& name : c.failed)
      want.insert(Reason(c.reason).ToUtf8() + "\t" + folder + "/" + name);
    EXPECT_EQ(lines, want);

    // Told: how many, why, and their names (few here); all failed is an error box instead.
    const CString told = RecoverFailureText(job);
    const DWORD failed = DWORD(c.failed.size());
    EXPECT_NE(told.Find(FormatText(
                  GetLangTextForCount(failed, u"LsNotWrittenFileOne", u"LsNotWrittenFiles").GetString(),
                  failed, Reason(c.reason).GetString())),
              -1)
        << told.ToUtf8();
    for (const std::string& name : c.failed) EXPECT_NE(told.Find(CString::FromUtf8(name)), -1) << name;
    if (c.written == 0) {
      EXPECT_TRUE(RecoveredNothing(job));
      EXPECT_TRUE(g_finished.empty());
      ASSERT_EQ(g_boxes.size(), 1u);
      EXPECT_EQ(g_boxes[0].Find(GetLangText(u"LsNothingRecovered")), 0);
      EXPECT_NE(g_boxes[0].Find(told), -1);
    } else {
      EXPECT_FALSE(RecoveredNothing(job));
      EXPECT_TRUE(g_boxes.empty());
      ASSERT_EQ(g_finished.size(), 1u);
      EXPECT_NE(g_finished[0].Find(told), -1) << g_finished[0].ToUtf8();
    }
  }
}

// Many failures are not named one by one: the message says where their list is.
TEST_F(RecoverFailures, ManyFailuresPointToTheirList) {
  RecoverJob job;
  job.savePath = target.string();
  for (int i = 0; i < 5; ++i)
    NoteSaveFailure(job, target.string() + "/not-written-" + std::to_string(i), SaveFail::TargetFull);
  const int dir = open(target.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(WriteFailureList(job, dir, job.savePath));
  close(dir);
  const CString told = RecoverFailureText(job);
  EXPECT_NE(told.Find(CString::FromUtf8(job.failListPath)), -1) << told.ToUtf8();
  // A name the temporary folder's random letters cannot hold: no name is shown.
  EXPECT_EQ(told.Find(u"not-written-"), -1) << told.ToUtf8();
}

// A folder that cannot be made leaves the files below it out, counted as such.
TEST_F(RecoverFailures, FilesBelowAFolderThatCannotBeMadeAreLeftOut) {
  // Every name the folder could take is held by a file.
  fs::create_directories(SourceFolder());
  std::ofstream(SourceFolder() / "docs") << "x";
  for (DWORD n = 1; n <= SAVE_NAME_NUMBER_MAX; ++n)
    std::ofstream(SourceFolder() / NumberedFolderName("docs", n)) << "x";
  RecoverJob job;
  RecoverChecked(job);
  EXPECT_EQ(job.filesWritten, 1u);
  EXPECT_EQ(job.foldersFailed, 1u);
  EXPECT_EQ(job.filesLeftOut, 2u);
  EXPECT_EQ(job.filesWritten + job.filesFailed + job.filesLeftOut, job.filesChecked);
  const CString told = RecoverFailureText(job);
  EXPECT_NE(told.Find(FormatText(GetLangText(u"LsLeftOutFiles").GetString(), 2u)), -1) << told.ToUtf8();
  ASSERT_EQ(job.failures.size(), 1u);
  EXPECT_TRUE(job.failures[0].folder);
}

// What was written is flushed to the target before the end is told. A failed flush leaves the
// files where they are (what reached the target may be all there is) and tells them as written
// but not confirmed, listed with that reason; never "no file was written". A failed last flush,
// after the files were confirmed, is told as such, and fails the headless run too.
TEST_F(RecoverFailures, TheTargetIsFlushedAndAFailedFlushIsTold) {
  SetRecoverFlushFn(&CountedFlush);
  RecoverJob job;
  RecoverChecked(job);
  EXPECT_GE(g_flushes, 1);
  EXPECT_EQ(job.filesWritten, 3u);
  EXPECT_FALSE(job.flushFailed);

  TearDown();
  fs::remove_all(target);
  fs::create_directories(target);
  SetUp();
  SetRecoverFlushFn(&FailingFlush);
  RecoverJob failed;
  RecoverChecked(failed);
  EXPECT_TRUE(failed.flushFailed);
  EXPECT_EQ(failed.filesWritten, 0u);
  EXPECT_EQ(failed.filesUnconfirmed, 3u);
  EXPECT_EQ(failed.filesWritten + failed.filesFailed + failed.filesLeftOut, failed.filesChecked);
  for (const char* name : {"docs/a.txt", "docs/b.txt", "run.sh"})
    EXPECT_TRUE(fs::exists(SourceFolder() / name)) << name << " was removed";
  const CString told = RecoverFailureText(failed);
  EXPECT_NE(told.Find(FormatText(GetLangText(u"LsUnconfirmedFiles").GetString(), 3u)), -1) << told.ToUtf8();
  EXPECT_NE(told.Find(CString::FromUtf8(failed.failListPath)), -1) << told.ToUtf8();
  EXPECT_EQ(told.Find(GetLangText(u"LsNotWrittenFiles").Left(8)), -1) << told.ToUtf8();
  std::ifstream in(failed.failListPath);
  DWORD listed = 0;
  for (std::string line; std::getline(in, line); ++listed)
    EXPECT_EQ(line.rfind(Reason(SaveFail::NotFlushed).ToUtf8() + "\t", 0), 0u) << line;
  EXPECT_EQ(listed, 3u);
  // Files stand in the folder: a finished recovery that says what to check, not an error.
  EXPECT_FALSE(RecoveredNothing(failed));
  EXPECT_TRUE(g_boxes.empty());
  ASSERT_EQ(g_finished.size(), 1u);
  EXPECT_NE(g_finished[0].Find(told), -1) << g_finished[0].ToUtf8();

  // Only the last flush fails: every file was confirmed by the one before, none is counted.
  TearDown();
  fs::remove_all(target);
  fs::create_directories(target);
  SetUp();
  SetRecoverFlushFn(&FailingLaterFlush);
  RecoverJob last;
  EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.string()), last));
  EXPECT_TRUE(last.flushFailed);
  EXPECT_EQ(last.filesWritten, 3u);
  EXPECT_EQ(last.filesUnconfirmed, 0u);
  EXPECT_EQ(RecoverFailureText(last), GetLangText(u"LsFlushFailed"));
}

// A second recovery into the same folder saves every file under a new name, and says so.
TEST_F(RecoverFailures, ASecondRecoveryIntoTheSameFolderTellsOfNewNames) {
  RecoverJob first;
  RecoverChecked(first);
  EXPECT_EQ(first.filesRenamed, 0u);
  EXPECT_EQ(RecoverFailureText(first), CString());
  RecoverJob second;
  second.targetFolder = CString::FromUtf8(target.string());
  ASSERT_TRUE(RunJobUnderProgress(&SaveAllToDirThread, second, nullptr));
  ReportRecoverEnd(second, nullptr);
  EXPECT_EQ(second.filesWritten, 3u);
  EXPECT_EQ(second.filesRenamed, 3u);
  EXPECT_TRUE(fs::exists(SourceFolder() / "docs/a (1).txt"));
  ASSERT_EQ(g_finished.size(), 2u);
  EXPECT_NE(g_finished[1].Find(FormatText(GetLangText(u"LsRenamedFiles").GetString(), 3u)), -1)
      << g_finished[1].ToUtf8();
}

// The per-source folder the target refuses: its files are not mixed into the save folder, they
// are left out below it, and the end says so, naming the folder.
TEST_F(RecoverFailures, ASourceFolderTheTargetRefusesIsTold) {
  const std::string name = SourceFolder().filename().string();
  std::ofstream(target / name) << "x";
  for (DWORD n = 1; n <= SAVE_NAME_NUMBER_MAX; ++n)
    std::ofstream(target / NumberedFolderName(name, n)) << "x";
  RecoverJob job;
  RecoverChecked(job);
  EXPECT_EQ(job.filesWritten, 0u);
  EXPECT_EQ(job.foldersFailed, 1u);
  EXPECT_EQ(job.filesLeftOut, 3u);
  for (const char* file : {"a.txt", "b.txt", "run.sh", "docs"})
    EXPECT_FALSE(fs::exists(target / file)) << file;
  ASSERT_EQ(g_boxes.size(), 1u);
  const CString told = g_boxes[0];
  // One folder, in the singular.
  EXPECT_NE(told.Find(FormatText(GetLangText(u"LsNotWrittenFolderOne").GetString(), 1u,
                                 Reason(SaveFail::NameRefused).GetString())),
            -1)
      << told.ToUtf8();
  EXPECT_NE(told.Find(FormatText(GetLangText(u"LsLeftOutFiles").GetString(), 3u)), -1) << told.ToUtf8();
  EXPECT_NE(told.Find(CString::FromUtf8(name + "/")), -1) << told.ToUtf8();
}

// Waits until the coarse clock is past a file's last change: a job made then is a later one.
void WaitPastChange(const fs::path& file) {
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    if (now.tv_sec > st.st_ctim.tv_sec ||
        (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Recoveries into one folder: its list of what was not written is always the last run's, never
// naming a file a later run wrote; a recovered file of that name is never taken for a list.
TEST_F(RecoverFailures, TheListIsTheLastRunsOwn) {
  const fs::path list = target / SafeNameComponent(GetLangText(u"LsFailListName"));
  auto lines = [&] {
    std::set<std::string> got;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) got.insert(line.substr(line.find('\t') + 1));
    return got;
  };
  const std::string folder = fs::relative(SourceFolder(), target).string();
  g_fault = {ENOSPC, 700};  // b.txt and run.sh fail
  SetRecoverWriteFn(&FaultyWrite);
  RecoverJob first;
  RecoverChecked(first);
  EXPECT_EQ(lines(), (std::set<std::string>{folder + "/docs/b.txt", folder + "/run.sh"}));

  WaitPastChange(list);
  g_accepted = 0;
  g_fault = {ENOSPC, 1000};  // only run.sh fails
  RecoverJob second;
  RecoverChecked(second);
  EXPECT_EQ(second.failListPath, list.string());
  EXPECT_EQ(lines(), std::set<std::string>{folder + "/run.sh"});

  WaitPastChange(list);
  SetRecoverWriteFn(nullptr);
  RecoverJob third;
  RecoverChecked(third);
  EXPECT_EQ(third.filesWritten, 3u);
  EXPECT_FALSE(fs::exists(list)) << "an earlier run's list stayed";

  // A found file of that name, written by the run itself, stays; the run's list goes beside it.
  RecoverJob own;
  own.savePath = target.string();
  std::ofstream(list) << "a recovered file";
  NoteSaveFailure(own, target.string() + "/lost.txt", SaveFail::TargetFull);
  const int dir = open(target.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(WriteFailureList(own, dir, own.savePath));
  close(dir);
  EXPECT_NE(own.failListPath, list.string());
  std::ifstream kept(list);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "a recovered file");
}

// A clean run into the folder of one whose files the target did not confirm writes its files
// under new names: the earlier files are still to be checked, and their lines stay in the list.
// A run that writes one of them again takes its line out.
TEST_F(RecoverFailures, AnEarlierListKeepsTheLinesALaterRunDidNotReplace) {
  const fs::path list = target / SafeNameComponent(GetLangText(u"LsFailListName"));
  const auto read = [&] {
    std::ifstream in(list);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  SetRecoverFlushFn(&FailingFlush);
  RecoverJob first;
  RecoverChecked(first);
  ASSERT_EQ(first.filesUnconfirmed, 3u);
  const std::string listed = read();
  ASSERT_FALSE(listed.empty());

  WaitPastChange(list);
  SetRecoverFlushFn(nullptr);
  RecoverJob second;
  RecoverChecked(second);
  EXPECT_EQ(second.filesWritten, 3u);
  EXPECT_EQ(second.filesRenamed, 3u);
  EXPECT_EQ(read(), listed);

  WaitPastChange(list);
  const std::string folder = fs::relative(SourceFolder(), target).string();
  fs::remove(SourceFolder() / "run.sh");
  RecoverJob third;
  RecoverChecked(third);
  const std::string left = read();
  EXPECT_EQ(left.find(folder + "/run.sh\n"), std::string::npos) << left;
  EXPECT_NE(left.find(folder + "/docs/a.txt\n"), std::string::npos) << left;
}

TEST(GetSaveDir, UsesTheTargetWhenItAlreadyEndsInTheSaveFolder) {
  storetest::LoadConfig();
  testsupport::TempDir folder("recsave");
  const std::string dir = folder.str();
  CString out;
  ASSERT_TRUE(GetSaveDir(CString::FromUtf8(dir + "/"), out));
  EXPECT_EQ(out.ToUtf8(), dir);  // no "SaveDir" value configured here
  EXPECT_EQ(LastSaveDir.ToUtf8(), dir);
}

}  // namespace
