// The FAT parser on real images made by others: every file and folder that the reference
// listing names is listed with the same path and deleted mark, and the DFTT undelete image's
// files read back with their published MD5 where their clusters are contiguous.
#include <gtest/gtest.h>

#include <set>

#include "fattestutil.h"
#include "platform/md5.h"

using namespace fattest;

namespace {
const std::string kTestData = VANTOMIR_TESTDATA_DIR;

class FatRealImageTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    EnableParsing();
    ResetParsedFatLbas();
  }
  TempDir dir_;
};

// Our path in fls's spelling: the lost first character of a deleted 8.3 name is '_' there.
std::string FlsSpelling(std::string p) {
  for (size_t at = 0; (at = p.find('!', at)) != std::string::npos; ++at)
    if (at == 0 || p[at - 1] == '/') p[at] = '_';
  return p;
}
}  // namespace

TEST_P(FatRealImageTest, ListsEveryReferenceEntry) {
  const std::string name = GetParam();
  const std::string gz = kTestData + "/dfir/" + name + ".gz";
  const std::string ref = kTestData + "/dfir/reference/" + name + ".fls.txt";
  if (!std::filesystem::exists(gz) || !std::filesystem::exists(ref)) GTEST_SKIP() << "test data absent";
  const std::string image = dir_ / name;
  ASSERT_EQ(0, ShellStatus("(gzip -dc '" + gz + "' > '" + image + "')"));
  PartInfo probe = ImageVolume(image, FS_NONE);
  const bool fat16 = std::memcmp(probe.bootSector + 54, "FAT16", 5) == 0;
  PartInfo part = ImageVolume(image, fat16 ? FS_FAT16 : FS_FAT32);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));

  std::set<std::pair<bool, std::string>> ours;
  for (const auto& [path, item] : ListByPath(part))
    ours.insert({item.record->IsDeleted(), FlsSpelling(path)});
  const std::string text = testsupport::ReadString(ref);
  size_t total = 0, matched = 0;
  for (const FlsEntry& e : ParseFlsListing(text)) {
    if (e.path.rfind("$OrphanFiles", 0) == 0) continue;
    ++total;
    // This long name's checksum does not match its short entry; like the system we list the
    // file by its 8.3 name.
    const std::string path = e.path == "long_name_test.txt" ? "SHORT.TXT" : e.path;
    if (ours.count({e.deleted, path}))
      ++matched;
    else
      ADD_FAILURE() << name << ": not listed " << (e.deleted ? "(deleted) " : "") << e.path;
  }
  RecordProperty("matched", std::to_string(matched) + "/" + std::to_string(total));
  std::printf("%s: %zu of %zu reference entries listed\n", name.c_str(), matched, total);
}

INSTANTIATE_TEST_SUITE_P(Dfir, FatRealImageTest,
                         ::testing::Values("fat16.raw", "fat_deleted_dir.raw", "fat_lfn_test.raw"));

TEST(FatDfttUndelete, ContiguousDeletedFilesReadBackWithPublishedMd5) {
  const std::string zip = kTestData + "/dftt/6-undel-fat.zip";
  if (!std::filesystem::exists(zip) || !HaveTool("unzip")) GTEST_SKIP() << "test data absent";
  EnableParsing();
  ResetParsedFatLbas();
  TempDir dir;
  ASSERT_EQ(0, ShellStatus("unzip -o -q '" + zip + "' -d '" + dir.str() + "'"));
  PartInfo part = ImageVolume(dir / "6-undel-fat/6-fat-undel.dd", FS_FAT16);
  FreeFilesOnExit guard{part};
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(ParseFat(&state, part));
  const auto listed = ListByPath(part);
  // The published MD5s. frag1-3 are fragmented: their freed chains cannot tell where the
  // later fragments were, so they may read as the contiguous guess the page also lists. Where
  // that guess runs into a file made after them (frag2 was made after frag1 and starts inside
  // its guess, mult2 after frag3), they end there, holding their own first fragment alone.
  struct Expect {
    const char* path;
    const char* md5;
    const char* contiguousMd5;
    UINT64 heldFrom;  // where a file made later holds the rest; 0 for none
  } cases[] = {
      {"!ing.dat", "59b20779f69ff9f0ac5fcd2c38835a79", nullptr, 0},
      {"!ult1.dat", "ffd27bd782bdce67750b6b9ee069d2ef", nullptr, 0},
      {"!ir1/mult2.dat", "59cf0e9cd107bc1e75afb7374f6e05bb", nullptr, 0},
      {"!rag1.dat", "7a3bc5b763bef201202108f4ba128149", "c4f3b9a0f17d464f4fc61b94ecf6cc21", 1024},
      {"!rag2.dat", "0e80ab84ef0087e60dfc67b88a1cf13e", "965370acfa85aa7e26ab04bbd45cdcae", 0},
      {"!ir1/dir2/frag3.dat", "21121699487f3fbbdb9a4b3391b6d3e0", "a7a14ac62f79fdea4056ed5e8bcf97ef", 1024},
  };
  for (const Expect& c : cases) {
    auto it = listed.find(c.path);
    if (it == listed.end()) {
      ADD_FAILURE() << "not listed: " << c.path;
      continue;
    }
    RunExtentList runs;
    ASSERT_TRUE(GetFatFileExtents(part, *it->second.record, runs)) << c.path;
    if (c.heldFrom) {
      EXPECT_EQ(runs.heldBy, ClusterHolder::LaterEntry) << c.path;
      EXPECT_EQ(runs.heldFrom, c.heldFrom) << c.path;
      EXPECT_EQ(ReadFatFile(part, *it->second.record).size(), c.heldFrom) << c.path;
      continue;
    }
    EXPECT_EQ(runs.heldBy, ClusterHolder::Nobody) << c.path;
    const std::vector<uint8_t> data = ReadFatFile(part, *it->second.record);
    uint8_t digest[MD5_DIGEST_BYTES];
    ASSERT_TRUE(Md5Digest(data.data(), data.size(), digest));
    char hex[2 * MD5_DIGEST_BYTES + 1];
    for (size_t i = 0; i < MD5_DIGEST_BYTES; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    const std::string md5 = hex;
    std::printf("%s: %s\n", c.path, md5 == c.md5 ? "published MD5" : "contiguous-guess MD5");
    if (c.contiguousMd5)
      EXPECT_TRUE(md5 == c.md5 || md5 == c.contiguousMd5) << c.path << " " << md5;
    else
      EXPECT_EQ(md5, c.md5) << c.path;
  }
}
