// The recovered-file writer: names from disk stay inside the target, nothing is followed or
// replaced, failed writes are failures, and the target may not lie on the source.
#include "scan/recoverwrite.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/timetext.h"
#include "sources/device.h"
#include "sources/devicesource.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadString;
using testsupport::TempDir;

struct DirFd {
  int fd;
  explicit DirFd(const fs::path& p) : fd(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~DirFd() {
    if (fd >= 0) close(fd);
  }
};

std::set<std::string> TreeOf(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

TEST(SafeNameComponent, NamesFromDiskBecomeOneHarmlessComponent) {
  const struct {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"..", "__"},
      {u".", "_"},
      {u"", "_"},
      {u"a/b", "a_b"},
      {u"../../etc/passwd", ".._.._etc_passwd"},
      {u"a\\b", "a_b"},
      {u"x\x01y\x1F\x7Fz", "x_y__z"},
      {u"c:d.txt", "c d.txt"},
      {u"\xD800x", "_x"},  // unpaired high surrogate
      {u"\xDC00", "_"},    // unpaired low surrogate
      {u"\xD83D\xDE00.png", "\xF0\x9F\x98\x80.png"},
      {u"\u4E2D\u6587.doc", "\xE4\xB8\xAD\xE6\x96\x87.doc"},
      {u"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeNameComponent(c.in.c_str()), c.out);
  EXPECT_EQ(SafeNameComponent(static_cast<const char16_t*>(nullptr)), "_");

  // Long names are cut to 255 bytes on a character boundary, keeping the extension.
  std::u16string longName(300, u'\u4E2D');
  std::string cut = SafeNameComponent((longName + u".jpeg").c_str());
  EXPECT_LE(cut.size(), 255u);
  EXPECT_EQ(cut.substr(cut.size() - 5), ".jpeg");
  EXPECT_EQ((cut.size() - 5) % 3, 0u);  // whole three-byte characters only
}

TEST(NumberedName, FormsAndLengthLimit) {
  EXPECT_EQ(NumberedName("a.JPG", 1), "a (1).jpg");
  EXPECT_EQ(NumberedName("a", 1), "a (1)");
  EXPECT_EQ(NumberedName("a.tar.GZ", 12), "a.tar (12).gz");
  EXPECT_EQ(NumberedName(".bashrc", 2), ".bashrc (2)");
  std::string longName(250, 'x');
  EXPECT_EQ(NumberedName(longName + ".txt", 1023).size(), 255u);
  // A damaged file keeps its extension as it was, so it still opens with its program.
  EXPECT_EQ(DamagedName("a.JPG"), "a (damaged).JPG");
  EXPECT_EQ(DamagedName("a"), "a (damaged)");
  const std::string damaged = DamagedName(longName + ".txt");
  EXPECT_EQ(damaged.size(), 255u);
  EXPECT_TRUE(damaged.ends_with(" (damaged).txt"));
}

TEST(CreateSaveFile, TakenNamesGetNumbersAndNothingIsReplaced) {
  TempDir dir;
  DirFd d(dir.path());
  std::string used;
  int fd = CreateSaveFile(d.fd, "a.JPG", 0644, &used);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WriteAllChecked(fd, "first", 5));
  close(fd);
  EXPECT_EQ(used, "a.JPG");
  fd = CreateSaveFile(d.fd, "a.JPG", 0644, &used);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(used, "a (1).jpg");
  fd = CreateSaveFile(d.fd, "a.JPG", 0644, &used);
  close(fd);
  EXPECT_EQ(used, "a (2).jpg");
  fd = CreateSaveFile(d.fd, "a", 0644, &used);
  close(fd);
  fd = CreateSaveFile(d.fd, "a", 0644, &used);
  close(fd);
  EXPECT_EQ(used, "a (1)");
  EXPECT_EQ(ReadString(dir.path() / "a.JPG"), "first");

  // A folder holding the name counts as taken too.
  fs::create_directory(dir.path() / "f.txt");
  fd = CreateSaveFile(d.fd, "f.txt", 0600, &used);
  close(fd);
  EXPECT_EQ(used, "f (1).txt");
  struct stat st;
  ASSERT_EQ(stat((dir.path() / "f (1).txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A folder has no extension: a source's folder "… (fat.img)" held by a file becomes
// "… (fat.img) (1)", never "… (fat (1).img)"; an existing folder of the name is used as it is.
TEST(OpenSaveDir, ATakenFolderNameGetsItsNumberAtTheEnd) {
  TempDir dir;
  DirFd d(dir.path());
  for (const char* name : {"Normal FAT32 (fat.img)", "photos.2020"}) {
    std::ofstream(dir.path() / name) << "a file";
    std::string used;
    const int fd = OpenSaveDir(d.fd, name, &used);
    ASSERT_GE(fd, 0) << name;
    close(fd);
    EXPECT_EQ(used, std::string(name) + " (1)");
    EXPECT_TRUE(fs::is_directory(dir.path() / used));
  }
  fs::create_directory(dir.path() / "kept.d");
  std::string used;
  const int fd = OpenSaveDir(d.fd, "kept.d", &used);
  close(fd);
  EXPECT_EQ(used, "kept.d");
}

TEST(CreateSaveFile, PlantedLinksAreNeverFollowed) {
  TempDir dir, outside;
  fs::create_directory(dir.path() / "t");
  DirFd d(dir.path() / "t");
  // A dangling link to a file outside, and a link to a folder outside.
  fs::create_symlink(outside.path() / "victim.txt", dir.path() / "t/x.txt");
  fs::create_directory_symlink(outside.path(), dir.path() / "t/sub");
  std::string used;
  int fd = CreateSaveFile(d.fd, "x.txt", 0644, &used);
  ASSERT_GE(fd, 0);
  WriteAllChecked(fd, "data", 4);
  close(fd);
  EXPECT_EQ(used, "x (1).txt");
  EXPECT_FALSE(fs::exists(outside.path() / "victim.txt"));

  int sub = OpenSaveDir(d.fd, "sub", &used);
  ASSERT_GE(sub, 0);
  EXPECT_EQ(used, "sub (1)");
  fd = CreateSaveFile(sub, "y", 0644, &used);
  close(fd);
  close(sub);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_TRUE(fs::exists(dir.path() / "t/sub (1)/y"));
}

TEST(CreateSaveFile, AllNumbersTakenIsAFailureNotAnOverwrite) {
  TempDir dir;
  DirFd d(dir.path());
  std::ofstream(dir.path() / "n.bin") << "keep";
  for (DWORD n = 1; n <= SAVE_NAME_NUMBER_MAX; ++n)
    std::ofstream(dir.path() / NumberedName("n.bin", n)) << "keep";
  std::string used;
  EXPECT_EQ(CreateSaveFile(d.fd, "n.bin", 0644, &used), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadString(dir.path() / "n.bin"), "keep");
  EXPECT_EQ(ReadString(dir.path() / "n (1023).bin"), "keep");
}

TEST(WriteAllChecked, FullTargetIsReported) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  std::string data(70000, 'z');
  EXPECT_FALSE(WriteAllChecked(fd, data.data(), data.size()));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

// A fake sysfs: sda (10000 sectors) with sda1 at 2048 and sda2 at 4096 (1000 sectors each),
// sdb with sdb1, and dm-0 (a volume made from sda2).
// A target without creation times refuses the first one; the next files are spared the try,
// and every file still gets its modified time.
TEST(SetSavedFileTimes, ARefusedCreationTimeIsNotTriedAgain) {
  testsupport::TempDir dir{"vantomir-times"};
  FileInfo file;
  file.modified = MakePackedTime(2020, 5, 6, 7, 8, 10);
  file.created = MakePackedTime(2019, 1, 2, 3, 4, 6);
  bool refused = false;
  for (int i = 0; i < 2; ++i) {
    const std::string path = dir.str() + "/f" + std::to_string(i);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(SetSavedFileTimes(fd, file, &refused));
    close(fd);
    FileTime want = 0;
    ASSERT_TRUE(PackedTimeToFileTime(file.modified, &want));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(UINT64(st.st_mtime), want / 10000000 - 11644473600ULL);
  }
  // Only an NTFS target keeps the attribute; the test folder is none.
  EXPECT_TRUE(refused);
}

class FakeSysfs : public ::testing::Test {
 protected:
  TempDir root;
  void Dev(const std::string& devNumber, const std::string& target) {
    fs::create_directories(root.path() / "dev/block");
    fs::create_symlink("../../" + target, root.path() / "dev/block" / devNumber);
  }
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories((root.path() / rel).parent_path());
    std::ofstream(root.path() / rel) << text << "\n";
  }
  void SetUp() override {
    Put("block/sda/size", "10000");
    Put("block/sda/sda1/partition", "1");
    Put("block/sda/sda1/start", "2048");
    Put("block/sda/sda1/size", "1000");
    Put("block/sda/sda1/dev", "8:1");
    Put("block/sda/sda2/partition", "2");
    Put("block/sda/sda2/start", "4096");
    Put("block/sda/sda2/size", "1000");
    Put("block/sda/sda2/dev", "8:2");
    Put("block/sdb/size", "10000");
    Put("block/sdb/sdb1/partition", "1");
    Put("block/sdb/sdb1/start", "2048");
    Put("block/sdb/sdb1/size", "1000");
    Put("block/dm-0/size", "1000");
    fs::create_directories(root.path() / "block/dm-0/slaves");
    fs::create_directory_symlink("../../sda/sda2", root.path() / "block/dm-0/slaves/sda2");
    Dev("8:0", "block/sda");
    Dev("8:1", "block/sda/sda1");
    Dev("8:2", "block/sda/sda2");
    Dev("8:16", "block/sdb");
    Dev("8:17", "block/sdb/sdb1");
    Dev("253:0", "block/dm-0");
  }
};

TEST_F(FakeSysfs, TargetDeviceAgainstSourceRange) {
  const std::string sys = root.path().string();
  const UINT64 all = ~UINT64(0);
  const struct {
    dev_t target, source;
    UINT64 first, count;
    bool refused;
  } cases[] = {
      {makedev(8, 1), makedev(8, 1), 0, 1000, true},    // the source partition itself
      {makedev(8, 2), makedev(8, 1), 0, 1000, false},   // another partition of its disk
      {makedev(8, 1), makedev(8, 0), 0, all, true},     // a partition of the source disk
      {makedev(8, 2), makedev(8, 0), 0, 3000, false},   // outside the scanned range
      {makedev(8, 2), makedev(8, 0), 4500, 10, true},   // inside the scanned range
      {makedev(253, 0), makedev(8, 2), 0, 1000, true},  // a mapped volume on the source
      {makedev(253, 0), makedev(8, 0), 0, all, true},
      {makedev(8, 17), makedev(8, 0), 0, all, false},  // another disk
      {makedev(8, 0), makedev(8, 1), 0, 1000, true},   // a file system on the whole disk
      {makedev(0, 42), makedev(8, 0), 0, all, false},  // no block device behind it
  };
  for (const auto& c : cases)
    EXPECT_EQ(BlockDeviceOverlaps(c.target, c.source, c.first, c.count, sys), c.refused)
        << major(c.target) << ":" << minor(c.target) << " vs " << major(c.source) << ":" << minor(c.source);
}

TEST(CheckTargetNotOnSource, RealDevicesAndFiles) {
  TempDir dir;
  PartInfo image;
  image.devicePath = CString::FromUtf8((dir.path() / "disk.img").string());
  std::ofstream(dir.path() / "disk.img") << std::string(4096, '\0');
  EXPECT_EQ(CheckTargetNotOnSource(CString::FromUtf8(dir.path().string()), image), TARGET_OK);
  EXPECT_EQ(CheckTargetNotOnSource(CString::FromUtf8((dir.path() / "missing").string()), image),
            TARGET_UNREADABLE);
  PartInfo gone;
  gone.devicePath = u"/dev/no-such-disk-here";
  EXPECT_EQ(CheckTargetNotOnSource(CString::FromUtf8(dir.path().string()), gone), TARGET_UNREADABLE);

  // When the temporary folder lies on a real block device, that device as the source is refused.
  struct stat st;
  ASSERT_EQ(stat(dir.path().c_str(), &st), 0);
  const std::string node =
      "/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  struct stat nodeSt;
  if (major(st.st_dev) == 0 || stat(node.c_str(), &nodeSt) != 0 || !S_ISBLK(nodeSt.st_mode))
    GTEST_SKIP() << "the temporary folder is on no block device here";
  PartInfo source;
  source.devicePath = CString::FromUtf8(node);
  source.sectorCount = 0;
  EXPECT_EQ(CheckTargetNotOnSource(CString::FromUtf8(dir.path().string()), source), TARGET_ON_SOURCE);
}

// Jobs over a store source whose files live on a memory device.
class WriterJob : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryDevice> medium;
  DeviceHandle device;
  VolumeDevices devices{nullptr, false};  // the store source's own device, as a job opens it (no scan)
  TempDir target;
  DWORD source = 0;

  static constexpr UINT64 kSectors = 40000;
  static BYTE Pattern(UINT64 byte) { return BYTE((byte * 7 + byte / 512) & 0xFF); }

  void SetUp() override {
    storetest::LoadConfig();
    std::vector<uint8_t> bytes(kSectors * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
    medium = std::make_shared<MemoryDevice>(bytes, "rec");
    RegisterMemoryDevice("mem:rec", medium);
    ASSERT_TRUE(OpenDeviceFile(u"mem:rec", device, TRUE));
    TheFileStore().Reset(nullptr, FALSE);
  }
  void TearDown() override {
    CloseDevice(device);
    RegisterMemoryDevice("mem:rec", nullptr);
    SetRecoverWriteFn(nullptr);
    TheFileStore().Reset(nullptr, FALSE);
  }
  // Found-file records with hostile names; index 10 is a folder named "..".
  void AddSource() {
    PartInfo p;
    p.fsCode = FS_FOUNDFILES;
    p.devicePath = u"mem:rec";
    p.AddStandardFolders();
    using storetest::Add;
    Add(p, 10, 5, KIND_FOLDER, u"..");
    Add(p, 11, 10, KIND_FILE, u"../../escape.txt", 1000, 0, MakePackedTime(2020, 5, 6, 7, 8, 9), 100);
    Add(p, 12, 5, KIND_FILE, u"a/b", 512, 0, 0, 200);
    Add(p, 13, 5, KIND_FILE, u"\x01\x02\x1b[31m", 3, 0, 0, 300);
    Add(p, 14, 5, KIND_FILE, u"big.bin", 5000000, 0, 0, 1000);
    Add(p, 15, 5, KIND_FILE, u"empty", 0, 0, 0, 0);
    p.LinkFolders(FALSE);
    // The store answers its new source count.
    const DWORD count = TheFileStore().AddPartSource(nullptr, p, FALSE);
    ASSERT_GT(count, FIRST_PART_SOURCE);
    source = count - 1;
  }
  std::vector<DWORD> RootChildren() {
    std::vector<DWORD> out;
    TheFileStore().GetChildren(source, ROOT_FOLDER_INDEX, out);
    return out;
  }
  void WriteAll(RecoverJob& job) {
    DirFd d(target.path());
    CopyProgressRecord progress{};
    for (DWORD child : RootChildren())
      SaveDirTree(job, devices, progress, source, child, d.fd, target.path().string(), FALSE);
  }
  bool SameAsMedium(const fs::path& p, UINT64 firstSector, UINT64 size) {
    const std::string text = ReadString(p);
    if (text.size() != size) return false;
    for (UINT64 i = 0; i < size; ++i)
      if (BYTE(text[i]) != Pattern(firstSector * 512 + i)) return false;
    return true;
  }
};

TEST_F(WriterJob, HostileNamesStayInsideTheTarget) {
  AddSource();
  fs::path outer = target.path().parent_path();
  const auto before = fs::directory_entry(outer / "escape.txt").exists();
  RecoverJob job;
  WriteAll(job);
  EXPECT_EQ(job.filesFailed, 0u);
  EXPECT_EQ(job.filesWritten, 5u);
  const std::set<std::string> want = {"__", "__/.._.._escape.txt", "a_b", "___[31m", "big.bin", "empty"};
  EXPECT_EQ(TreeOf(target.path()), want);
  EXPECT_EQ(fs::exists(outer / "escape.txt"), before);
  EXPECT_TRUE(SameAsMedium(target.path() / "__/.._.._escape.txt", 100, 1000));
  EXPECT_TRUE(SameAsMedium(target.path() / "big.bin", 1000, 5000000));
  EXPECT_EQ(fs::file_size(target.path() / "empty"), 0u);
  struct stat st;
  ASSERT_EQ(stat((target.path() / "__/.._.._escape.txt").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2020);
  EXPECT_EQ(tm.tm_hour, 7);
  EXPECT_EQ(tm.tm_sec, 9);

  // A second run writes beside the first, never over it.
  RecoverJob again;
  WriteAll(again);
  EXPECT_TRUE(fs::exists(target.path() / "big (1).bin"));
  EXPECT_TRUE(fs::exists(target.path() / "__/.._.._escape (1).txt"));
}

// What a name already in the target folder meets: overwrite replaces only a regular file, and
// nothing else is ever replaced or written through.
// A name with nothing in it is written as "_", counted like any other file.
TEST_F(WriterJob, AnEmptyNameIsWrittenAsAnUnderscore) {
  PartInfo p;
  p.fsCode = FS_FOUNDFILES;
  p.devicePath = u"mem:rec";
  p.AddStandardFolders();
  storetest::Add(p, 20, 5, KIND_FILE, u"", 700, 0, 0, 100);
  p.LinkFolders(FALSE);
  source = TheFileStore().AddPartSource(nullptr, p, FALSE) - 1;
  RecoverJob job;
  WriteAll(job);
  EXPECT_EQ(job.filesWritten, 1u);
  EXPECT_EQ(job.filesFailed, 0u);
  EXPECT_TRUE(SameAsMedium(target.path() / "_", 100, 700));
}

TEST_F(WriterJob, ExistingNamePolicy) {
  AddSource();
  enum Planted { REGULAR, LINK, FOLDER };
  const struct {
    const char* what;
    Planted planted;
    DWORD policy;
    bool replaced;
  } cases[] = {
      {"regular file, overwrite", REGULAR, EXISTING_OVERWRITE, true},
      {"link, overwrite", LINK, EXISTING_OVERWRITE, false},
      {"folder, overwrite", FOLDER, EXISTING_OVERWRITE, false},
      {"regular file, new name", REGULAR, EXISTING_NEW_NAME, false},
      {"regular file, ask (not offered)", REGULAR, EXISTING_ASK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir, outside;
    const fs::path name = dir.path() / "a_b", linkTarget = outside.path() / "kept.txt";
    testsupport::WriteAll(linkTarget, "outside");
    if (c.planted == REGULAR) testsupport::WriteAll(name, "old");
    if (c.planted == LINK) fs::create_symlink(linkTarget, name);
    if (c.planted == FOLDER) {
      fs::create_directory(name);
      testsupport::WriteAll(name / "inner", "inner");
    }
    RecoverJob job;
    job.existingPolicy = c.policy;
    DirFd d(dir.path());
    CopyProgressRecord progress{};
    EXPECT_TRUE(SaveFileToDir(job, devices, progress, source, 12, d.fd, dir.path().string()));
    const fs::path written = c.replaced ? name : dir.path() / "a_b (1)";
    EXPECT_EQ(job.lastWrittenPath, written.string());
    EXPECT_TRUE(SameAsMedium(written, 200, 512));
    EXPECT_EQ(TreeOf(dir.path()).size(), c.planted == FOLDER ? 3u : c.replaced ? 1u : 2u);
    if (c.planted == REGULAR && !c.replaced) {
      EXPECT_EQ(ReadString(name), "old");
    }
    if (c.planted == LINK) {
      EXPECT_TRUE(fs::is_symlink(name));
      EXPECT_EQ(fs::read_symlink(name), linkTarget);
    }
    EXPECT_EQ(ReadString(linkTarget), "outside");
    if (c.planted == FOLDER) {
      EXPECT_EQ(ReadString(name / "inner"), "inner");
    }
  }
  // Two found files of one name in one run both stay: overwrite replaces only what was there.
  TempDir dir;
  RecoverJob job;
  job.existingPolicy = EXISTING_OVERWRITE;
  DirFd d(dir.path());
  CopyProgressRecord progress{};
  EXPECT_TRUE(SaveFileToDir(job, devices, progress, source, 12, d.fd, dir.path().string()));
  EXPECT_TRUE(SaveFileToDir(job, devices, progress, source, 12, d.fd, dir.path().string()));
  EXPECT_EQ(TreeOf(dir.path()), (std::set<std::string>{"a_b", "a_b (1)"}));
}

// The name a file has while its bytes are written, seen through the descriptor.
std::string g_writtenAs;
bool g_failWrites = false;
ssize_t NoteWrittenName(int fd, const void* data, size_t count) {
  std::error_code ec;
  g_writtenAs = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).filename().string();
  if (g_failWrites) {
    errno = ENOSPC;
    return -1;
  }
  return write(fd, data, count);
}

// A new file is written under its final name at once; only a file that replaces an older one
// is written aside, so that a failed copy leaves the older one as it was.
TEST_F(WriterJob, WritesUnderTheFinalNameAndAsideOnlyToReplace) {
  AddSource();
  SetRecoverWriteFn(&NoteWrittenName);
  const struct {
    const char* what;
    bool planted;
    DWORD policy;
    bool fails;
    bool aside;
    std::set<std::string> after;
  } cases[] = {
      {"free name", false, EXISTING_OVERWRITE, false, false, {"a_b"}},
      {"taken name, new name", true, EXISTING_NEW_NAME, false, false, {"a_b", "a_b (1)"}},
      {"taken name, overwrite", true, EXISTING_OVERWRITE, false, true, {"a_b"}},
      {"taken name, overwrite, copy fails", true, EXISTING_OVERWRITE, true, true, {"a_b"}},
      {"free name, copy fails", false, EXISTING_NEW_NAME, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.planted) testsupport::WriteAll(dir.path() / "a_b", "old");
    g_writtenAs.clear();
    g_failWrites = c.fails;
    RecoverJob job;
    job.existingPolicy = c.policy;
    DirFd d(dir.path());
    CopyProgressRecord progress{};
    EXPECT_EQ(SaveFileToDir(job, devices, progress, source, 12, d.fd, dir.path().string()), !c.fails);
    if (c.aside) {
      EXPECT_EQ(g_writtenAs.rfind(SAVE_TEMP_NAME, 0), 0u) << g_writtenAs;
    } else {
      EXPECT_EQ(g_writtenAs, c.planted ? "a_b (1)" : "a_b");
    }
    EXPECT_EQ(TreeOf(dir.path()), c.after);
    if (c.planted) {
      EXPECT_EQ(ReadString(dir.path() / "a_b") == "old", c.fails || !c.aside);
    }
  }
  g_failWrites = false;
}

TEST_F(WriterJob, ReadErrorModes) {
  // The second 4 MiB piece of big.bin (sectors 1000 + 8192 on) has a bad sector.
  medium->FailSector(1000 + 8192 + 5);
  const struct {
    DWORD mode;
    UINT64 size;
    BOOL ok;
  } cases[] = {
      {READERR_CLEAR, 0, FALSE}, {READERR_KEEP, (8192 + 5) * 512, FALSE}, {READERR_IGNORE, 5000000, TRUE}};
  for (const auto& c : cases) {
    RunExtentList extents = {RunExtent{0, 0, 1000, (5000000 + 511) / 512}};
    RecoverJob job;
    CopyProgressRecord progress{};
    DirFd d(target.path());
    std::string used;
    const int fd = CreateSaveFile(d.fd, "big.bin", 0644, &used);
    ASSERT_GE(fd, 0);
    UINT64 written = 0;
    OtherReadFailCount = 0;
    EXPECT_EQ(CopyFileRuns(job, device, progress, fd, extents, 5000000, c.mode, &written), c.ok) << c.mode;
    // One failed request is one read error for the user, whatever its re-reads found.
    EXPECT_EQ(OtherReadFailCount.load(), 1u) << c.mode;
    close(fd);
    EXPECT_EQ(fs::file_size(target.path() / used), c.size) << c.mode;
    if (c.mode == READERR_IGNORE) {
      // The failed piece is read again sector by sector: only the bad sector is zeros.
      const std::string text = ReadString(target.path() / used);
      const size_t bad = (8192 + 5) * 512;
      size_t wrong = 0;
      for (size_t i = 0; i < text.size(); ++i) {
        const BYTE want = i >= bad && i < bad + 512 ? 0 : Pattern(1000 * 512 + i);
        wrong += BYTE(text[i]) != want;
      }
      EXPECT_EQ(wrong, 0u);
      EXPECT_EQ(job.unreadableSectors, 1u);
    }
  }
}

UINT64 g_bytesWritten = 0;
ssize_t CountWrittenBytes(int fd, const void* data, size_t count) {
  g_bytesWritten += count;
  return write(fd, data, count);
}

// Holes inside the file and at its end are passed over, never written as zeros: the file reads
// whole with its length, and the target was given only the stored bytes.
TEST_F(WriterJob, HolesAreNotWritten) {
  const UINT64 hole = 64 * 1024 * 1024;
  const RunExtent sparse{RUN_SPARSE_DELTA, 0, RUN_SPARSE_FIRST_SECTOR, hole / 512};
  const RunExtentList extents = {RunExtent{0, 0, 1000, 8}, sparse, RunExtent{0, 0, 3000, 8}, sparse};
  const UINT64 size = 4096 + hole + 4096 + hole;
  DirFd d(target.path());
  std::string used;
  const int fd = CreateSaveFile(d.fd, "holes.bin", 0644, &used);
  ASSERT_GE(fd, 0);
  g_bytesWritten = 0;
  SetRecoverWriteFn(&CountWrittenBytes);
  RecoverJob job;
  CopyProgressRecord progress{};
  UINT64 written = 0;
  EXPECT_TRUE(CopyFileRuns(job, device, progress, fd, extents, size, READERR_KEEP, &written));
  close(fd);
  EXPECT_EQ(written, size);
  EXPECT_EQ(progress.bytesDone, size);
  EXPECT_EQ(g_bytesWritten, 8192u);
  std::ifstream in(target.path() / used, std::ios::binary);
  std::vector<char> got(4096);
  for (const UINT64 at : {UINT64(0), 4096 + hole}) {
    in.seekg(std::streamoff(at));
    ASSERT_TRUE(in.read(got.data(), std::streamsize(got.size())));
    const UINT64 from = at == 0 ? 1000 * 512 : 3000 * 512;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(BYTE(got[i]), Pattern(from + i)) << at + i;
  }
  in.seekg(std::streamoff(4096 + hole / 2));
  ASSERT_TRUE(in.read(got.data(), std::streamsize(got.size())));
  EXPECT_EQ(std::count(got.begin(), got.end(), '\0'), std::ptrdiff_t(got.size()));
  EXPECT_EQ(fs::file_size(target.path() / used), size);
}

// Extents that end before the file's size (runs refused as damage), for data kept as it is and in
// compression units of 128 sectors: the read-error choice decides the rest, counted unreadable
// under each, and "ignore" passes over it as zeros, writing only what was read.
TEST_F(WriterJob, ExtentsEndingEarlyFollowTheReadErrorChoice) {
  const UINT64 unit = 128 * 512, size = 3 * unit + 1000;
  for (const UINT64 unitSectors : {UINT64(0), UINT64(128)}) {
    for (const DWORD mode : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
      SCOPED_TRACE(::testing::Message() << unitSectors << " sectors a unit, mode " << mode);
      // One whole unit's sectors, stored as they are (no sparse tail).
      RunExtentList extents = {RunExtent{0, 0, 1000, 128}};
      extents.unitSectors = unitSectors;
      DirFd d(target.path());
      std::string used;
      const int fd = CreateSaveFile(d.fd, "short.bin", 0644, &used);
      ASSERT_GE(fd, 0);
      g_bytesWritten = 0;
      SetRecoverWriteFn(&CountWrittenBytes);
      RecoverJob job;
      CopyProgressRecord progress{};
      UINT64 written = 0;
      bool sourceFailed = false;
      const BOOL ok = CopyFileRuns(job, device, progress, fd, extents, size, mode, &written, &sourceFailed);
      close(fd);
      SetRecoverWriteFn(nullptr);
      EXPECT_EQ(ok, mode == READERR_IGNORE);
      EXPECT_EQ(sourceFailed, mode != READERR_IGNORE);
      const UINT64 kept = mode == READERR_CLEAR ? 0 : mode == READERR_KEEP ? unit : size;
      EXPECT_EQ(written, kept);
      EXPECT_EQ(fs::file_size(target.path() / used), kept);
      EXPECT_EQ(g_bytesWritten, mode == READERR_CLEAR ? g_bytesWritten : unit);
      EXPECT_EQ(job.unreadableSectors, (size - unit + 511) / 512);  // under every choice
      if (mode != READERR_CLEAR) {
        const std::string text = ReadString(target.path() / used);
        size_t wrong = 0;
        for (size_t i = 0; i < text.size(); ++i)
          wrong += BYTE(text[i]) != (i < unit ? Pattern(1000 * 512 + i) : 0);
        EXPECT_EQ(wrong, 0u);
      }
      fs::remove(target.path() / used);
    }
  }
}

// A target that will not grow a file to a trailing hole's end (here a size limit refuses the
// truncation) gets the hole as zeros only when they fit: a hole of 1 PiB fits nowhere, so the copy
// fails as on a full target at once instead of writing zeros until the target is full.
TEST_F(WriterJob, AHoleTheTargetCannotKeepIsNeverWrittenPastItsFreeSpace) {
  const UINT64 hole = UINT64(1) << 50;
  const RunExtentList extents = {RunExtent{0, 0, 1000, 8},
                                 RunExtent{RUN_SPARSE_DELTA, 0, RUN_SPARSE_FIRST_SECTOR, hole / 512}};
  DirFd d(target.path());
  std::string used;
  const int fd = CreateSaveFile(d.fd, "far.bin", 0644, &used);
  ASSERT_GE(fd, 0);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  limited.rlim_cur = 64 << 20;  // what a target without the check would be given before it ended
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  g_bytesWritten = 0;
  SetRecoverWriteFn(&CountWrittenBytes);
  RecoverJob job;
  CopyProgressRecord progress{};
  UINT64 written = 0;
  bool sourceFailed = true;
  errno = 0;
  const BOOL ok =
      CopyFileRuns(job, device, progress, fd, extents, 4096 + hole, READERR_IGNORE, &written, &sourceFailed);
  const int err = errno;
  SetRecoverWriteFn(nullptr);
  setrlimit(RLIMIT_FSIZE, &old);
  close(fd);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(sourceFailed);
  EXPECT_EQ(SaveFailFromErrno(err), SaveFail::TargetFull);
  EXPECT_EQ(g_bytesWritten, 4096u);
}

ssize_t FullDisk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(WriterJob, FullTargetCountsEveryFileAsFailed) {
  AddSource();
  SetRecoverWriteFn(&FullDisk);
  RecoverJob job;
  WriteAll(job);
  // Only the empty file needs no write; the others leave nothing behind.
  EXPECT_EQ(job.filesWritten, 1u);
  EXPECT_EQ(job.filesFailed, 4u);
  EXPECT_EQ(TreeOf(target.path()), (std::set<std::string>{"__", "empty"}));
}

// A file-size limit on the writer: the one file over it fails and is removed (the signal
// does not end the program); the others are written. Unread source sectors are another
// matter: the read-error mode keeps what was read under the file's name.
TEST_F(WriterJob, SizeLimitRemovesTheFailedFileButReadErrorsKeepWhatWasRead) {
  AddSource();
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  limited.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  RecoverJob job;
  WriteAll(job);
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(job.filesWritten, 4u);
  EXPECT_EQ(job.filesFailed, 1u);
  EXPECT_EQ(TreeOf(target.path()),
            (std::set<std::string>{"__", "__/.._.._escape.txt", "a_b", "___[31m", "empty"}));

  medium->FailSector(1000 + 8192 + 5);
  RecoverJob keep;
  keep.readErrorMode = READERR_KEEP;
  WriteAll(keep);
  EXPECT_EQ(keep.filesFailed, 1u);
  EXPECT_EQ(fs::file_size(target.path() / "big (damaged).bin"), (8192u + 5) * 512);
  for (const auto& name : TreeOf(target.path()))
    EXPECT_EQ(name.find(SAVE_TEMP_NAME), std::string::npos) << name;
}

// One unreadable sector in big.bin: whatever the read-error mode, no file is left under its own
// name looking recovered. It is left out, or kept under the damaged name and counted.
TEST_F(WriterJob, OneBadSectorNeverLeavesAFileUnderItsOwnName) {
  AddSource();
  medium->FailSector(1000 + 8192 + 5);
  const struct {
    DWORD mode;
    const char* kept;  // the name big.bin is kept under; null when left out
    UINT64 size;
  } cases[] = {
      {READERR_CLEAR, nullptr, 0},
      {READERR_KEEP, "big (damaged).bin", (8192 + 5) * 512},
      {READERR_IGNORE, "big (damaged).bin", 5000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    RecoverJob job;
    job.readErrorMode = c.mode;
    DirFd d(dir.path());
    CopyProgressRecord progress{};
    for (DWORD child : RootChildren())
      SaveDirTree(job, devices, progress, source, child, d.fd, dir.path().string(), FALSE);
    std::set<std::string> want = {"__", "__/.._.._escape.txt", "a_b", "___[31m", "empty"};
    if (c.kept) want.insert(c.kept);
    EXPECT_EQ(TreeOf(dir.path()), want);
    EXPECT_EQ(job.filesWritten, 4u);
    EXPECT_EQ(job.filesFailed, 1u);
    EXPECT_EQ(job.filesDamaged, c.kept ? 1u : 0u);
    if (!c.kept) continue;
    // What did read is the medium's; only the bad sector is zeros.
    const std::string text = ReadString(dir.path() / c.kept);
    ASSERT_EQ(text.size(), c.size);
    const size_t bad = (8192 + 5) * 512;
    size_t wrong = 0;
    for (size_t i = 0; i < text.size(); ++i)
      wrong += BYTE(text[i]) != (i >= bad && i < bad + 512 ? 0 : Pattern(1000 * 512 + i));
    EXPECT_EQ(wrong, 0u);
  }
}

// A file smaller than one copy piece (a photo) with unreadable sectors, for each read-error
// mode: what stays in the target, under which name, and how the job counts it.
TEST_F(WriterJob, SmallFileSectorFailuresByReadErrorMode) {
  constexpr UINT64 kFirst = 3000, kSize = 300000, kSectors = (kSize + 511) / 512;  // last sector 500 bytes
  enum Where { FIRST, MIDDLE, LAST, WHOLE };
  const struct {
    Where where;
    DWORD mode;
    const char* kept;  // the name the photo is kept under; null when left out
    UINT64 size;       // its bytes
    DWORD damaged;
  } cases[] = {
      {FIRST, READERR_CLEAR, nullptr, 0, 0},
      {MIDDLE, READERR_CLEAR, nullptr, 0, 0},
      {LAST, READERR_CLEAR, nullptr, 0, 0},
      {WHOLE, READERR_CLEAR, nullptr, 0, 0},
      {FIRST, READERR_KEEP, nullptr, 0, 0},
      {MIDDLE, READERR_KEEP, "photo (damaged).jpg", 102400, 1},
      {LAST, READERR_KEEP, "photo (damaged).jpg", (kSectors - 1) * 512, 1},
      {WHOLE, READERR_KEEP, nullptr, 0, 0},
      {FIRST, READERR_IGNORE, "photo (damaged).jpg", kSize, 1},
      {MIDDLE, READERR_IGNORE, "photo (damaged).jpg", kSize, 1},
      {LAST, READERR_IGNORE, "photo (damaged).jpg", kSize, 1},
      // Nothing read: zeros alone are no recovered file.
      {WHOLE, READERR_IGNORE, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "where " << c.where << ", mode " << c.mode);
    std::vector<uint8_t> bytes(kSectors * 512 + kFirst * 512 + 4096);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = Pattern(i);
    auto photoMedium = std::make_shared<MemoryDevice>(bytes, "photo");
    std::vector<UINT64> bad;
    if (c.where == FIRST) bad = {0};
    if (c.where == MIDDLE) bad = {200};  // byte 102,400
    if (c.where == LAST) bad = {kSectors - 1};
    if (c.where == WHOLE)
      for (UINT64 k = 0; k < kSectors; ++k) bad.push_back(k);
    for (UINT64 k : bad) photoMedium->FailSector(kFirst + k);
    RegisterMemoryDevice("mem:photo", photoMedium);
    PartInfo p;
    p.fsCode = FS_FOUNDFILES;
    p.devicePath = u"mem:photo";
    p.AddStandardFolders();
    storetest::Add(p, 10, 5, KIND_FILE, u"photo.jpg", kSize, 0, 0, kFirst);
    p.LinkFolders(FALSE);
    const DWORD photoSource = TheFileStore().AddPartSource(nullptr, p, FALSE) - 1;

    TempDir dir;
    RecoverJob job;
    job.readErrorMode = c.mode;
    VolumeDevices photoDevices{nullptr, false};
    DirFd d(dir.path());
    CopyProgressRecord progress{};
    EXPECT_FALSE(SaveFileToDir(job, photoDevices, progress, photoSource, 10, d.fd, dir.path().string()));
    EXPECT_EQ(TreeOf(dir.path()), c.kept ? std::set<std::string>{c.kept} : std::set<std::string>{});
    EXPECT_EQ(job.filesWritten, 0u);
    EXPECT_EQ(job.filesFailed, 1u);
    EXPECT_EQ(job.filesDamaged, c.damaged);
    EXPECT_EQ(job.bytesWritten, c.size);
    if (!c.kept) continue;
    // What is kept is the medium's bytes; an unreadable sector written at all is zeros.
    const std::string text = ReadString(dir.path() / c.kept);
    ASSERT_EQ(text.size(), c.size);
    size_t wrong = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const bool unread = std::find(bad.begin(), bad.end(), i / 512) != bad.end();
      wrong += BYTE(text[i]) != (unread ? 0 : Pattern(kFirst * 512 + i));
    }
    EXPECT_EQ(wrong, 0u);
  }
  RegisterMemoryDevice("mem:photo", nullptr);
}

TEST_F(WriterJob, StopEndsTheWalk) {
  AddSource();
  RecoverJob job;
  job.state = SCAN_STOP;
  WriteAll(job);
  EXPECT_EQ(job.filesWritten, 0u);
  EXPECT_TRUE(fs::is_empty(target.path()));
}

}  // namespace
