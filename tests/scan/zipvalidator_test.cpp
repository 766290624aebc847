// The zip-family validator over archives made by zip: the exact size (end of the central
// directory and its comment), the type told by the first members' names, archives whose local
// headers carry no sizes, archives that run past the view or are damaged, and a scan that
// carves them from a memory device.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "containertestutil.h"
#include "parsefilesystem/fsdefs.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

using namespace containertest;
namespace fs = std::filesystem;

class ZipValidator : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Shell("command -v zip")) return;
    dir_ = std::make_unique<TempDir>("zipvalidator");
    const std::string d = dir_->str();
    const std::string src = d + "/src";
    ok_ = Shell("mkdir -p " + src + "/word/_rels " + src + "/xl/_rels " + src + "/ppt/_rels " + src +
                "/META-INF " + src + "/content " + src + "/f") &&
          Shell("cd " + src + " && printf 'Hello zip\\n' > a.txt && head -c 20000 /dev/urandom > b.bin") &&
          Shell("cd " + src +
                " && for p in word/_rels/document.xml.rels xl/_rels/workbook.xml.rels "
                "ppt/_rels/presentation.xml.rels META-INF/links.xml content/riffData.cdr word/document.xml; "
                "do printf '<x>%s</x>' $p > $p; done") &&
          Shell("cd " + src + " && for i in $(seq -w 0 199); do printf 'member %s' $i > f/$i.txt; done");
    if (!ok_) return;
    const std::string z = "cd " + src + " && zip -q -X " + d + "/";
    ok_ = Shell(z + "plain.zip a.txt b.bin") && Shell(z + "comment.zip a.txt") &&
          Shell("cd " + src + " && echo 'a comment of the archive' | zip -q -z " + d + "/comment.zip") &&
          Shell(z + "docx.zip word/_rels/document.xml.rels word/document.xml") &&
          Shell(z + "xlsx.zip a.txt xl/_rels/workbook.xml.rels") &&
          Shell(z + "pptx.zip ppt/_rels/presentation.xml.rels b.bin") &&
          Shell(z + "cdr.zip META-INF/links.xml a.txt content/riffData.cdr") &&
          Shell(z + "contentonly.zip content/riffData.cdr a.txt") &&
          // 129 members before the Word name: the 130th is not looked at; as the 129th it is.
          Shell(z + "late.zip $(seq -f 'f/%03g.txt' 0 128) word/_rels/document.xml.rels") &&
          Shell(z + "at129.zip $(seq -f 'f/%03g.txt' 0 127) word/_rels/document.xml.rels") &&
          // Written to a pipe, zip puts the sizes into data descriptors after each member.
          Shell("(cd " + src + " && cat b.bin | zip -q - - | cat > " + d + "/streamed.zip)") &&
          Shell("head -c 9500000 /dev/urandom > " + d + "/big.bin && cd " + d +
                " && zip -q -X -0 big.zip big.bin");
  }
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "zip missing";
    ASSERT_TRUE(ok_) << "the archives could not be made";
  }
  static std::vector<BYTE> File(const char* name) { return ReadAll(dir_->path() / name); }

  static inline std::unique_ptr<TempDir> dir_;
  static inline bool ok_ = false;
};

TEST_F(ZipValidator, ToolMadeArchivesGetTheirTypeAndExactSize) {
  const struct {
    const char* name;
    DWORD type;
  } cases[] = {{"plain.zip", 61}, {"comment.zip", 61}, {"docx.zip", 37},        {"xlsx.zip", 38},
               {"pptx.zip", 89},  {"cdr.zip", 118},    {"contentonly.zip", 61}, {"late.zip", 61},
               {"at129.zip", 37}, {"streamed.zip", 61}};
  for (const auto& k : cases) {
    const std::vector<BYTE> f = File(k.name);
    ASSERT_GT(f.size(), 22u) << k.name;
    BlockRun run(0, 1);
    run.Plant(40, f);
    Candidate c = NewCandidate(61, 40);
    EXPECT_EQ(ValidFile(c, run.View()), VALID_OK) << k.name;
    EXPECT_EQ(c.type, k.type) << k.name;
    EXPECT_EQ(c.size, f.size()) << k.name;
  }
}

// The streamed archive of the first test is what it is meant to be: its local header leaves the
// sizes to a data descriptor ("PK" 07 08) after the member's data, so the walk must find it.
TEST_F(ZipValidator, StreamedArchiveKeepsItsSizesInADataDescriptor) {
  const std::vector<BYTE> f = File("streamed.zip");
  ASSERT_GT(f.size(), 30u);
  EXPECT_TRUE(Le16(f.data() + 6) & 8);
  const BYTE descriptor[4] = {'P', 'K', 7, 8};
  EXPECT_NE(std::search(f.begin(), f.end(), descriptor, descriptor + 4), f.end());
}

