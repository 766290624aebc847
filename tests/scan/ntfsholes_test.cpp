// Files with holes longer, all together, than their 16 MiB volume: one sparse, one in a folder
// with the compressed attribute, each with text at 0, 12 MiB and 24 MiB. No hole names a sector,
// so neither is bounded by the volume: a deep scan and recovery give both back whole, as The
// Sleuth Kit's icat reads them, and their holes take no room on the target. Then files of 1 GiB
// on a 2 MiB volume, one hole of nearly all of it: the same, as ntfscat reads them, whatever the
// read-error choice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfscompression.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/founddata.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadString;
using testsupport::Shell;
using testsupport::ShellOutput;

constexpr size_t kMiB = size_t(1) << 20;
constexpr size_t kTextBytes = 9000;
const size_t kOffsets[] = {0, 12 * kMiB, 24 * kMiB};

struct HoledFile {
  std::string path;  // in the volume
  std::string name;  // its name
  std::string data;
  int64_t record = -1;
};

std::string Text(int seed, size_t bytes = kTextBytes) {
  std::string s;
  for (int line = 0; s.size() < bytes; ++line)
    s += "piece " + std::to_string(seed) + " line " + std::to_string(line) + ": between the holes\n";
  s.resize(bytes);
  return s;
}

// Whether the test folder's file system keeps holes: a file grown by truncation takes no blocks.
bool TargetKeepsHoles(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  testsupport::WriteAll(probe, std::string_view());
  fs::resize_file(probe, 16 * kMiB);
  struct stat st;
  const bool keeps = stat(probe.c_str(), &st) == 0 && st.st_blocks * 512 < off_t(kMiB);
  fs::remove(probe);
  return keeps;
}

// A deep scan of an image and recovery of everything into a new folder out: the files written
// there.
std::vector<fs::path> ScanAndRecover(const std::string& image, const fs::path& out, RecoverJob& job) {
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  EXPECT_TRUE(RunImageDeepScan(image, obs, state, false));
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  fs::create_directories(out);
  RecoverAllToFolder(CString::FromUtf8(out.string()), job);
  std::vector<fs::path> got;
  for (const auto& e : fs::recursive_directory_iterator(out))
    if (e.is_regular_file()) got.push_back(e.path());
  return got;
}

class NtfsHoles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::HaveTool("mkntfs")) return;
    image_ = (dir_.path() / "holes.img").string();
    ASSERT_TRUE(Shell("truncate -s 16M " + image_ + " && mkntfs -Q -F -q -c 4096 -L Holes " + image_ +
                      " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(image_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Packed"), 0);
    ASSERT_EQ(NtfsBuilderCompressFolder(b, "Packed"), 0);
    files_ = {{"sparse.txt", "sparse.txt", ""}, {"Packed/packed.txt", "packed.txt", ""}};
    for (HoledFile& f : files_) {
      ASSERT_EQ(NtfsBuilderCreate(b, f.path.c_str()), 0) << f.path;
      for (size_t i = 0; i < std::size(kOffsets); ++i) {
        const std::string text = Text(int(i));
        ASSERT_EQ(NtfsBuilderWriteAt(b, f.path.c_str(), int64_t(kOffsets[i]), text.data(), text.size()), 0);
        f.data.resize(kOffsets[i], '\0');
        f.data += text;
      }
      f.record = NtfsBuilderRecord(b, f.path.c_str());
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }

  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs is not installed";
    PrepareParsingScan();
  }
  void TearDown() override { EndParsingScan(); }

  std::vector<fs::path> ScanAndRecover(RecoverJob& job) {
    return ::ScanAndRecover(image_, dir_.path() / ("out" + std::to_string(++runs_)), job);
  }

  static inline testsupport::TempDir dir_{"ntfs-holes"};
  static inline std::string image_;
  static inline std::vector<HoledFile> files_;
  static inline int runs_ = 0;
};

TEST_F(NtfsHoles, FilesLongerThanTheirVolumeComeBackWhole) {
  ASSERT_EQ(files_[0].data.size(), 25174824u);  // 24 MiB + the last text: longer than the volume
  if (testsupport::HaveTool("icat")) {
    for (const HoledFile& f : files_) {
      const std::string r = std::to_string(f.record);
      const std::string istat = ShellOutput("istat -f ntfs " + image_ + " " + r);
      EXPECT_NE(istat.find(f.name == "packed.txt" ? "Compressed" : "Sparse"), std::string::npos) << istat;
      EXPECT_TRUE(ShellOutput("icat -f ntfs " + image_ + " " + r) == f.data) << f.name;
    }
  }
  RecoverJob job;
  const std::vector<fs::path> got = ScanAndRecover(job);
  for (const HoledFile& f : files_) {
    SCOPED_TRACE(f.name);
    int found = 0;
    for (const fs::path& p : got) {
      if (p.filename() != f.name) continue;
      ++found;
      const std::string back = ReadString(p);
      EXPECT_TRUE(back == f.data) << back.size() << " bytes, want " << f.data.size();
    }
    EXPECT_EQ(found, 1);
  }
  for (const fs::path& p : got) EXPECT_EQ(p.filename().string().find("(damaged)"), std::string::npos) << p;
  EXPECT_EQ(job.filesFailed, 0u);
  EXPECT_EQ(job.filesDamaged, 0u);
}

