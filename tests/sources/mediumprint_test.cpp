// A medium's print: where it looks, and that a mount or an unmount of the same volume (which
// rewrites dirty flags, free counts and times) leaves its hash alone while any other byte moves it.
// The volumes are made by mkfs.fat, mkfs.exfat and mkfs.ext4.

#include "sources/mediumprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tempdir.h"
#include "support/tools.h"

namespace {

TEST(MediumPrint, PlacesAreTheHeadTheMiddleAndTheEndWithinTheMedium) {
  const struct {
    const char* what;
    uint64_t bytes;
    bool mounted;
    std::vector<uint64_t> places;
  } cases[] = {
      {"a large medium", 40000 * 512, false, {0, 1, 2, 17952, 39998, 39999}},
      {"the middle on a 4 KiB boundary", 40011 * 512, false, {0, 1, 2, 17952, 40009, 40010}},
      {"a medium too small to step back from its middle", 4096 * 512, false, {0, 1, 2, 2048, 4094, 4095}},
      {"places shared, each once", 3 * 512, false, {0, 1, 2}},
      {"a single sector", 512, false, {0}},
      {"a length not known", 0, false, {0, 1, 2}},
      {"mounted writable", 40000 * 512, true, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MediumPrintPlaces(c.bytes, c.mounted), c.places);
  }
}

class SectorHash : public ::testing::Test {
 protected:
  std::vector<uint8_t> Sector(const std::string& image, uint64_t sector) {
    std::vector<uint8_t> bytes(512);
    std::ifstream in(image, std::ios::binary);
    in.seekg(std::streamoff(sector * 512));
    in.read(reinterpret_cast<char*>(bytes.data()), 512);
    if (in.gcount() != 512) bytes.clear();
    return bytes;
  }
  testsupport::TempDir dir{"vantomir-print"};
};

TEST_F(SectorHash, WhatAMountRewritesIsLeftOutAndNothingElse) {
  const struct {
    const char* what;
    const char* tool;
    std::string make;  // shell command; IMG stands for the image
    uint64_t sector;
    std::vector<size_t> volatileBytes;
    std::vector<size_t> stableBytes;
  } cases[] = {
      {"FAT16 boot sector: dirty flag",
       "mkfs.fat",
       "truncate -s 20M IMG && mkfs.fat -F 16 IMG",
       0,
       {0x25},
       {0x27, 0x2B, 0x0D, 0x1FD}},
      {"FAT32 boot sector: dirty flag",
       "mkfs.fat",
       "truncate -s 40M IMG && mkfs.fat -F 32 IMG",
       0,
       {0x41},
       {0x43, 0x47, 0x2C, 0x1FD}},
      {"FAT32 FSInfo: free count and next free",
       "mkfs.fat",
       "truncate -s 40M IMG && mkfs.fat -F 32 IMG",
       1,
       {488, 491, 492, 495},
       {100, 484, 500}},
      {"exFAT boot sector: volume flags and percent in use",
       "mkfs.exfat",
       "truncate -s 32M IMG && mkfs.exfat IMG",
       0,
       {0x6A, 0x6B, 0x70},
       {0x64, 0x48, 0x50, 0x1FD}},
      {"ext4 superblock: counts, times, state, features",
       "mkfs.ext4",
       "truncate -s 32M IMG && mkfs.ext4 -q -F IMG",
       2,
       {0x0C, 0x10, 0x2C, 0x30, 0x34, 0x3A, 0x60, 0x88, 0xE8},
       {0x00, 0x04, 0x18, 0x38, 0x68, 0x77}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!testsupport::HaveTool(c.tool)) {
      ADD_FAILURE() << c.tool << " missing";
      continue;
    }
    const std::string image = dir / "vol.img";
    std::string make = c.make;
    for (size_t at; (at = make.find("IMG")) != std::string::npos;) make.replace(at, 3, "'" + image + "'");
    ASSERT_TRUE(testsupport::Shell("rm -f '" + image + "' && " + make));
    const std::vector<uint8_t> sector = Sector(image, c.sector);
    ASSERT_EQ(sector.size(), 512u);
    const uint64_t hash = SectorPrintHash(sector.data());
    for (size_t at : c.volatileBytes) {
      std::vector<uint8_t> moved = sector;
      moved[at] ^= 0x01;
      EXPECT_EQ(SectorPrintHash(moved.data()), hash) << "byte " << at;
    }
    for (size_t at : c.stableBytes) {
      std::vector<uint8_t> moved = sector;
      moved[at] ^= 0x01;
      EXPECT_NE(SectorPrintHash(moved.data()), hash) << "byte " << at;
    }
  }
}

// The same through the file system's own tool: tune2fs changing the mount count and the check
// time leaves the print, a new UUID is another file system.
TEST_F(SectorHash, TheExtSuperblockKeepsItsPrintThroughTune2fsButNotANewUuid) {
  if (!testsupport::HaveTool("mkfs.ext4") || !testsupport::HaveTool("tune2fs"))
    GTEST_SKIP() << "needs mkfs.ext4 and tune2fs";
  const std::string image = dir / "ext.img";
  ASSERT_TRUE(testsupport::Shell("truncate -s 32M '" + image + "' && mkfs.ext4 -q -F '" + image + "'"));
  const uint64_t made = SectorPrintHash(Sector(image, 2).data());
  ASSERT_TRUE(testsupport::Shell("tune2fs -C 7 -T 20200101 '" + image + "'"));
  EXPECT_EQ(SectorPrintHash(Sector(image, 2).data()), made);
  ASSERT_TRUE(testsupport::Shell("tune2fs -f -U random '" + image + "'"));
  EXPECT_NE(SectorPrintHash(Sector(image, 2).data()), made);
}

// The sector that stands for a scan block is file data where the block holds any: the last sector
// that is not one byte repeated.
TEST(DataSample, TheLastSectorThatIsNotUniformStandsForTheBlock) {
  const struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint8_t>> data;  // sector, byte written at its middle
    uint32_t count;
    uint32_t sample;
  } cases[] = {
      {"data at the front, zeros after", {{0, 1}, {3, 7}}, 16, 3},
      {"the block's last sector holds data", {{15, 9}}, 16, 15},
      {"all zeros: the last sector", {}, 16, 15},
      {"one sector", {{0, 2}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> block(size_t(c.count) * 512, 0);
    for (const auto& [sector, byte] : c.data) block[size_t(sector) * 512 + 256] = byte;
    EXPECT_EQ(SampleSectorOf(block.data(), c.count), c.sample);
  }
  // One byte repeated is as empty as zeros.
  std::vector<uint8_t> filled(4 * 512, 0xFF);
  filled[512 + 3] = 0;
  EXPECT_EQ(SampleSectorOf(filled.data(), 4), 1u);
}

TEST(DataSample, BlocksAreSampledAllOrSpreadOverABigMedium) {
  constexpr uint64_t kBlock = 16384;
  const uint64_t big = kBlock * MEDIUM_DATA_SAMPLES_MAX * 4;  // four blocks to each sample
  const struct {
    const char* what;
    uint64_t first, total;
    bool sampled;
  } cases[] = {
      {"small medium: every block", 7 * kBlock, 100 * kBlock, true},
      {"length not known: every block", 7 * kBlock, 0, true},
      {"big medium: a block on the spread", 8 * kBlock, big, true},
      {"big medium: a block between", 9 * kBlock, big, false},
      {"big medium: a block off the grid holding a multiple", 4 * kBlock - 5, big, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BlockIsSampled(c.first, uint32_t(kBlock), c.total), c.sampled);
  }
  // Over the whole big medium, no more samples than the cap.
  uint64_t kept = 0;
  for (uint64_t first = 0; first < big; first += kBlock) kept += BlockIsSampled(first, uint32_t(kBlock), big);
  EXPECT_LE(kept, MEDIUM_DATA_SAMPLES_MAX);
  EXPECT_GE(kept, MEDIUM_DATA_SAMPLES_MAX / 2);
}

// A look re-reads the samples of the blocks read since the last one, at most a few dozen of them
// and spread over all those blocks.
TEST(DataSample, ALookChecksTheSamplesOfTheBlocksReadSinceTheLast) {
  std::vector<DataSample> samples;
  for (uint64_t b = 0; b < 1000; ++b) samples.push_back({b * 100, 100, 7, b});
  const struct {
    const char* what;
    std::vector<std::pair<uint64_t, uint64_t>> reads;  // first, count
    std::vector<uint64_t> sectors;
  } cases[] = {
      {"nothing read", {}, {}},
      {"inside one block", {{250, 10}}, {207}},
      {"across a boundary", {{190, 20}}, {107, 207}},
      {"contiguous reads are one span", {{300, 50}, {350, 100}}, {307, 407}},
      {"apart, in order of blocks", {{5000, 1}, {120, 1}}, {107, 5007}},
      {"past the sampled blocks", {{200000, 8}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadTrail trail;
    for (const auto& [first, count] : c.reads) trail.Note(first, count);
    std::vector<uint64_t> sectors;
    for (const SectorPrint& p : SamplesToCheck(samples, trail, MEDIUM_CHECK_DATA_SECTORS)) {
      sectors.push_back(p.sector);
      EXPECT_EQ(p.hash, p.sector / 100);
    }
    EXPECT_EQ(sectors, c.sectors);
  }
  // A long read: a few dozen samples from its first block to its last.
  ReadTrail whole;
  whole.Note(0, 100000);
  const std::vector<SectorPrint> picked = SamplesToCheck(samples, whole, MEDIUM_CHECK_DATA_SECTORS);
  ASSERT_EQ(picked.size(), MEDIUM_CHECK_DATA_SECTORS);
  EXPECT_EQ(picked.front().sector, 7u);
  EXPECT_GE(picked.back().sector, 96000u);
  // The trail keeps the latest separate spans.
  ReadTrail many;
  for (uint64_t i = 0; i <= READ_TRAIL_MAX_SPANS; ++i) many.Note(i * 1000, 1);
  ASSERT_EQ(many.Spans().size(), READ_TRAIL_MAX_SPANS);
  EXPECT_EQ(many.Spans().front().first, 1000u);
}

}  // namespace
