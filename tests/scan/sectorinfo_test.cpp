/*
 * Tests the per-block lists of sector records a scan files, the head format those records are
 * saved in, and the sector fill map used to check where a file's data ends. Records are filed into
 * a run's table, one list per block of kBlock sectors, then updated by later validation, collected
 * or removed; the table is made before filing and released after, which the fixture does around
 * each test. Payloads are shared pointers, so their lifetime follows every copy. The fill tests
 * trace how far data reaches in a file's last sector against the size the file claims.
 */
#include "scan/sectorinfo.h"

#include <gtest/gtest.h>

#include <cstring>

#include "scan/blockanalysis.h"
#include "scan/candidate.h"
#include "scan/scanrange.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

// Records are filed per block of this many sectors, so a start of 2 * kBlock + 5 lands in list 2.
constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

// Sets only kind, state and start; size, payload and payloadValue are left zero or empty.
SectorInfo Rec(DWORD kind, UINT64 start, DWORD state = 0) {
  return SectorInfo{BYTE(kind), BYTE(state), start, 0, nullptr, 0};
}

class Records : public testing::Test {
 protected:
  // A table of four blocks, so tests may file into lists 0 to 3 of the shared current run.
  void SetUp() override { ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), 4 * kBlock)); }
  void TearDown() override { ReleaseAllSectorInfo(); }
};

TEST_F(Records, PayloadsLiveAsLongAsAnyCopyAndAreFreedOnce) {
  auto copy = std::make_shared<SectorCopy>();
  std::weak_ptr<SectorCopy> watch = copy;
  SectorInfoVector v{Rec(KEY_NTFS_DBR, 10)};
  v[0].payload = std::move(copy);
  FileBlockRecords(testsupport::CurrentRun(), v, 0);
  // Once v is cleared, the payload is kept alive only by what was filed, which the collection
  // below takes up before the table is released.
  v.clear();
  SectorInfoVector collected;
  CollectSectorInfo(testsupport::CurrentRun(), collected, true, nullptr);
  ReleaseAllSectorInfo();
  EXPECT_FALSE(watch.expired());  // the collection still holds it
  collected.clear();
  EXPECT_TRUE(watch.expired());
  // A kind-225 record keeps a number, never an address.
  SectorInfo indx = Rec(KEY_DIR_ENTRY, 5);
  // Freeing resets both the kind and this number, as the checks below show.
  indx.payloadValue = 0xDEADBEEF;
  FreeSectorInfo(indx);
  EXPECT_EQ(indx.kind, 0);
  EXPECT_EQ(indx.payloadValue, 0u);
}

TEST_F(Records, LaterValidationUpdatesOrInsertsOnce) {
  // Block 0 starts with records at sectors 100 and 300, so the updates below show a replacement at
  // 100 and an ordered insert at 200.
  SectorInfoVector v{Rec(147, 100, 3), Rec(46, 300)};
  FileBlockRecords(testsupport::CurrentRun(), v, 0);
  Candidate riff;
  riff.type = FT_WAV;
  riff.result = 4;
  riff.start = 100;
  riff.size = 4096;
  // A candidate at an existing record's start rewrites that record in place, kind and size
  // included, rather than adding a second one.
  UpdateCandidateRecord(testsupport::CurrentRun(), riff);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(0).kind, FT_WAV);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(0).size, 4096u);
  Candidate fat;
  fat.type = KEY_FAT32_FAT_TABLE;
  fat.result = 4;
  fat.start = 200;
  fat.size = 8192;
  UpdateCandidateRecord(testsupport::CurrentRun(), fat);
  // The second identical update finds the record the first inserted, so block 0 ends with 100, 200
  // and 300, the new one at index 1 by its start.
  UpdateCandidateRecord(testsupport::CurrentRun(), fat);
  ASSERT_EQ(testsupport::CurrentRun().records.blocks[0]->size(), 3u);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(1).kind, KEY_FAT32_FAT_TABLE);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(1).size, 8192u);
  // A block that filed nothing else still gets its structure.
  fat.start = 2 * kBlock + 5;
  UpdateCandidateRecord(testsupport::CurrentRun(), fat);
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[2]);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[2]->size(), 1u);
  // A file type without a record is not added.
  riff.start = 3 * kBlock;
  UpdateCandidateRecord(testsupport::CurrentRun(), riff);
  EXPECT_FALSE(testsupport::CurrentRun().records.blocks[3]);
}

