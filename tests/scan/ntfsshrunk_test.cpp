// An NTFS partition deleted and made again smaller at the same start, then formatted (a common
// repartitioning mistake): the earlier volume's records survive past the new MFT, most of its
// data past the new partition's end and its backup boot sector at its old end. Where nothing
// else took that space its files come back whole, each once; where the next partition holds it,
// they are told as lying outside their partition, not as unreadable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverwrite.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace {

using ntfswiped::Content;
using testsupport::Shell;

constexpr UINT64 kStart = 2048;
constexpr UINT64 kOldSectors = 32768;  // 16 MiB: the volume filled first
constexpr UINT64 kNewSectors = 8192;   // 4 MiB: the partition made again at the same start
constexpr UINT64 kDiskSectors = kStart + kOldSectors + 2048;

struct OldFile {
  std::string content;
  int64_t record = -1;
};

class NtfsPartitionMadeSmaller : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsPartitionMadeSmaller() : WipedNtfsTest("ntfsshrunk") {}

  // The earlier volume: files of several sizes and a folder of pictures (their index entries are
  // found too), filling it well past where the new partition ends.
  void WriteOld(int cluster = 4096) {
    ASSERT_TRUE(Shell("ffmpeg -v quiet -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 12 -q:v 3 " +
                      (dir_ / "p%02d.jpg").string()));
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kOldSectors * 512) + " " + vol_));
    ASSERT_TRUE(
        Shell("mkntfs -F -q -Q -c " + std::to_string(cluster) + " -L OLD " + vol_ + " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    auto add = [&](const std::string& path, const std::string& data) {
      ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << path;
      ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0) << path;
      old_[path] = {data, NtfsBuilderRecord(b, path.c_str())};
    };
    ASSERT_EQ(NtfsBuilderMkdir(b, "Album"), 0);
    for (int k = 0; k < 14; ++k) add("old" + std::to_string(k) + ".bin", Content(k, 20000 * (k + 1) + 300));
    for (int j = 1; j <= 12; ++j) {
      char frame[16];
      std::snprintf(frame, sizeof frame, "p%02d.jpg", j);
      add("Album/holiday-" + std::to_string(j) + ".jpg", testsupport::ReadString(dir_ / frame));
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    oldImage_ = testsupport::ReadString(vol_);
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kDiskSectors * 512) + " " + img_));
    ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=" + std::to_string(kStart) +
                      " conv=notrunc status=none"));
  }

  // The table written again with a smaller first partition (and, given, a second one over the
  // rest of the earlier volume, or a FAT32 one over the sectors [fatStart, fatEnd) of it), then
  // mkntfs over the first partition's sectors as they lie (and mkfs.fat over the FAT32 one's);
  // wipeBackup zeroes the earlier volume's backup boot sector at its old last sector.
  void Repartition(bool second, int cluster = 4096, bool wipeBackup = false, UINT64 fatStart = 0,
                   UINT64 fatEnd = 0) {
    std::string table =
        "start=" + std::to_string(kStart) + ", size=" + std::to_string(kNewSectors) + ", type=7\\n";
    if (second)
      table += "start=" + std::to_string(kStart + kNewSectors) +
               ", size=" + std::to_string(kOldSectors - kNewSectors) + ", type=7\\n";
    if (fatEnd > fatStart)
      table +=
          "start=" + std::to_string(fatStart) + ", size=" + std::to_string(fatEnd - fatStart) + ", type=c\\n";
    ASSERT_TRUE(Shell("printf '" + table + "' | sfdisk -q " + img_ + " >/dev/null"));
    if (fatEnd > fatStart) {
      const std::string fat = (dir_ / "fat.img").string();
      ASSERT_TRUE(Shell("dd if=" + img_ + " of=" + fat + " bs=512 skip=" + std::to_string(fatStart) +
                        " count=" + std::to_string(fatEnd - fatStart) + " status=none"));
      ASSERT_TRUE(Shell("mkfs.fat -F 32 -s 1 -n NEWFAT " + fat + " >/dev/null 2>&1"));
      ASSERT_TRUE(Shell("dd if=" + fat + " of=" + img_ + " bs=512 seek=" + std::to_string(fatStart) +
                        " conv=notrunc status=none"));
    }
    const std::string part = (dir_ / "part.img").string();
    ASSERT_TRUE(Shell("dd if=" + img_ + " of=" + part + " bs=512 skip=" + std::to_string(kStart) +
                      " count=" + std::to_string(kNewSectors) + " status=none"));
    ASSERT_TRUE(
        Shell("mkntfs -F -q -Q -c " + std::to_string(cluster) + " -L NEW " + part + " >/dev/null 2>&1"));
    ASSERT_TRUE(Shell("dd if=" + part + " of=" + img_ + " bs=512 seek=" + std::to_string(kStart) +
                      " conv=notrunc status=none"));
    if (wipeBackup)
      ASSERT_TRUE(Shell("dd if=/dev/zero of=" + img_ + " bs=512 count=1 seek=" +
                        std::to_string(kStart + kOldSectors - 1) + " conv=notrunc status=none"));
    disk_ = testsupport::ReadString(img_);
  }

  // Where an old file's bytes begin on the disk (in sectors) when its record and bytes survived
  // the format whole; 0 when either did not.
  UINT64 SurvivingAt(const OldFile& file) const {
    const BYTE* boot = reinterpret_cast<const BYTE*>(oldImage_.data());
    const size_t recordBytes = NtfsRecordBytes(boot);
    const size_t at =
        size_t(Le64(boot + 48)) * boot[13] * Le16(boot + 11) + size_t(file.record) * recordBytes;
    if (oldImage_.compare(at, recordBytes, disk_, kStart * 512 + at, recordBytes) != 0) return 0;
    for (size_t pos = 0; pos + file.content.size() <= disk_.size(); pos += 512)
      if (disk_.compare(pos, file.content.size(), file.content) == 0) return pos / 512;
    return 0;
  }

  // Where an old file's bytes began on the disk (in sectors) before the partition was made again.
  UINT64 OldAt(const OldFile& file) const {
    for (size_t at = oldImage_.find(file.content); at != std::string::npos;
         at = oldImage_.find(file.content, at + 1))
      if (at % 512 == 0) return kStart + at / 512;
    return 0;
  }

  // Scans the disk; the files each source but the new volume lists, by name.
  void Scan() {
    ScanState state{SCAN_RUNNING};
    ASSERT_TRUE(ScanImageFile(img_, MODE_DEEP, state));
    FileStore& store = TheFileStore();
    for (DWORD id = 0; id < store.SourceCount(); ++id) {
      const PartInfo* p = store.SourceRecord(id);
      if (!p || p->fsCode != FS_NTFS || p->label == CString(u"NEW")) continue;
      for (DWORD k = ROOT_FOLDER_INDEX + 1; k < p->NextIndex(); ++k)
        if (const FileInfo* f = p->GetFile(k, TRUE); f && f->name && f->IsFile())
          ++listed_[CString(f->name).ToUtf8()];
    }
  }
  // Recovers every source into out/, emptied first; what was written, by path.
  void RecoverAll(RecoverJob& job, DWORD readErrors) {
    recovered_.clear();
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    job.readErrorMode = readErrors;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) recovered_.emplace(e.path().string(), testsupport::ReadString(e.path()));
  }

  // How many times a file named name was written with exactly these bytes.
  int WrittenCount(const std::string& name, const std::string& content) const {
    int n = 0;
    for (const auto& [path, data] : recovered_) n += path.ends_with("/" + name) && data == content;
    return n;
  }

  std::string oldImage_, disk_;
  std::map<std::string, OldFile> old_;
  std::map<std::string, int> listed_;
};

