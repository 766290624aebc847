// The cluster bitmap of an NTFS volume in a deleted-files scan: read as the volume's tools read
// it, and only blocks with free clusters are queued for reading.
#include "parsefilesystem/ntfsbitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/byteorder.h"
#include "scan/deepscanjob.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

#ifdef VANTOMIR_HAVE_NTFS3G
#include "fixtures/ntfsbuilder.h"
#endif

namespace {

using testsupport::Shell;

// Each bitmap byte covers eight clusters, lowest bit first, so byte 2 holds clusters 16–23 and
// 0xEF leaves only bit 4 clear; ranges are inclusive of both ends.
TEST(NtfsBitmap, FreeClusterRanges) {
  std::vector<BYTE> map(4, 0xFF);
  map[2] = 0xEF;  // cluster 20 free
  struct Case {
    UINT64 first, last;
    bool free;
  } cases[] = {{0, 15, false}, {0, 19, false},  {0, 20, true},
               {20, 20, true}, {21, 31, false}, {30, 32, true},  // cluster 32 lies past the map: read it
               {3, 3, false}};
  for (const Case& c : cases)
    EXPECT_EQ(HasFreeClusters(map, c.first, c.last), c.free) << c.first << "-" << c.last;
  // With an empty map every cluster lies past it, so it counts as free and the range is read.
  EXPECT_TRUE(HasFreeClusters({}, 0, 0));
}

// The converse check: only set bits count as allocated, and clusters beyond the map's 32 never do.
TEST(NtfsBitmap, AllocatedClusterRanges) {
  std::vector<BYTE> map(4, 0);
  map[2] = 0x10;  // cluster 20 allocated
  struct Case {
    UINT64 first, last;
    bool allocated;
  } cases[] = {{0, 15, false},  {0, 19, false}, {0, 20, true},   {20, 20, true}, {16, 23, true},
               {21, 31, false}, {8, 40, true},  {32, 99, false},  // clusters past the map count as free
               {99, 32, false}};
  // The case 99–32 has its first cluster past its last and is expected to report nothing
  // allocated.
  for (const Case& c : cases)
    EXPECT_EQ(HasAllocatedClusters(map, c.first, c.last), c.allocated) << c.first << "-" << c.last;
  EXPECT_FALSE(HasAllocatedClusters({}, 0, 0));
}

#ifdef VANTOMIR_HAVE_NTFS3G
// Builds a 64 MiB NTFS image with 4096-byte clusters holding one 44 MiB file, and describes it as
// an image source whose boot sector is the image's first 512 bytes; skipped without mkntfs and
// ntfscat.
class NtfsDeletedScan : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveTool("mkntfs") || !testsupport::HaveTool("ntfscat")) GTEST_SKIP();
    img_ = (dir_.path() / "v.img").string();
    ASSERT_TRUE(Shell("truncate -s 64M " + img_ + " && mkntfs -F -q -Q -c 4096 " + img_));
    // 44 MiB of one file: most blocks hold no free cluster.
    NtfsBuilder* b = NtfsBuilderOpen(img_.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(NtfsBuilderCreate(b, "big.bin"), 0);
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 44; ++i) ASSERT_EQ(NtfsBuilderAppend(b, "big.bin", chunk.data(), chunk.size()), 0);
    ASSERT_EQ(NtfsBuilderClose(b), 0);
    src_.devicePath = CString::FromUtf8(img_);
    src_.kind = PART_KIND_IMAGE;
    src_.fsCode = FS_NTFS;
    const std::string boot = testsupport::ReadString(img_).substr(0, 512);
    std::memcpy(src_.bootSector, boot.data(), 512);
    src_.sectorCount = std::filesystem::file_size(img_) / 512;
    src_.deviceSectors = src_.sectorCount;
  }
  testsupport::TempDir dir_{"ntfsbitmap"};
  std::string img_;
  PartInfo src_;
};

TEST_F(NtfsDeletedScan, BitmapIsTheVolumesOwn) {
  std::vector<BYTE> map;
  ASSERT_TRUE(LoadNtfsBitmap(nullptr, src_, map));
  const std::string expected = testsupport::ShellOutput("ntfscat -i 6 " + img_);
  // The boot sector's total-sector field plus one, over the 8 sectors of a cluster: a field of
  // 131071 gives 16384 clusters and a 2048-byte map.
  const UINT64 clusters = (Le64(src_.bootSector + 40) + 1) / 8;
  ASSERT_EQ(map.size(), (clusters + 7) / 8);
  // ntfscat may return more bytes than the map holds, so only its leading map.size() bytes are
  // compared.
  EXPECT_EQ(std::string(map.begin(), map.end()), expected.substr(0, map.size()));
}

TEST_F(NtfsDeletedScan, ReadsOnlyBlocksWithFreeClusters) {
  DeepScanJob job(src_, MODE_DELETED);
  // The block map is sized by rounding the sector count up to whole blocks.
  job.run.blockMap.Allocate((src_.deviceSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK);
  SetScanRange(job);
  const UINT64 blocks = src_.sectorCount / SECTORS_PER_BLOCK;
  EXPECT_GT(job.run.requests.asked.load(), 0u);
  // Blocks filled by the big file hold no free cluster, so at least four must go unrequested.
  EXPECT_LE(job.run.requests.asked.load(), blocks - 4) << "the file's blocks are not read";
  ForgetStoredDeepScanParam();
}
#endif

}  // namespace
