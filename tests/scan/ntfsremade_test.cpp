// A GPT disk whose NTFS partition was deleted and made again 1 MiB later, then formatted and
// written to: the earlier volume's boot sector and MFT lie in the gap before the new partition,
// its data under the new volume. Its files the new volume left alone come back with their paths;
// none whose clusters the new volume took is written whole under its own name with the new
// volume's bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "ntfswipedtestutil.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "scan/recoverwrite.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"

namespace fs = std::filesystem;

namespace {

using ntfswiped::Content;
using testsupport::Shell;

constexpr UINT64 kOldStart = 2048;
constexpr UINT64 kNewStart = kOldStart + 2048;  // 1 MiB later
constexpr UINT64 kPartSectors = 32768;          // 16 MiB, both times
constexpr UINT64 kDiskSectors = kNewStart + kPartSectors + 2048;

class NtfsPartitionMadeAgainLater : public ntfswiped::WipedNtfsTest {
 protected:
  NtfsPartitionMadeAgainLater() : WipedNtfsTest("ntfsremade") {}

  // The earlier volume fills most of its partition with files of many sizes, some in folders.
  void WriteOld() {
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kDiskSectors * 512) + " " + img_));
    ASSERT_TRUE(Shell("sgdisk -o -n 1:" + std::to_string(kOldStart) + ":+" + std::to_string(kPartSectors) +
                      " -t 1:0700 " + img_ + " >/dev/null"));
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + vol_));
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L OLD " + vol_ + " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(vol_.c_str());
    ASSERT_NE(b, nullptr);
    for (const char* d : {"Docs", "Docs/Deep", "Music"}) ASSERT_EQ(NtfsBuilderMkdir(b, d), 0) << d;
    int k = 0;
    for (const char* d : {"", "Docs/", "Docs/Deep/", "Music/"})
      for (size_t size : {3000, 40000, 150000, 600000, 1200000}) {
        const std::string path = d + ("old-" + std::to_string(k) + ".bin");
        const std::string data = Content(k, size + k);
        ASSERT_EQ(NtfsBuilderCreate(b, path.c_str()), 0) << path;
        ASSERT_EQ(NtfsBuilderAppend(b, path.c_str(), data.data(), data.size()), 0) << path;
        old_[path] = data;
        ++k;
      }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    oldImage_ = testsupport::ReadString(vol_);
    ASSERT_TRUE(Shell("dd if=" + vol_ + " of=" + img_ + " bs=512 seek=" + std::to_string(kOldStart) +
                      " conv=notrunc status=none"));
  }

  // The partition deleted and made again 1 MiB on, formatted, and new files written that take
  // some of the earlier files' clusters.
  void RemakeLater() {
    ASSERT_TRUE(Shell("sgdisk -d 1 -n 1:" + std::to_string(kNewStart) + ":+" + std::to_string(kPartSectors) +
                      " -t 1:0700 " + img_ + " >/dev/null"));
    const std::string part = (dir_ / "part.img").string();
    ASSERT_TRUE(Shell("truncate -s " + std::to_string(kPartSectors * 512) + " " + part));
    ASSERT_TRUE(Shell("dd if=" + img_ + " of=" + part + " bs=512 skip=" + std::to_string(kNewStart) +
                      " count=" + std::to_string(kPartSectors) + " conv=notrunc status=none"));
    ASSERT_TRUE(Shell("mkntfs -F -q -Q -c 4096 -L NEW " + part + " >/dev/null 2>&1"));
    NtfsBuilder* b = NtfsBuilderOpen(part.c_str());
    ASSERT_NE(b, nullptr);
    for (const auto& [path, size] : {std::pair{"fresh0.bin", 600000}, {"fresh1.bin", 150000}}) {
      const std::string data = Content(900 + size % 97, size_t(size));
      ASSERT_EQ(NtfsBuilderCreate(b, path), 0);
      ASSERT_EQ(NtfsBuilderAppend(b, path, data.data(), data.size()), 0);
    }
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    ASSERT_TRUE(Shell("dd if=" + part + " of=" + img_ + " bs=512 seek=" + std::to_string(kNewStart) +
                      " conv=notrunc status=none"));
    disk_ = testsupport::ReadString(img_);
  }

  // Whether an old file's bytes are still where the earlier volume put them (its data begins at a
  // cluster in the earlier volume's image).
  bool Untouched(const std::string& content) const {
    for (size_t at = oldImage_.find(content); at != std::string::npos; at = oldImage_.find(content, at + 1))
      if (at % 4096 == 0) return disk_.compare(kOldStart * 512 + at, content.size(), content) == 0;
    return false;
  }

  std::string oldImage_, disk_;
  std::map<std::string, std::string> old_;  // path in the earlier volume -> bytes
};

TEST_F(NtfsPartitionMadeAgainLater, EarlierFilesUnderTheNewVolumeAreNeverWrittenWithItsBytes) {
  if (!testsupport::HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk is not installed";
  WriteOld();
  ASSERT_FALSE(HasFatalFailure());
  RemakeLater();
  ASSERT_FALSE(HasFatalFailure());
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ScanImageFile(img_, MODE_DEEP, state));
  for (const DWORD choice : {READERR_CLEAR, READERR_KEEP}) {
    SCOPED_TRACE(choice);
    recovered_.clear();
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    RecoverJob job;
    job.readErrorMode = choice;
    RecoverAllToFolder(CString::FromUtf8((dir_ / "out").string()), job);
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "out"))
      if (e.is_regular_file()) recovered_.emplace(e.path().string(), testsupport::ReadString(e.path()));
    std::map<std::string, SaveFail> failed = ntfswiped::FailuresByName(job);
    size_t untouched = 0, taken = 0;
    for (const auto& [path, content] : old_) {
      const std::string name = fs::path(path).filename().string();
      // Whatever the earlier volume lists under the file's own name holds its own bytes.
      for (const auto& [where, data] : recovered_)
        if (fs::path(where).filename() == name) EXPECT_TRUE(data == content) << where << " has other bytes";
      if (Untouched(content)) {
        ++untouched;
        EXPECT_TRUE(Recovered(path, content)) << path;
      } else {
        ++taken;
        ASSERT_TRUE(failed.count(name) || choice == READERR_KEEP) << name;
        if (failed.count(name)) EXPECT_EQ(failed[name], SaveFail::OutsidePartition) << name;
      }
    }
    EXPECT_GE(untouched, 8u) << "the fixture left few old files alone";
    EXPECT_GE(taken, 4u) << "the new volume took few old files' clusters";
  }
}

}  // namespace

#endif  // VANTOMIR_HAVE_NTFS3G
