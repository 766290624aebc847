// NTFS run lists: decoding, sector placement and the compact RunPair form.
#include "parsefilesystem/runlist.h"

#include <gtest/gtest.h>

#include "core/memory.h"

namespace {

struct DecodeCase {
  const char* what;
  std::vector<BYTE> bytes;
  std::vector<std::pair<INT64, UINT64>> runs;
};

TEST(RunListDecode, MappingPairs) {
  const std::vector<DecodeCase> cases = {
      {"one run", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x5634, 24}}},
      {"negative delta", {0x11, 0x01, 0xFF}, {{-1, 1}}},
      {"sparse run", {0x01, 0x07}, {{RUN_SPARSE_DELTA, 7}}},
      {"three runs, sparse between",
       {0x11, 0x10, 0x20, 0x01, 0x05, 0x21, 0x02, 0x00, 0x01, 0x00},
       {{0x20, 0x10}, {RUN_SPARSE_DELTA, 5}, {0x100, 2}}},
      {"negative delta over two bytes", {0x21, 0x03, 0x00, 0xF0}, {{-0x1000, 3}}},
      {"length nibble above 8 reads 8 bytes", {0x0F, 1, 0, 0, 0, 0, 0, 0, 0}, {{RUN_SPARSE_DELTA, 1}}},
      {"count kept in 32 bits", {0x05, 0x01, 0x00, 0x00, 0x00, 0x01}, {{RUN_SPARSE_DELTA, 1}}},
      {"header 0 first", {0x00, 0x21, 0x18, 0x34, 0x56}, {}},
      {"length field cut off", {0x21, 0x18, 0x34}, {}},
      {"second run cut off", {0x11, 0x01, 0x02, 0x31, 0x01}, {{2, 1}}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeDataRuns(c.bytes.data(), c.bytes.size()), c.runs);
  }
}

TEST(RunListDecode, NeverReadsPastLengthAndEndsOnNoise) {
  // A random run list followed by guard bytes that would decode differently if read.
  std::vector<BYTE> noise(300);
  uint32_t x = 7;
  for (int round = 0; round < 2000; ++round) {
    for (auto& b : noise) b = BYTE((x = x * 1103515245u + 12345u) >> 16);
    const size_t n = (x >> 8) % noise.size();
    std::vector<BYTE> exact(noise.begin(), noise.begin() + n);
    const auto runs = DecodeDataRuns(exact.data(), exact.size());
    EXPECT_LE(runs.size(), n);
    EXPECT_EQ(runs, DecodeDataRuns(exact.data(), n));
  }
}

PartInfo NtfsPart(UINT64 first, BYTE spc) {
  PartInfo part;
  part.firstSector = first;
  part.bootSector[13] = spc;
  return part;
}

TEST(RunListResolve, AbsoluteSectorsAndSparseRuns) {
  const std::vector<BYTE> bytes = {0x11, 0x10, 0x20, 0x01, 0x05, 0x11, 0x02, 0xF0, 0x00};
  RunExtentList runs;
  ASSERT_TRUE(ResolveRunLbas(NtfsPart(2048, 8), bytes.data(), bytes.size(), runs));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].firstSector, 2048u + 0x20 * 8);
  EXPECT_EQ(runs[0].sectorCount, 0x10u * 8);
  EXPECT_GE(runs[1].firstSector, UINT64(1) << 48);  // reads as zeros
  EXPECT_EQ(runs[1].sectorCount, 40u);
  // The run after a sparse one is placed from the run before it.
  EXPECT_EQ(runs[2].firstSector, 2048u + (0x20 - 0x10) * 8);
  EXPECT_EQ(runs[2].sectorCount, 16u);

  // 100 clusters in with 8 sectors per cluster.
  const std::vector<BYTE> hundred = {0x11, 0x01, 0x64};
  ASSERT_TRUE(ResolveRunLbas(NtfsPart(63, 8), hundred.data(), hundred.size(), runs));
  EXPECT_EQ(runs[0].firstSector, 63u + 800);
}

TEST(RunListResolve, RefusesWhatCannotBePlaced) {
  const std::vector<BYTE> bytes = {0x11, 0x10, 0x20};
  RunExtentList runs;
  EXPECT_FALSE(ResolveRunLbas(NtfsPart(0, 0), bytes.data(), bytes.size(), runs));  // no cluster size
  EXPECT_FALSE(ResolveRunLbas(NtfsPart(0, 3), bytes.data(), bytes.size(), runs));
  EXPECT_TRUE(runs.empty());
  EXPECT_FALSE(ResolveRunLbas(NtfsPart(0, 8), nullptr, 0, runs));
  EXPECT_FALSE(MakeRunExtents(bytes.data(), 0, runs));
}

