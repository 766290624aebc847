// exFAT volumes at the format's limits, made by mkfs.exfat and the test writer: a root folder of
// many clusters (well over 64 KiB, its chain broken up by file data) and names of 255 characters.
#include <gtest/gtest.h>

#include "fattestutil.h"
#include "fixtures/exfatwriter.h"
#include "parsefilesystem/parseexfat.h"

using namespace fattest;
using exfatfixture::ExfatWriter;

namespace {

class ExfatLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("mkfs.exfat")) GTEST_SKIP() << "mkfs.exfat missing";
    EnableParsing();
    ResetParsedExfatLbas();
    ASSERT_EQ(0, ShellStatus("truncate -s 16M '" + image_ + "' && mkfs.exfat -c 4096 '" + image_ + "'"));
  }
  void ExpectFsckClean() { ExpectExfatFsckClean(image_); }
  std::vector<uint8_t> ReadFile(PartInfo& part, const FileInfo& file) {
    RunExtentList runs;
    if (!GetExfatFileExtents(part, file, runs)) return {};
    return ReadRuns(part, runs, file.size);
  }
  TempDir dir_;
  std::string image_ = dir_ / "vol.img";
};

TEST_F(ExfatLimits, RootFolderOfManyClustersIsListedToItsEnd) {
  // 800 three-entry sets fill about 75 KiB of root: 19 clusters of 4 KiB. Every 100th file has
  // data, so the root's next cluster is not the one after its last.
  std::map<std::string, std::vector<uint8_t>> files;
  std::mt19937 rng(9);
  {
    ExfatWriter w(image_);
    for (int i = 0; i < 800; ++i) {
      const std::string name = "file" + std::to_string(i);
      files[name] = i % 100 == 99 ? RandomBytes(rng, 5000) : std::vector<uint8_t>();
      w.AddFile(w.Root(), name, files[name], i % 200 == 99);
    }
    w.Save();
  }
  ExpectFsckClean();
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit freeFiles{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));
  const auto listed = ListByPath(part);
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u);
    const FileInfo& f = *listed.find(name)->second.record;
    EXPECT_EQ(f.Kind(), KIND_FILE);
    EXPECT_EQ(f.size, data.size());
    if (!data.empty()) {
      EXPECT_EQ(ReadFile(part, f), data);
    }
  }
}

TEST_F(ExfatLimits, NamesOf255Characters) {
  std::string longest, deleted;
  for (int i = 0; i < 255; ++i) longest.push_back(char('a' + i % 26));
  deleted = "Z" + longest.substr(1);
  std::mt19937 rng(3);
  const auto data = RandomBytes(rng, 6000);
  {
    ExfatWriter w(image_);
    const uint32_t dir = w.AddDir(w.Root(), longest);
    w.AddFile(dir, longest, data, false);
    w.AddFile(w.Root(), deleted, data, true);
    w.Delete(w.Root(), deleted);
    w.Save();
  }
  ExpectFsckClean();
  PartInfo part = ImageVolume(image_, FS_EXFAT);
  FreeFilesOnExit freeFiles{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseExfat(&state, part));
  const auto listed = ListByPath(part);
  ASSERT_EQ(listed.count(longest), 1u);
  EXPECT_EQ(listed.find(longest)->second.record->Kind(), KIND_FOLDER);
  ASSERT_EQ(listed.count(longest + "/" + longest), 1u);
  EXPECT_EQ(ReadFile(part, *listed.find(longest + "/" + longest)->second.record), data);
  ASSERT_EQ(listed.count(deleted), 1u);
  const FileInfo& gone = *listed.find(deleted)->second.record;
  EXPECT_EQ(gone.Kind(), KIND_DELETED_FILE);
  EXPECT_EQ(ReadFile(part, gone), data);
}

}  // namespace
