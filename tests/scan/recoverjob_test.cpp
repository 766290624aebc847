// Open and recovery jobs driven headless: the progress record and state word, no dialogs.
#include "scan/recoverjob.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/pathtext.h"
#include "parsefilesystem/runlist.h"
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
    // Events are queued as the calls are made: all of them are here once the job has ended.
    alignas(inotify_event) char events[4096];
    const ssize_t n = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      ADD_FAILURE() << "made " << (e->len ? e->name : "?");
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
