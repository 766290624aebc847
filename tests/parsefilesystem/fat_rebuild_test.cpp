// The FAT rebuild's pure steps: directory runs from found sectors and the data-start votes.
#include <gtest/gtest.h>

#include "parsefilesystem/fatrebuild.h"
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
      {"a free entry ends the run", {Dir(100, 2, 9, 4), Dir(101, 3, 16)}, {{100, 1}}},
      {"a lone other sector is no run", {Dir(100, 2, 9), Dir(300, 3, 5)}, {{100, 1}}},
      {"an other sector followed by a found one starts a run", {Dir(300, 3, 5), Dir(301, 2, 3)}, {{300, 1}, {301, 1}}},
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

}  // namespace