TEST_F(NtfsHoles, HolesTakeNoRoomOnTheTarget) {
  // Only a target that keeps holes can show it.
  if (!TargetKeepsHoles(dir_.path())) GTEST_SKIP() << "the test folder's file system keeps no holes";
  RecoverJob job;
  const std::vector<fs::path> got = ScanAndRecover(job);
  int checked = 0;
  for (const fs::path& p : got) {
    for (const HoledFile& f : files_) {
      if (p.filename() != f.name) continue;
      ++checked;
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(UINT64(st.st_size), f.data.size()) << f.name;
      // Three texts of 9000 bytes: a few blocks each, never the 24 MiB of holes between them.
      EXPECT_LT(UINT64(st.st_blocks) * 512, UINT64(kMiB)) << f.name << ": " << st.st_blocks << " blocks";
    }
  }
  EXPECT_EQ(checked, int(files_.size()));
}

// A 2 MiB volume (511 clusters of 4 KiB) with two files of 1 GiB and some: 6000 bytes of text,
// a hole, 1120 bytes at 1 GiB; one sparse, one in a folder with the compressed attribute.
class NtfsFarHoles : public ::testing::Test {
 protected:
  static constexpr size_t kFar = size_t(1) << 30;

  static void SetUpTestSuite() {
    if (!testsupport::HaveTool("mkntfs")) return;
    image_ = (dir_.path() / "far.img").string();
    ASSERT_TRUE(Shell("truncate -s 2M " + image_ + " && mkntfs -Q -F -q -c 4096 -L Far " + image_ +
                      " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(image_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderMkdir(b, "Packed"), 0);
    ASSERT_EQ(NtfsBuilderCompressFolder(b, "Packed"), 0);
    for (const char* path : {"big.txt", "Packed/cbig.log"}) {
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0) << path;
      ASSERT_EQ(NtfsBuilderWriteAt(b, path, 0, head_.data(), head_.size()), 0) << path;
      ASSERT_EQ(NtfsBuilderWriteAt(b, path, int64_t(kFar), tail_.data(), tail_.size()), 0) << path;
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
  }

  void SetUp() override {
    if (image_.empty()) GTEST_SKIP() << "mkntfs is not installed";
    // Elsewhere each recovery would take gibibytes of the test folder's disk.
    if (!TargetKeepsHoles(dir_.path())) GTEST_SKIP() << "the test folder's file system keeps no holes";
    PrepareParsingScan();
  }
  void TearDown() override { EndParsingScan(); }

  // Whether a recovered file holds the head (zeros when it was lost), then zeros, then the tail at
  // 1 GiB, and is size bytes long: every stretch the target stores holds those bytes.
  static ::testing::AssertionResult HoldsThePieces(const fs::path& p, size_t size, bool headLost = false) {
    const int fd = open(p.c_str(), O_RDONLY);
    if (fd < 0) return ::testing::AssertionFailure() << "cannot open";
    std::string piece;
    bool same = true;
    for (off_t at = lseek(fd, 0, SEEK_DATA); same && at >= 0 && UINT64(at) < size;) {
      const off_t end = std::min<off_t>(lseek(fd, at, SEEK_HOLE), at + off_t(kMiB));
      piece.resize(size_t(end - at));
      if (pread(fd, piece.data(), piece.size(), at) != ssize_t(piece.size())) same = false;
      for (size_t i = 0; same && i < piece.size(); ++i) {
        const size_t o = size_t(at) + i;
        const char want = o < head_.size() ? (headLost ? '\0' : head_[o])
                          : o >= kFar      ? tail_[o - kFar]
                                           : '\0';
        same = piece[i] == want;
      }
      at = lseek(fd, end, SEEK_DATA);
    }
    close(fd);
    if (!same) return ::testing::AssertionFailure() << "other bytes";
    if (fs::file_size(p) != size) return ::testing::AssertionFailure() << fs::file_size(p) << " bytes";
    return ::testing::AssertionSuccess();
  }

  // The store source and index of a listed NTFS file of that name; index 0 when there is none.
  static void FindListed(const std::string& name, DWORD& source, DWORD& index) {
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    index = 0;
    for (DWORD id = 0; id < store.SourceCount() && !index; ++id)
      if (PartInfo* part = store.SourceRecord(id); part && part->fsCode == FS_NTFS)
        for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part->NextIndex() && !index; ++i)
          if (const FileInfo* f = part->GetFile(i); f && f->IsFile() && CString(f->name).ToUtf8() == name)
            source = id, index = i;
  }

  // The extents of a listed file of that name.
  static bool ExtentsOf(const std::string& name, RunExtentList& out) {
    DWORD source = 0, index = 0;
    FindListed(name, source, index);
    return index != 0 && GetFileExtents(source, index, out);
  }

  static inline testsupport::TempDir dir_{"ntfs-far-holes"};
  static inline std::string image_;
  static inline const std::string head_ = Text(1, 6000), tail_ = Text(2, 1120);
};

TEST_F(NtfsFarHoles, AGibibyteOnTwoMebibytesComesBackWholeInEveryMode) {
  const bool ntfscat = testsupport::HaveTool("ntfscat");
  const std::map<std::string, std::string> paths = {{"big.txt", "/big.txt"},
                                                    {"cbig.log", "/Packed/cbig.log"}};
  for (const DWORD mode : {READERR_KEEP, READERR_IGNORE, READERR_CLEAR}) {
    SCOPED_TRACE(mode);
    RecoverJob job;
    job.readErrorMode = mode;
    const std::vector<fs::path> got =
        ScanAndRecover(image_, dir_.path() / ("out" + std::to_string(mode)), job);
    std::map<std::string, int> found;
    for (const fs::path& p : got) {
      // A file cut short and saved as damaged counts too: it must hold the files' own bytes.
      std::string name = p.filename().string();
      if (const size_t at = name.find(SAVE_DAMAGED_MARK); at != std::string::npos)
        name.erase(at, std::strlen(SAVE_DAMAGED_MARK));
      const auto it = paths.find(name);
      if (it == paths.end()) continue;
      SCOPED_TRACE(p.filename().string());
      ++found[it->first];
      EXPECT_EQ(name, p.filename().string());
      EXPECT_TRUE(HoldsThePieces(p, kFar + tail_.size()));
      if (ntfscat) {
        EXPECT_TRUE(
            Shell("ntfscat " + image_ + " " + it->second + " 2>/dev/null | cmp -s - '" + p.string() + "'"));
      }
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_LT(UINT64(st.st_blocks) * 512, UINT64(kMiB)) << st.st_blocks << " blocks";
    }
    for (const auto& [name, path] : paths) EXPECT_EQ(found[name], 1) << name;
    EXPECT_EQ(job.filesFailed, 0u);
    EXPECT_EQ(job.filesDamaged, 0u);
    EXPECT_EQ(job.unreadableSectors, 0u);
  }
}

// What the target's free space is weighed against: the stored data of each, the compressed file's
// two units whole, never the gibibyte of hole between them.
TEST_F(NtfsFarHoles, WhatTheyTakeOnTheTargetIsTheirStoredData) {
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(image_, obs, state, false));
  const struct {
    const char* name;
    UINT64 bytes;
  } cases[] = {{"big.txt", 2 * 4096 + tail_.size()}, {"cbig.log", 16 * 4096 + tail_.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD source = 0, index = 0;
    FindListed(c.name, source, index);
    ASSERT_NE(index, 0u);
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    const FileInfo* f = store.GetFile(source, index);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, kFar + tail_.size());
    FileTotals totals;
    store.SumFiles(source, index, totals, &FileTargetBytes);
    EXPECT_EQ(totals.bytes, c.bytes);
  }
}