TEST_F(Records, CollectionsDifferAtTheSourcesEndSector) {
  PartInfo src;
  src.firstSector = 1000;
  src.sectorCount = 2000;
  // The source covers sectors 1000 to 2999; the records sit just before its start, at its start,
  // at its last sector and at its end sector 3000.
  src.deviceSectors = 4 * kBlock;
  src.devicePath = u"mem:records";
  ScanRun& run = testsupport::UseJobSource(src)->run;
  ASSERT_TRUE(MakeSectorInfoTable(run, 4 * kBlock));
  SectorInfoVector v{Rec(46, 999), Rec(46, 1000), Rec(KEY_MBR, 2999), Rec(46, 3000)};
  FileBlockRecords(run, v, 0);
  SectorInfoVector inside, scan;
  // Limited to the source, only the records at 1000 and 2999 come back.
  CollectSectorInfo(run, inside, false, &src);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(inside.back().start, 2999u);
  // The scan collection also takes the record at the end sector 3000, but not the one at 999.
  CollectScanRecords(scan, run, src, GetStoredDeepScanParam());
  ASSERT_EQ(scan.size(), 3u);
  EXPECT_EQ(scan.back().start, 3000u);
  // With the flag set and no source the table gives one record, and the two collected before are
  // replaced rather than added to.
  CollectSectorInfo(run, inside, true, nullptr);
  EXPECT_EQ(inside.size(), 1u);
}

TEST_F(Records, RemovingFileRecordHitsTouchesOnlyThemAndReleasesEmptyLists) {
  SectorInfoVector a{Rec(KEY_FILE_RECORD, 10), Rec(46, 12), Rec(KEY_FILE_RECORD, 20)};
  SectorInfoVector b{Rec(KEY_FILE_RECORD, kBlock + 1)};
  FileBlockRecords(testsupport::CurrentRun(), a, 0);
  FileBlockRecords(testsupport::CurrentRun(), b, kBlock);
  // Only KEY_FILE_RECORD hits inside the range go: 20 and kBlock + 1. The record at 10 lies before
  // the range and the one at 12 is another kind, so block 0 keeps two, and block 1, left empty, is
  // released to null.
  RemoveFileRecordHits(testsupport::CurrentRun(), 12, kBlock);  // [12, kBlock + 12)
  ASSERT_EQ(testsupport::CurrentRun().records.blocks[0]->size(), 2u);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(1).start, 12u);
  EXPECT_FALSE(testsupport::CurrentRun().records.blocks[1]);
}

TEST_F(Records, SortedRecordsAreFiledPerBlockUntilAStop) {
  // Sorted by start: 1 and 2 go to block 0 and 2 * kBlock to block 2, with block 1 untouched.
  SectorInfoVector v{Rec(46, 1), Rec(46, 2), Rec(46, kBlock * 2)};
  ScanState running{SCAN_RUNNING}, stop{SCAN_STOP};
  EXPECT_TRUE(FileSortedRecords(testsupport::CurrentRun(), &running, v));
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->size(), 2u);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[2]->size(), 1u);
  // With a stop state the same call returns false.
  EXPECT_FALSE(FileSortedRecords(testsupport::CurrentRun(), &stop, v));
}

