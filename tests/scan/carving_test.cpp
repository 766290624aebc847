#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "scan/blockpool.h"
#include "scan/candidate.h"
#include "scan/scanrun.h"
#include "scan/sectorinfo.h"
#include "sources/typecatalogue.h"

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

// Blocks whose every sector starts with its own sector number, so served bytes can be checked.
std::vector<BYTE> StampedBlock(UINT64 first) {
  std::vector<BYTE> b(SCAN_BLOCK_BYTES, 0);
  for (UINT64 i = 0; i < kBlock; ++i) {
    PutLe64(b.data() + i * 512, first + i);
  }
  return b;
}

struct ReadCase {
  UINT64 start, position;
  DWORD length;
  UINT64 viewFirst;
  DWORD viewBlocks;
  DWORD result;
  UINT64 neededFirst, neededEnd;
};

TEST(ReadCandidateData, AnswersByWhereThePieceLies) {
  std::vector<BYTE> b0 = StampedBlock(0), b1 = StampedBlock(kBlock);
  const ReadCase cases[] = {
      {100, 0, 512, 0, 2, 1, 0, 0},                     // inside
      {kBlock - 1, 0, 1024, 0, 2, 1, 0, 0},             // across the two buffers
      {100, 0, 0, 0, 2, 5, 0, 0},                       // nothing to read
      {100, 0, 0x3000001, 0, 2, 5, 0, 0},               // longer than the window can be
      {100, 0, 512, kBlock * 4, 1, 5, 0, 0},            // already gone past
      {kBlock * 2 + 0x8000000, 0, 512, 0, 2, 5, 0, 0},  // too far ahead
      {2 * kBlock - 1, 0, 1024, 0, 2, 3, 2 * kBlock - 1, 2 * kBlock},
      {2 * kBlock - 2, 0, 1024, 0, 2, 1, 0, 0},  // ends exactly at the view's end
      {0, 2 * kBlock * 512 - 512, 512 + 512, 0, 2, 3, 2 * kBlock - 1, 2 * kBlock},
  };
  for (const ReadCase& rc : cases) {
    CarveView v;
    v.firstSector = rc.viewFirst;
    v.count = rc.viewBlocks;
    v.blocks[0] = b0.data();
    v.blocks[1] = b1.data();
    Candidate c;
    c.start = rc.start;
    c.position = rc.position;
    c.readLength = rc.length;
    std::vector<BYTE> dst(rc.length ? std::min<DWORD>(rc.length, 4096) : 1);
    DWORD r = ReadCandidateData(c, v, rc.length <= 4096 ? dst.data() : nullptr);
    if (rc.length > 4096) r = ReadCandidateData(c, v, nullptr);  // a null destination is refused too
    SCOPED_TRACE(testing::Message() << "start " << rc.start << " length " << rc.length);
    if (rc.length > 4096) {
      EXPECT_EQ(r, 5u);
      continue;
    }
    EXPECT_EQ(r, rc.result);
    if (r == 3) {
      EXPECT_EQ(c.neededFirst, rc.neededFirst);
      EXPECT_EQ(c.neededEnd, rc.neededEnd);
    }
    if (r == 1) {
      const UINT64 first = rc.start + rc.position / 512;
      EXPECT_EQ(Le64(dst.data()), first);
      if (rc.length > 512) {
        EXPECT_EQ(Le64(dst.data() + 512), first + 1);
      }
    }
  }
}

TEST(CarveValidators, RiffKeepsItsWholeLengthAndTakesItsFormType) {
  std::vector<BYTE> b(SCAN_BLOCK_BYTES, 0);
  BYTE* f = b.data() + 512 * 10;
  std::memcpy(f, "RIFF", 4);
  PutLe32(f + 4, 1024);
  std::memcpy(f + 8, "WAVEfmt ", 8);
  Candidate c;
  c.type = FT_RIFF;
  c.start = 10;
  EXPECT_EQ(ValidFile(c, CarveView::OneBlock(b.data(), 0)), 4u);
  EXPECT_EQ(c.size, 1032u);
  EXPECT_EQ(c.type, DWORD(FT_WAV));
}

TEST(CarveValidators, RarWalksBlocksToTheEndBlock) {
  std::vector<BYTE> b(SCAN_BLOCK_BYTES, 0);
  BYTE* f = b.data();
  const BYTE marker[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};  // type 0x72, size 7
  std::memcpy(f, marker, 7);
  const BYTE main[] = {0, 0, 0x73, 0, 0, 13, 0};  // archive header of 13 bytes
  std::memcpy(f + 7, main, 7);
  const BYTE file[] = {0, 0, 0x74, 0x00, 0x80, 20, 0, 100, 0, 0, 0};  // 20-byte header + 100 bytes
  std::memcpy(f + 20, file, sizeof(file));
  const BYTE end[] = {0, 0, 0x7B, 0, 0, 7, 0};
  std::memcpy(f + 140, end, 7);
  Candidate c;
  c.type = FT_RAR;
  c.start = 0;
  EXPECT_EQ(ValidFile(c, CarveView::OneBlock(b.data(), 0)), 4u);
  EXPECT_EQ(c.size, 147u);
}

// A validator for the tests: the file is spare bytes long and must be read whole; every sector
// must carry its own number, or the file fails.
std::atomic<int> StaleSectorsSeen{0};
DWORD WholeFileValidator(Candidate& c, const CarveView& v) {
  c.position = 0;
  c.readLength = c.spare;
  std::vector<BYTE> buf(c.spare);
  DWORD r = ReadCandidateData(c, v, buf.data());
  if (r != 1) return r;
  for (UINT64 i = 0; i < c.spare / 512; ++i) {
    if (Le64(buf.data() + i * 512) != c.start + i) {
      ++StaleSectorsSeen;
      return 5;
    }
  }
  c.size = c.spare;
  return 4;
}