// The compressed file's first unit made undecodable (its chunk header broken): whatever the
// choice, none of its stored bytes are written as the file's. "keep" has nothing before that
// unit to keep; "zeros" gives it as zeros, and the hole after it stays a hole.
TEST_F(NtfsFarHoles, AnUndecodableUnitBeforeTheHoleFollowsTheReadErrorChoice) {
  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(image_, obs, state, false));
  RunExtentList extents;
  ASSERT_TRUE(ExtentsOf("cbig.log", extents));
  ASSERT_NE(extents.unitSectors, 0u);
  CompressionUnitWalker walker(extents);
  CompressionUnit unit;
  ASSERT_TRUE(walker.Next(unit));
  ASSERT_EQ(unit.storage, UnitStorage::Compressed);
  const std::string damaged = (dir_.path() / "damaged.img").string();
  fs::copy_file(image_, damaged, fs::copy_options::overwrite_existing);
  {
    std::fstream f(damaged, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(std::streamoff(unit.stored.front().firstSector * 512));
    f.write("\xFF\xFF", 2);
  }
  for (const DWORD mode : {READERR_KEEP, READERR_IGNORE, READERR_CLEAR}) {
    SCOPED_TRACE(mode);
    RecoverJob job;
    job.readErrorMode = mode;
    const std::vector<fs::path> got =
        ScanAndRecover(damaged, dir_.path() / ("lost" + std::to_string(mode)), job);
    int kept = 0;
    for (const fs::path& p : got) {
      const std::string name = p.filename().string();
      if (name.rfind("cbig", 0) != 0) {
        if (name.rfind("big", 0) == 0) EXPECT_TRUE(HoldsThePieces(p, kFar + tail_.size())) << name;
        continue;
      }
      ++kept;
      EXPECT_EQ(name, "cbig (damaged).log");
      EXPECT_TRUE(HoldsThePieces(p, kFar + tail_.size(), true));
      struct stat st;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_LT(UINT64(st.st_blocks) * 512, UINT64(kMiB)) << st.st_blocks << " blocks";
    }
    EXPECT_EQ(kept, mode == READERR_IGNORE ? 1 : 0);
    EXPECT_EQ(job.filesFailed, 1u);
    EXPECT_EQ(job.unreadableSectors, mode == READERR_IGNORE ? extents.unitSectors : 0u);
  }
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