TEST(RecordFormat, HeadIsLittleEndianWithoutAPointer) {
  // Every field set, a payload pointer included, so the head shows which fields it writes and that
  // the pointer is not among them.
  SectorInfo r{KEY_DIR_ENTRY, 4, 0x0102030405060708ull, 0x1122, std::make_shared<int>(1), 0xA0B0C0D0};
  BYTE out[SECTOR_INFO_BYTES];
  WriteSectorInfoHead(r, out);
  const BYTE golden[SECTOR_INFO_BYTES] = {225,  4, 8, 7, 6, 5, 4, 3,    2,    1,    0x22,
                                          0x11, 0, 0, 0, 0, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0};
  // The fixed bytes pin the head's field order, widths and byte order; any layout change makes
  // memcmp differ.
  EXPECT_EQ(std::memcmp(out, golden, sizeof(out)), 0);
  r.kind = FT_JPG;
  WriteSectorInfoHead(r, out);
  // With a file-type kind the last four bytes come out zero even though payloadValue is still set.
  EXPECT_EQ(out[18] | out[19] | out[20] | out[21], 0);
  // Reading the fixed bytes back restores start and payloadValue.
  SectorInfo back = ReadSectorInfoHead(golden);
  EXPECT_EQ(back.start, r.start);
  EXPECT_EQ(back.payloadValue, 0xA0B0C0D0u);
}

TEST(SectorFill, ValuesAndTailExpectations) {
  BYTE s[512] = {};
  EXPECT_EQ(SectorFillValue(s), 0u);
  s[487] = 1;  // word 243
  // Traced: a nonzero byte at 487 lies in 16-bit word 243 and gives 244, one at 509 (word 254)
  // gives 255, and one at 511 leaves it at 255.
  EXPECT_EQ(SectorFillValue(s), 244u);
  s[509] = 1;  // word 254
  EXPECT_EQ(SectorFillValue(s), 255u);
  s[511] = 1;
  EXPECT_EQ(SectorFillValue(s), 255u);

  PartInfo src;
  src.firstSector = 0;
  src.sectorCount = FILL_MAP_MIN_SECTORS;
  // A source of exactly FILL_MAP_MIN_SECTORS gets a map; one sector fewer, below, gets none.
  MakeSectorFillMap(testsupport::CurrentRun(), src);
  ASSERT_FALSE(testsupport::CurrentRun().fillMap.map.empty());
  BYTE tail[512] = {};
  tail[487] = 7;
  RecordSectorFill(testsupport::CurrentRun(), tail, 101);  // last sector of a 1,000-byte file at 100
  // A 1,000-byte file at sector 100 fills sector 100 and 488 bytes of sector 101; the last nonzero
  // byte at 487 gives fill 244 words, that is 488 bytes, so the tail matches, while a 990-byte
  // file would end at 478 bytes.
  EXPECT_TRUE(MatchFileTailFill(testsupport::CurrentRun(), 100, 1000));
  EXPECT_TRUE(CheckFileTailFill(testsupport::CurrentRun(), 100, 1000));
  EXPECT_FALSE(CheckFileTailFill(testsupport::CurrentRun(), 100, 990));  // data after its end
  EXPECT_FALSE(MatchFileTailFill(testsupport::CurrentRun(), 100, 0));
  // A sector the map does not cover gives no evidence against the file, so the check passes.
  EXPECT_TRUE(CheckFileTailFill(testsupport::CurrentRun(), FILL_MAP_MIN_SECTORS + 5, 10));  // outside the map
  src.sectorCount = FILL_MAP_MIN_SECTORS - 1;
  MakeSectorFillMap(testsupport::CurrentRun(), src);
  EXPECT_TRUE(testsupport::CurrentRun().fillMap.map.empty());
  // At this size no map is made either, so there is an upper limit as well as
  // FILL_MAP_MIN_SECTORS.
  src.sectorCount = 0x5200000;
  MakeSectorFillMap(testsupport::CurrentRun(), src);
  EXPECT_TRUE(testsupport::CurrentRun().fillMap.map.empty());
}

}  // namespace