TEST_F(ZipValidator, ArchivePastTheViewWaitsAndIsSizedWithTheNextBlock) {
  const std::vector<BYTE> f = File("big.zip");
  ASSERT_GT(f.size(), SCAN_BLOCK_BYTES);
  BlockRun run(0, 3);
  const UINT64 start = 9000;
  run.Plant(start, f);
  Candidate c = NewCandidate(61, start);
  ASSERT_EQ(ValidFile(c, run.View(0, 1)), VALID_GET_MORE);
  // The next look must have the archive from its first byte up to the record it stopped at.
  EXPECT_EQ(c.neededFirst, start);
  EXPECT_GE(c.neededEnd, SECTORS_PER_BLOCK);
  EXPECT_EQ(c.position, 0u);
  ASSERT_EQ(ValidFile(c, run.View(0, 2)), VALID_OK);
  EXPECT_EQ(c.size, f.size());
  EXPECT_EQ(c.type, FT_ZIP);
}

TEST_F(ZipValidator, ArchiveWithoutItsEndRecordFails) {
  std::vector<BYTE> f = File("plain.zip");
  std::fill(f.end() - 22, f.end(), 0);
  BlockRun run(0, 1);
  run.Plant(8, f);
  Candidate c = NewCandidate(61, 8);
  EXPECT_EQ(ValidFile(c, run.View()), VALID_FAILED);
}

TEST_F(ZipValidator, ArchiveAtTheDeviceEndOfTheViewAsksForMore) {
  const std::vector<BYTE> f = File("docx.zip");
  BlockRun run(0, 1);
  const UINT64 start = SECTORS_PER_BLOCK - 1;  // the last sector of the view
  run.Plant(start, f);
  Candidate c = NewCandidate(61, start);
  EXPECT_EQ(ValidFile(c, run.View()), VALID_GET_MORE);
  EXPECT_EQ(c.neededFirst, start);
}

TEST_F(ZipValidator, DamagedArchivesNeverReadOutsideTheView) {
  const std::vector<BYTE> good = File("at129.zip");
  std::mt19937 rng(7);
  BlockRun run(0, 1);
  const UINT64 start = SECTORS_PER_BLOCK - 64;  // damage may point anywhere, also past the end
  for (int round = 0; round < 400; ++round) {
    std::vector<BYTE> f = good;
    for (int k = 0; k < 8; ++k) f[rng() % f.size()] = BYTE(rng());
    run.Plant(start, f);
    Candidate c = NewCandidate(61, start);
    const DWORD r = ValidFile(c, run.View());
    EXPECT_TRUE(r == VALID_OK || r == VALID_FAILED || r == VALID_GET_MORE) << round;
  }
}

TEST_F(ZipValidator, DeepScanCarvesArchivesWithTheirTypeAndSize) {
  const std::vector<BYTE> big = File("big.zip"), docx = File("docx.zip"), cdr = File("cdr.zip");
  const UINT64 sectors = 3 * UINT64(SECTORS_PER_BLOCK);
  std::vector<uint8_t> bytes(sectors * 512, 0);
  const UINT64 bigAt = 12000, docxAt = 40000, cdrAt = 40100;
  std::memcpy(bytes.data() + bigAt * 512, big.data(), big.size());
  std::memcpy(bytes.data() + docxAt * 512, docx.data(), docx.size());
  std::memcpy(bytes.data() + cdrAt * 512, cdr.data(), cdr.size());

  const std::string path = "mem:zipvalidator";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, bytes, sectors, obs));
  const struct {
    UINT64 at;
    DWORD type;
    size_t size;
  } expect[] = {{bigAt, 61, big.size()}, {docxAt, 37, docx.size()}, {cdrAt, 118, cdr.size()}};
  for (const auto& e : expect) {
    const auto& list = testsupport::CurrentRun().records.blocks[size_t(e.at >> BLOCK_SHIFT)];
    ASSERT_TRUE(list) << e.at;
    const SectorInfo* found = nullptr;
    for (const SectorInfo& r : *list)
      if (r.start == e.at) found = &r;
    ASSERT_TRUE(found) << e.at;
    EXPECT_EQ(found->kind, e.type) << e.at;
    EXPECT_EQ(found->state, VALID_OK) << e.at;
    EXPECT_EQ(found->size, e.size) << e.at;
  }
  EndMemoryDeepScan(path);
}

}  // namespace
