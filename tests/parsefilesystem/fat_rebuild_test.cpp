// The FAT rebuild's pure steps: directory runs from found sectors and the data-start votes.
#include <gtest/gtest.h>

#include "fattestutil.h"
#include "parsefilesystem/fatrebuild.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"
#include "sources/filetype.h"

namespace {

FatFoundRecord Dir(UINT64 start, DWORD kind, BYTE entries, BYTE longNames = 0, DWORD dot = 0) {
  FatFoundRecord r;
  r.start = start;
  r.kind = KEY_FAT_DIR;
  r.hasDir = true;
  r.dir.sectorKind = kind;
  r.dir.entries = entries;
  r.dir.longNameEntries = longNames;
  r.dir.dotCluster = dot;
  return r;
}

TEST(FatRebuildRuns, FullSectorsContinueARunAndOthersEndIt) {
  ResetParsedFatLbas();
  struct Case {
    const char* what;
    std::vector<FatFoundRecord> found;
    std::vector<std::pair<UINT64, UINT64>> runs;  // first, length
  } cases[] = {
      {"full sub-directory sector continues", {Dir(100, 2, 10, 4), Dir(101, 3, 16)}, {{100, 2}}},
      {"a free entry ends the run, the next sector is a run of its own",
       {Dir(100, 2, 9, 4), Dir(101, 3, 16)},
       {{100, 1}, {101, 1}}},
      // A deleted folder's last cluster: a few entries, then unused slots, after a directory
      // sector that is not full.
      {"a lone other sector is a run", {Dir(100, 2, 9), Dir(300, 3, 5)}, {{100, 1}, {300, 1}}},
      {"an other sector followed by a found one starts a run",
       {Dir(300, 3, 5), Dir(301, 2, 3)},
       {{300, 1}, {301, 1}}},
      {"a full label sector continues", {Dir(50, 1, 15), Dir(51, 3, 2)}, {{50, 2}}},
      {"a sector without 8.3 entries adds nothing", {Dir(100, 2, 10, 4), Dir(101, 3, 0)}, {{100, 1}}},
  };
  for (const Case& c : cases) {
    const DirRunList runs = CollectFatDirRuns(c.found);
    ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, c.runs[i].first) << c.what;
      EXPECT_EQ(runs[i].length, c.runs[i].second) << c.what;
    }
  }
  FatFoundRecord noPayload = Dir(100, 2, 3);
  noPayload.hasDir = false;
  EXPECT_TRUE(CollectFatDirRuns({noPayload}).empty());
  AddParsedFatLba(100);
  EXPECT_TRUE(CollectFatDirRuns({Dir(100, 2, 3)}).empty()) << "already walked by a parse";
  ResetParsedFatLbas();
}

TEST(FatRebuildVotes, SubDirectoriesAtTheirClustersVoteForTheDataStart) {
  // Sub-directories of a volume with 8-sector clusters whose cluster 2 is at sector 20000.
  auto runsAt = [](int count) {
    DirRunList runs;
    for (int i = 0; i < count; ++i) {
      DirRun r;
      r.info.sectorKind = 2;
      r.info.dotCluster = 3 + 5 * i;
      r.first = 20000 + UINT64(r.info.dotCluster - 2) * 8;
      runs.push_back(r);
    }
    return runs;
  };
  for (int count : {6, 4}) {
    const auto votes = GuessFatDataStarts(runsAt(count));
    ASSERT_EQ(votes.size(), 1u) << count;
    EXPECT_EQ(votes[0].dataStart, 20000u);
    EXPECT_EQ(votes[0].spc, 8u);
    EXPECT_EQ(votes[0].votes, UINT64(count));
  }
  EXPECT_TRUE(GuessFatDataStarts(runsAt(3)).empty()) << "three directories are too few";
  DirRunList far = runsAt(1);
  far[0].first = 10;  // its cluster would lie before the device's start
  far[0].info.dotCluster = 0x0FFFFFEF;
  EXPECT_TRUE(GuessFatDataStarts(far).empty());
}

// A found table is taken only when it lies within reach before the root and agrees with the
// volume's directories; one that contradicts them would chain files through other data.
TEST(FatRebuildTables, OnlyAnAgreeingTableWithinReachMatches) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
    if (!fattest::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  fattest::TempDir dir;
  const std::string img = dir / "v.img", f = dir / "f";
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40M", "-F 32 -s 1"));
  // Only first clusters are checked: six folders of six files hold enough entries.
  ASSERT_TRUE(testsupport::FatMkdir(img, {"d0", "d1", "d2", "d3", "d4", "d5"}));
  for (int k = 0; k < 36; ++k) {
    std::ofstream(f, std::ios::binary) << std::string(300 + 600 * (k % 3), char('a' + k % 26));
    ASSERT_TRUE(testsupport::FatCopy(img, {f}, "d" + std::to_string(k % 6) + "/F" + std::to_string(k)));
  }
  PartInfo vol = fattest::ImageVolume(img, FS_FAT32);
  FatGeometry g;
  ASSERT_TRUE(GetFatGeometry(vol, g));
  DeviceHandle device;
  ASSERT_TRUE(OpenDevice(vol, device));
  // Every data sector in use may be a directory: the group is the root and the clusters after it.
  DirRunList group;
  for (UINT64 c = 2; c < 200; ++c) group.push_back({g.ClusterSector(c), 1, {}});
  FatTableHit good;
  good.first = g.firstFat;
  good.sectors = DWORD(g.fatSectors);
  good.bytes.resize(size_t(g.fatSectors) * SECTOR_BYTES);
  ASSERT_TRUE(ReadSectors(device, good.bytes.data(), good.first, good.sectors));
  FatTableHit far = good;
  far.first = g.dataStart - FAT_TABLE_REACH_SECTORS;
  FatTableHit wrong = good;
  std::fill(wrong.bytes.begin() + 8, wrong.bytes.end(), 0);  // every chain free

  EXPECT_EQ(MatchFatTable(device, group, g.spc, {good}), 0u);
  EXPECT_EQ(MatchFatTable(device, group, g.spc, {far}), 1u) << "out of reach";
  EXPECT_EQ(MatchFatTable(device, group, g.spc, {wrong}), 1u) << "contradicts the directories";
  EXPECT_EQ(MatchFatTable(device, group, g.spc, {wrong, far, good}), 2u);
  EXPECT_EQ(MatchFatTable(device, {group.front()}, g.spc, {good}), 1u) << "folders not found are not counted";
  CloseDevice(device);
}

}  // namespace