class Pending : public testing::Test {
 protected:
  ScanRun run_;
  void SetUp() override {
    installed = GetValidator(FT_JPG);
    RegisterValidator(FT_JPG, WholeFileValidator);
    MakeSectorInfoTable(run_, 16 * kBlock);
    FreeCarveWindow(run_);
    StaleSectorsSeen = 0;
  }
  ValidatorFn installed = nullptr;  // the JPEG validator of the program, back after the test
  void TearDown() override {
    RegisterValidator(FT_JPG, installed);
    FreeCarveWindow(run_);
    ReleaseAllSectorInfo(run_);
  }
  // A JPEG hit at start, first validated with its own block as the view, filed as the block
  // analysis files it.
  void Hit(UINT64 start, DWORD bytes) {
    std::vector<BYTE> own = StampedBlock(start & ~(kBlock - 1));
    Candidate c;
    c.type = FT_JPG;
    c.start = start;
    c.spare = bytes;
    ASSERT_EQ(ValidFile(c, CarveView::OneBlock(own.data(), start & ~(kBlock - 1))), 3u);
    AddPendingCandidate(run_, c);
    SectorInfoVector recs{SectorInfo{FT_JPG, 3, start, 0, nullptr, 0}};
    auto& slot = run_.records.blocks[start >> BLOCK_SHIFT];
    if (slot)
      slot->push_back(recs[0]);
    else
      FileBlockRecords(run_, recs, start & ~(kBlock - 1));
  }
  void Feed(UINT64 block, bool followUp = false) {
    std::vector<BYTE> b = StampedBlock(block * kBlock);
    HandPendingCandidates(run_, b.data(), block * kBlock, followUp);
  }
  const SectorInfo& Record(UINT64 start) {
    for (const SectorInfo& r : *run_.records.blocks[start >> BLOCK_SHIFT])
      if (r.start == start) return r;
    static SectorInfo none;
    return none;
  }
};

TEST_F(Pending, AFileThatEndsInTheNextBlockIsValidatedWhenItArrives) {
  Hit(kBlock - 100, 200 * 512);
  Feed(0);
  EXPECT_EQ(run_.carve.pending.size(), 1u);
  Feed(1);
  EXPECT_EQ(run_.carve.pending.size(), 0u);
  EXPECT_EQ(Record(kBlock - 100).state, 4);
  EXPECT_EQ(Record(kBlock - 100).size, 200u * 512);
  EXPECT_EQ(run_.carve.View().count, 2u);
}

TEST_F(Pending, ABlockKeptFromItsHolderIsSharedNotCopiedAndNeverWrittenOver) {
  // Block 0 comes in a buffer the read ring holds: the window keeps that very buffer.
  std::shared_ptr<BYTE> ring = TakeBlockBuffer();
  const std::vector<BYTE> zero = StampedBlock(0);
  std::memcpy(ring.get(), zero.data(), SCAN_BLOCK_BYTES);
  Hit(kBlock - 100, 200 * 512);  // needs blocks 0 and 1
  HandPendingCandidates(run_, ring.get(), 0, false, ring);
  EXPECT_EQ(run_.carve.View().blocks[0], ring.get());
  Feed(1);
  EXPECT_EQ(Record(kBlock - 100).state, 4);
  EXPECT_EQ(StaleSectorsSeen.load(), 0);
  // A later block restarts the window at the slot of the shared buffer: it gets a buffer of its
  // own, and the ring's still holds block 0.
  Hit(6 * kBlock - 50, 100 * 512);  // needs blocks 5 and 6
  Feed(5);
  EXPECT_NE(run_.carve.View().blocks[0], ring.get());
  EXPECT_EQ(std::memcmp(ring.get(), zero.data(), SCAN_BLOCK_BYTES), 0);
  Feed(6);
  EXPECT_EQ(Record(6 * kBlock - 50).state, 4);
  EXPECT_EQ(StaleSectorsSeen.load(), 0);
}

TEST_F(Pending, AFailedBlockInAWindowOfFiveNeverServesStaleBytes) {
  Hit(100, DWORD(4 * kBlock * 512));              // needs blocks 0 to 4
  Hit(4 * kBlock + 10, DWORD(2 * kBlock * 512));  // needs blocks 4 to 6
  for (UINT64 b = 0; b <= 4; ++b) Feed(b);
  EXPECT_EQ(Record(100).state, 4);
  // Block 5 could not be read: the analysis never hands it over. Block 6 follows.
  Feed(6);
  Feed(7);
  EXPECT_EQ(StaleSectorsSeen.load(), 0);
  // Its data never came: listed from its first sector without a size, not lost.
  EXPECT_EQ(Record(4 * kBlock + 10).state, 0);
  EXPECT_EQ(run_.carve.pending.size(), 0u);
}

TEST_F(Pending, AFollowUpBlockAheadOfTheSweepDropsNothing) {
  Hit(2 * kBlock - 50, 100 * 512);  // needs blocks 1 and 2
  Feed(1);
  Feed(9, /*followUp=*/true);
  EXPECT_EQ(run_.carve.pending.size(), 1u);
  Feed(2);
  EXPECT_EQ(Record(2 * kBlock - 50).state, 4);
}

TEST_F(Pending, EachWaitingCandidateIsValidatedOncePerBlock) {
  for (int i = 0; i < 50; ++i) Hit(kBlock - 60 + i, 100 * 512);
  Feed(0);
  UINT64 before = ValidFileCallCount();
  Feed(1);
  EXPECT_EQ(ValidFileCallCount() - before, 50u);
  EXPECT_EQ(run_.carve.pending.size(), 0u);
}

}  // namespace