// Nothing took the space past the new partition: every surviving old file is written once with
// its bytes, listed once, nothing fails; whether the earlier volume's backup boot sector tells its
// end or, with that sector gone and its MFT elsewhere than the new one, its own $Bitmap.
TEST_F(NtfsPartitionMadeSmaller, OldFilesPastTheNewEndComeBackOnceWhereTheSpaceIsFree) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("ffmpeg"))
    GTEST_SKIP() << "sfdisk or ffmpeg is not installed";
  struct Case {
    const char* name;
    int oldCluster, newCluster;
    bool wipeBackup;
  };
  const Case cases[] = {{"the backup boot sector tells the end", 4096, 4096, false},
                        {"the earlier $Bitmap tells the end", 65536, 4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    old_.clear();
    listed_.clear();
    TheFileStore().Reset(nullptr, FALSE);
    ReleaseAllSectorInfo();
    ResetNtfsScanLists();
    WriteOld(c.oldCluster);
    ASSERT_FALSE(HasFatalFailure());
    Repartition(false, c.newCluster, c.wipeBackup);
    ASSERT_FALSE(HasFatalFailure());
    Scan();
    RecoverJob job;
    RecoverAll(job, READERR_KEEP);
    size_t past = 0, pictures = 0;
    for (const auto& [path, file] : old_) {
      const UINT64 at = SurvivingAt(file);
      if (at == 0) continue;
      past += at >= kStart + kNewSectors;
      const std::string name = std::filesystem::path(path).filename().string();
      pictures += name.ends_with(".jpg");
      EXPECT_EQ(listed_[name], 1) << name;
      EXPECT_EQ(WrittenCount(name, file.content), 1) << name;
    }
    EXPECT_GE(past, 10u) << "the fixture left few old files past the new end";
    EXPECT_GE(pictures, 4u) << "the fixture left few pictures";
    EXPECT_EQ(job.filesFailed, 0u);
    for (const SaveFailure& f : job.failures) ADD_FAILURE() << f.path;
  }
}