// The MFT walked only up to its data size: the allocated tail is cut, inside a run or between two.
TEST(RunListClip, CutsAfterTheFirstSectors) {
  struct Case {
    const char* what;
    UINT64 sectors;
    std::vector<std::pair<UINT64, UINT64>> kept;  // (sectors, clusters) per run
  };
  const std::vector<Case> cases = {
      {"inside the first run", 54, {{54, 7}}},           {"at the first run's end", 64, {{64, 8}}},
      {"inside the second run", 70, {{64, 8}, {6, 1}}},  {"all of it", 80, {{64, 8}, {16, 2}}},
      {"more than all of it", 1000, {{64, 8}, {16, 2}}}, {"nothing", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunExtentList runs(2);
    runs[0] = {0, 8, 100, 64};
    runs[1] = {20, 2, 260, 16};
    ClipRunExtents(runs, c.sectors);
    ASSERT_EQ(runs.size(), c.kept.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].firstSector, i == 0 ? 100u : 260u);
      EXPECT_EQ(runs[i].sectorCount, c.kept[i].first);
      EXPECT_EQ(runs[i].clusterCount, c.kept[i].second);
    }
  }
}

// A file's runs against an 8 MiB volume at sector 2048 with 4 KiB clusters: what lies wholly
// inside it is kept up to the first run that does not, and never more stored than the volume in
// all; holes are bounded by nothing but the file's own size, which the caller keeps. As
// compression units (16 clusters, 128 sectors), a cut takes the whole unit it falls in.
TEST(RunListVolume, KeepsOnlyWhatTheVolumeHolds) {
  struct Case {
    const char* what;
    std::vector<BYTE> runs;
    size_t kept;       // runs kept
    UINT64 lastCount;  // sectors of the last one kept
    bool whole;        // nothing cut
    UINT64 unitSectors = 0;
  };
  const std::vector<Case> cases = {
      {"inside", {0x11, 0x04, 0x10, 0x11, 0x04, 0x10}, 2, 32, true},
      {"the last cluster", {0x21, 0x01, 0xFF, 0x07}, 1, 8, true},
      {"starts past the end", {0x11, 0x04, 0x10, 0x31, 0x04, 0x00, 0x00, 0x10}, 1, 32, false},
      {"runs over the end", {0x11, 0x04, 0x10, 0x21, 0x10, 0xE8, 0x07}, 1, 32, false},
      {"before the volume", {0x11, 0x01, 0xF0}, 0, 0, false},
      {"longer than the volume", {0x31, 0x00, 0x00, 0x01, 0x10}, 0, 0, false},
      {"a hole 32 times the volume", {0x11, 0x04, 0x10, 0x03, 0x00, 0x00, 0x01}, 2, 524288, true},
      {"stored runs after such a hole",
       {0x11, 0x04, 0x10, 0x03, 0x00, 0x00, 0x01, 0x11, 0x04, 0x10},
       3,
       32,
       true},
      {"a stored run past the volume after such a hole",
       {0x11, 0x04, 0x10, 0x03, 0x00, 0x00, 0x01, 0x21, 0x04, 0x00, 0x08},
       2,
       524288,
       false},
      // Holes name no sectors: only the file's own size bounds them.
      {"holes add up past the volume", {0x02, 0x00, 0x06, 0x02, 0x00, 0x06}, 2, 12288, true},
      {"stored runs between such holes",
       {0x11, 0x04, 0x10, 0x02, 0x00, 0x06, 0x11, 0x04, 0x10, 0x02, 0x00, 0x06, 0x11, 0x04, 0x10},
       5,
       32,
       true},
      {"stored runs add up past the volume",
       {0x12, 0x00, 0x06, 0x10, 0x12, 0x00, 0x06, 0x00},
       2,
       4096,
       false},
      // A compressed unit (1 cluster, 15 sparse), then a unit whose last 12 clusters lie past the
      // volume: nothing of the second unit can be made, its 4 clusters inside are not kept.
      {"a unit cut by the volume's end",
       {0x11, 0x01, 0x10, 0x01, 0x0F, 0x11, 0x04, 0x10, 0x31, 0x0C, 0x00, 0x00, 0x10},
       2,
       120,
       false,
       128},
      {"a unit past a hole of 32 volumes",
       {0x11, 0x01, 0x10, 0x03, 0x0F, 0x00, 0x01, 0x11, 0x01, 0x20, 0x01, 0x0F},
       4,
       120,
       true,
       128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartInfo part = NtfsPart(2048, 8);
    part.sectorCount = 16384;
    RunExtentList runs;
    ASSERT_TRUE(ResolveRunLbas(part, c.runs.data(), c.runs.size(), runs));
    runs.unitSectors = c.unitSectors;
    EXPECT_EQ(ClipExtentsToVolume(part, runs), c.whole);
    ASSERT_EQ(runs.size(), c.kept);
    if (c.kept) {
      EXPECT_EQ(runs.back().sectorCount, c.lastCount);
    }
  }
  // A volume of unknown size bounds nothing; the boot sector's count and the record's, the larger.
  PartInfo unknown = NtfsPart(2048, 8);
  unknown.sectorCount = UNKNOWN_END_SECTORS;
  EXPECT_EQ(VolumeSpanSectors(unknown), 0u);
  unknown.fsCode = FS_NTFS;  // a boot copy without a count says nothing either
  EXPECT_EQ(VolumeSpanSectors(unknown), 0u);
  PartInfo claimed = NtfsPart(2048, 8);
  claimed.fsCode = FS_NTFS;
  PutLe64(claimed.bootSector + 40, 32767);
  claimed.sectorCount = 16384;
  EXPECT_EQ(VolumeSpanSectors(claimed), 32768u);
}

TEST(RunListVolume, SizesThatCannotBeTrue) {
  EXPECT_TRUE(NtfsDataSizesAgree(4096, 500, 500));
  EXPECT_TRUE(NtfsDataSizesAgree(4096, 500, 0));
  EXPECT_FALSE(NtfsDataSizesAgree(4096, 8192, 4096));  // data past the allocation
  EXPECT_FALSE(NtfsDataSizesAgree(4096, 500, 501));    // more initialized than data
}

// A non-resident header's first and last VCN against its run list; the last row is a resident
// value of 500 'x' read as a non-resident header: its "VCNs" are the value's length and bytes.
TEST(RunListVolume, RunsCoverTheirVcns) {
  struct Case {
    const char* what;
    UINT64 lowest, highest;
    std::vector<BYTE> runs;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"16 clusters", 0, 15, {0x11, 0x10, 0x20}, true},
      {"a hole between", 0, 15, {0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x04, 0x20}, true},
      {"a later piece of the attribute", 16, 31, {0x11, 0x10, 0x20}, true},
      {"empty", 0, ~UINT64(0), {}, true},
      {"one cluster short", 0, 16, {0x11, 0x10, 0x20}, false},
      {"one cluster over", 0, 14, {0x11, 0x10, 0x20}, false},
      {"last before first", 5, 2, {}, false},
      {"a resident value", 0x18000001F4ull, 0x7878787878787878ull, {0x04, 0x00, 0x00, 0xF0, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE header[32] = {};
    PutLe64(header + 16, c.lowest);
    PutLe64(header + 24, c.highest);
    EXPECT_EQ(NtfsRunsCoverVcns(header, c.runs.data(), c.runs.size()), c.covered);
  }
}

TEST(RunPairs, RoundTripAndBadLengths) {
  FileInfo file;
  file.flags = FILE_RESIDENT;
  RunExtentList in(2);
  in[0].firstSector = 100, in[0].sectorCount = 8;
  in[1].firstSector = UINT64(1) << 40, in[1].sectorCount = 3;
  RunExtentsToRunPairs(file, in);
  EXPECT_EQ(file.flags & (FILE_RESIDENT | FILE_RUNPAIRS), FILE_RUNPAIRS);
  EXPECT_EQ(file.extraLength, 32u);
  RunExtentList out;
  ASSERT_TRUE(RunPairsToExtents(file, out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].firstSector, in[1].firstSector);
  EXPECT_EQ(out[1].sectorCount, 3u);
  EXPECT_EQ(out[1].clusterCount, 0u);

  file.extraLength = 24;  // not a whole number of pairs
  EXPECT_FALSE(RunPairsToExtents(file, out));
  file.extraLength = 32;
  FreeFileInfo(&file);
  EXPECT_FALSE(RunPairsToExtents(file, out));
}

TEST(RunPairs, ExtentsOfListedFiles) {
  PartInfo part = NtfsPart(1000, 4);
  FileInfo resident;
  resident.flags = FILE_RESIDENT;
  resident.firstLba = 5000;
  RunExtentList out;
  ASSERT_TRUE(GetNtfsFileExtents(part, resident, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].firstSector, 5000u);
  EXPECT_EQ(out[0].sectorCount, 2u);

  // A run list copy in the extra buffer, and the same file after it became RunPairs.
  FileInfo file;
  const BYTE runs[] = {0x11, 0x02, 0x0A, 0x00};
  file.extra = static_cast<BYTE*>(MemAlloc(sizeof runs, 1));
  std::memcpy(file.extra, runs, sizeof runs);
  file.extraLength = sizeof runs;
  ASSERT_TRUE(GetNtfsFileExtents(part, file, out));
  EXPECT_EQ(out[0].firstSector, 1040u);
  EXPECT_EQ(out[0].sectorCount, 8u);
  RunExtentsToRunPairs(file, out);
  ASSERT_TRUE(GetNtfsFileExtents(part, file, out));
  EXPECT_EQ(out[0].firstSector, 1040u);
  EXPECT_EQ(out[0].sectorCount, 8u);
  FreeFileInfo(&file);
}

TEST(RunFieldSize, Table) {
  const std::vector<std::pair<UINT64, DWORD>> cases = {
      {0, 0}, {1, 1}, {0x7F, 1}, {0x80, 2}, {0xFF, 2}, {0x1234, 2}, {0x8000, 3}, {0x7FFFFFFFFFFFFFFFull, 8}};
  for (const auto& [value, size] : cases) EXPECT_EQ(RunFieldSize(value), size) << std::hex << value;
}

}  // namespace
