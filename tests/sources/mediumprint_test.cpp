// A medium's print: where it looks, and that a mount or an unmount of the same volume (which
// rewrites dirty flags, free counts and times) leaves its hash alone while any other byte moves it.
// The volumes are made by mkfs.fat, mkfs.exfat and mkfs.ext4.

#include "sources/mediumprint.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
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

}  // namespace