// The next partition took that space: the old files there are told as lying outside their
// partition (in every read-error choice), never as unreadable on the source, and none is
// written from the other partition's sectors; those inside the new partition still come back.
TEST_F(NtfsPartitionMadeSmaller, OldFilesInTheNextPartitionAreToldAsLyingOutside) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("ffmpeg"))
    GTEST_SKIP() << "sfdisk or ffmpeg is not installed";
  WriteOld();
  ASSERT_FALSE(HasFatalFailure());
  Repartition(true);
  ASSERT_FALSE(HasFatalFailure());
  Scan();
  for (const DWORD choice : {READERR_CLEAR, READERR_KEEP, READERR_IGNORE}) {
    SCOPED_TRACE(choice);
    RecoverJob job;
    RecoverAll(job, choice);
    std::map<std::string, SaveFail> failed = ntfswiped::FailuresByName(job);
    size_t outside = 0;
    for (const auto& [path, file] : old_) {
      const UINT64 at = SurvivingAt(file);
      const std::string name = std::filesystem::path(path).filename().string();
      if (at == 0) continue;
      EXPECT_LE(listed_[name], 1) << name;
      if (at >= kStart + kNewSectors) {
        ++outside;
        ASSERT_TRUE(failed.count(name)) << name;
        EXPECT_EQ(failed[name], SaveFail::OutsidePartition) << name;
        EXPECT_EQ(WrittenCount(name, file.content), 0) << name;
      } else if (at + (file.content.size() + 511) / 512 <= kStart + kNewSectors) {
        EXPECT_EQ(WrittenCount(name, file.content), 1) << name;
      }
    }
    EXPECT_GE(outside, 10u);
    for (const auto& [name, reason] : failed) EXPECT_NE(reason, SaveFail::SourceUnreadable) << name;
  }
}

// A FAT32 partition made in part of the space the first one gave up: the old files that lie
// wholly in the space no partition holds, before it and after it, come back with their bytes;
// those inside it are told as lying outside their partition and never read from it.
TEST_F(NtfsPartitionMadeSmaller, OldFilesAroundANewPartitionInTheFreedSpaceComeBack) {
  if (!testsupport::HaveTool("sfdisk") || !testsupport::HaveTool("ffmpeg") ||
      !testsupport::HaveTool("mkfs.fat"))
    GTEST_SKIP() << "sfdisk, ffmpeg or mkfs.fat is not installed";
  WriteOld();
  ASSERT_FALSE(HasFatalFailure());
  // The FAT32 partition over the middle half of the old files past the new end, on 4 KiB bounds.
  std::vector<UINT64> past;
  for (const auto& [path, file] : old_)
    if (const UINT64 at = OldAt(file); at >= kStart + kNewSectors) past.push_back(at);
  std::sort(past.begin(), past.end());
  ASSERT_GE(past.size(), 9u);
  const UINT64 fatStart = (past[past.size() / 4] + 7) / 8 * 8, fatEnd = past[past.size() * 3 / 4] / 8 * 8;
  ASSERT_GT(fatEnd, fatStart + 1024);
  Repartition(false, 4096, false, fatStart, fatEnd);
  ASSERT_FALSE(HasFatalFailure());
  Scan();
  for (const DWORD choice : {READERR_CLEAR, READERR_KEEP}) {
    SCOPED_TRACE(choice);
    RecoverJob job;
    RecoverAll(job, choice);
    std::map<std::string, SaveFail> failed = ntfswiped::FailuresByName(job);
    size_t before = 0, after = 0, inside = 0;
    for (const auto& [path, file] : old_) {
      const UINT64 at = SurvivingAt(file), end = at + (file.content.size() + 511) / 512;
      const std::string name = std::filesystem::path(path).filename().string();
      if (at < kStart + kNewSectors) continue;
      if (end <= fatStart || at >= fatEnd) {
        (end <= fatStart ? before : after) += 1;
        EXPECT_EQ(WrittenCount(name, file.content), 1) << name;
        EXPECT_FALSE(failed.count(name)) << name;
      } else if (at >= fatStart && end <= fatEnd) {
        ++inside;
        ASSERT_TRUE(failed.count(name)) << name;
        EXPECT_EQ(failed[name], SaveFail::OutsidePartition) << name;
      }
      EXPECT_EQ(WrittenCount(name, file.content), end <= fatStart || at >= fatEnd ? 1 : 0) << name;
    }
    EXPECT_GE(before, 2u);
    EXPECT_GE(after, 2u);
    EXPECT_GE(inside, 2u);
  }
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
