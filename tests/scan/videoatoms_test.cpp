// The video-atom search over one block, and the sample-size chains of the records it leaves.
#include "scan/videoatoms.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/scanshared.h"
#include "qttestutil.h"
#include "scan/quicktime.h"
#include "scan/scanrange.h"
#include "scan/videorecords.h"
#include "support/jobsource.h"

namespace {

using namespace qttest;

class VideoAtomSearch : public testing::Test {
 protected:
  void SetUp() override {
    ReleaseAllSectorInfo();
    FreeCarveWindow(testsupport::CurrentRun());
    // A scan of one block's range, whose data ends where its source says.
    job_ = testsupport::UseJobSource(PartInfo());
  }
  void TearDown() override {
    ReleaseAllSectorInfo();
    FreeCarveWindow(testsupport::CurrentRun());
  }
  std::shared_ptr<DeepScanJob> job_;
  static const SectorInfo* Find(DWORD kind, UINT64 start) {
    for (const SectorInfo& r : testsupport::CurrentRun().videos)
      if (r.kind == kind && r.start == start) return &r;
    return nullptr;
  }
  static std::vector<DWORD> Hits(DWORD kind) {
    for (const SectorInfo& r : testsupport::CurrentRun().videos)
      if (r.kind == kind) return r.Payload<SampleTableList>()->tables.at(0)->values;
    return {};
  }
};

// A minimal movie: one video track of six samples in two chunks.
std::vector<BYTE> SmallMoov() {
  auto box = [](const char* type, std::vector<BYTE> body) {
    std::vector<BYTE> b(8);
    PutBe32(b.data(), DWORD(8 + body.size()));
    std::memcpy(b.data() + 4, type, 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto words = [](std::initializer_list<DWORD> w) {
    std::vector<BYTE> b;
    for (DWORD v : w) {
      BYTE x[4];
      PutBe32(x, v);
      b.insert(b.end(), x, x + 4);
    }
    return b;
  };
  std::vector<BYTE> hdlr = words({0, 0, 0, 0, 0, 0});
  std::memcpy(hdlr.data() + 8, "vide", 4);
  std::vector<BYTE> stbl = box("stsc", words({0, 1, 1, 3, 1}));
  for (const auto& b : {box("stsz", words({0, 100, 6})), box("stco", words({0, 2, 1000, 5000}))})
    stbl.insert(stbl.end(), b.begin(), b.end());
  std::vector<BYTE> mdia = box("hdlr", hdlr);
  const std::vector<BYTE> minf = box("minf", box("stbl", stbl));
  mdia.insert(mdia.end(), minf.begin(), minf.end());
  return box("moov", box("trak", box("mdia", mdia)));
}

TEST_F(VideoAtomSearch, FilesAtomHeadersPicturesAndHitsOfOneBlock) {
  const UINT64 b = 3 * SECTORS_PER_BLOCK;
  std::vector<BYTE> d(SCAN_BLOCK_BYTES, 0xEE);
  auto atom = [&](size_t at, DWORD size, const char* type) {
    PutBe32(d.data() + at, size);
    std::memcpy(d.data() + at + 4, type, 4);
  };
  atom(1024, 32, "ftyp");       // filed
  atom(3000, 32, "ftyp");       // not at a sector start
  atom(10 * 512, 511, "ftyp");  // too long for its sector
  const std::vector<BYTE> moov = SmallMoov();
  std::memcpy(d.data() + 5217, moov.data(), moov.size());
  atom(100 * 512, QT_MOOV_MAX_BYTES, "moov");  // too large
  atom(70003, 1, "mdat");
  PutBe64(d.data() + 70011, UINT64(5) << 32);
  PutBe32(d.data() + SCAN_BLOCK_BYTES - 6, 9);  // an mdat whose header does not fit the block
  std::memcpy(d.data() + SCAN_BLOCK_BYTES - 2, "md", 2);
  std::memcpy(d.data() + 200 * 512, "\xFF\xD8\xFF\xE0", 4);
  // Start codes: 0x20 on a 4-byte boundary is a hit, 0x24 off it is not; 2 and 00 00 01 anywhere.
  std::fill(d.begin() + 80000, d.begin() + 80040, 0);
  PutBe32(d.data() + 80000, 0x20);
  PutBe32(d.data() + 80009, 0x24);
  d[80023] = 2;  // the value 2 at 80020
  d[80031] = 1;  // 00 00 01 at 80029 and 80030 (and the value 1 stays no hit)
  // Searched by the atom search itself, and from the byte search the reader starts.
  for (const bool reader : {false, true}) {
    SCOPED_TRACE(reader ? "the reader's search" : "its own search");
    ReleaseAllSectorInfo();
    FreeCarveWindow(testsupport::CurrentRun());
    DeepScanProgress progress{};
    const size_t pendingBefore = testsupport::CurrentRun().carve.pending.size();
    ASSERT_EQ(FindVideoAtoms(testsupport::CurrentRun(), VIDEOSCAN_MP4, d.data(), b, &progress, {},
                             reader ? VideoBlockSearch::Start(VIDEOSCAN_MP4, d.data()) : nullptr),
              1);

    const SectorInfo* ftyp = Find(VIDEO_FTYP, b + 2);
    ASSERT_TRUE(ftyp);
    EXPECT_EQ(ftyp->size, 32u);
    EXPECT_FALSE(Find(VIDEO_FTYP, b + 5));
    EXPECT_FALSE(Find(VIDEO_FTYP, b + 10));
    EXPECT_EQ(progress.counts[K2_FILE_HITS], 1u);

    const SectorInfo* m = Find(VIDEO_MOOV, b + 5217 / 512);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->state, VALID_OK);
    const MoovInfo* info = m->Payload<MoovInfo>();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->position, b * 512 + 5217);
    EXPECT_EQ(info->samples->tables[0]->values, (std::vector<DWORD>{1000, 1100, 1200, 5000, 5100, 5200}));
    EXPECT_FALSE(Find(VIDEO_MOOV, b + 100));

    const SectorInfo* mdat = Find(VIDEO_MDAT, b + 70003 / 512);
    ASSERT_TRUE(mdat);
    EXPECT_EQ(mdat->state, VALID_OK);
    EXPECT_EQ(mdat->Payload<MdatInfo>()->position, b * 512 + 70003);
    EXPECT_EQ(mdat->Payload<MdatInfo>()->size, UINT64(5) << 32);
    EXPECT_FALSE(Find(VIDEO_MDAT, b + SECTORS_PER_BLOCK - 1));

    EXPECT_TRUE(Find(46, b + 200));
    const SectorInfo* placeholder = Find(VIDEO_SAMPLE_SIZE, b);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->state, VALID_FAILED);
    EXPECT_EQ(testsupport::CurrentRun().carve.pending.size(), pendingBefore + 1);
    // The sample-size candidate reads from this block on: the block is in the carving window.
    EXPECT_EQ(testsupport::CurrentRun().carve.View().firstSector, b);

    auto has = [](const std::vector<DWORD>& v, DWORD x) {
      return std::find(v.begin(), v.end(), x) != v.end();
    };
    const std::vector<DWORD> a = Hits(VIDEO_SAMPLE_20), two = Hits(VIDEO_SAMPLE_02),
                             s = Hits(VIDEO_SAMPLE_01);
    EXPECT_TRUE(has(a, 80000));
    EXPECT_FALSE(has(a, 80009));
    EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](DWORD p) { return p % 4 == 0; }));
    EXPECT_TRUE(has(two, 80020));
    EXPECT_TRUE(has(s, 80029));
    EXPECT_FALSE(has(s, 80030));
  }

  EXPECT_FALSE(VideoBlockSearch::Start(VIDEOSCAN_NONE, d.data()));
  EXPECT_FALSE(VideoBlockSearch::Start(VIDEOSCAN_MTS, d.data()));
  const size_t filed = testsupport::CurrentRun().videos.size();
  DeepScanProgress progress{};
  EXPECT_EQ(
      FindVideoAtoms(testsupport::CurrentRun(), VIDEOSCAN_NONE, d.data(), b + SECTORS_PER_BLOCK, &progress),
      0);
  EXPECT_EQ(testsupport::CurrentRun().videos.size(), filed);
}

TEST_F(VideoAtomSearch, SampleSizeKeepsChainsOfFiveUnitsOrMore) {
  constexpr DWORD kBlocks = 4;
  std::vector<std::vector<BYTE>> blocks(kBlocks, std::vector<BYTE>(SCAN_BLOCK_BYTES, 0));
  auto put = [&](UINT64 at, DWORD v) {
    BYTE b[4];
    PutBe32(b, v);
    for (int i = 0; i < 4; ++i) blocks[(at + i) / SCAN_BLOCK_BYTES][(at + i) % SCAN_BLOCK_BYTES] = b[i];
  };
  // Units of length prefix + data laid end to end: `count` of them from `at`.
  auto chain = [&](UINT64 at, int count, DWORD firstLength) {
    std::vector<DWORD> starts;
    for (int k = 0; k < count; ++k) {
      const DWORD length = firstLength + 1000 * DWORD(k);
      put(at, length);
      starts.push_back(DWORD(at));
      at += length + 4;
    }
    return starts;
  };
  const std::vector<DWORD> first = chain(1000, 10, 9000);              // eight entries
  chain(9u << 20, 6, 20000);                                           // four entries: too few
  const std::vector<DWORD> third = chain((12u << 20) + 3, 7, 300000);  // five entries, across blocks
  put(5u << 20, 8192);                                                 // a length out of range alone
  CarveView view;
  view.count = kBlocks;
  view.firstSector = 7 * SECTORS_PER_BLOCK;
  for (DWORD i = 0; i < kBlocks; ++i) view.blocks[i] = blocks[i].data();
  Candidate c;
  c.type = VIDEO_SAMPLE_SIZE;
  c.start = view.firstSector;
  ASSERT_EQ(ValidFile(c, view), VALID_OK);
  const auto* list = static_cast<const SampleTableList*>(c.payload.get());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->tables.size(), 2u);
  EXPECT_EQ(list->tables[0]->values, std::vector<DWORD>(first.begin(), first.end() - 2));
  EXPECT_EQ(list->tables[1]->values, std::vector<DWORD>(third.begin(), third.end() - 2));

  // Without the fourth block the candidate waits; over empty blocks it fails.
  view.count = 3;
  c = Candidate();
  c.type = VIDEO_SAMPLE_SIZE;
  c.start = view.firstSector;
  EXPECT_EQ(ValidFile(c, view), VALID_GET_MORE);
  // Cut short by the end of the scanned data, it needs no fourth block and reads nothing past
  // its length: at 13 MiB the chain over 12 MiB loses its last units and is not kept.
  for (const auto& [length, tables] :
       {std::pair<UINT64, size_t>{3 * UINT64(SCAN_BLOCK_BYTES), 2}, {13u << 20, 1}}) {
    c = Candidate();
    c.type = VIDEO_SAMPLE_SIZE;
    c.start = view.firstSector;
    c.readLength = length;
    ASSERT_EQ(ValidFile(c, view), VALID_OK) << length;
    EXPECT_EQ(static_cast<const SampleTableList*>(c.payload.get())->tables.size(), tables) << length;
  }
  view.count = kBlocks;
  for (auto& b : blocks) std::fill(b.begin(), b.end(), 0);
  c = Candidate();
  c.type = VIDEO_SAMPLE_SIZE;
  c.start = view.firstSector;
  EXPECT_EQ(ValidFile(c, view), VALID_FAILED);
}

TEST_F(VideoAtomSearch, SampleSizeReadsLengthsAcrossBlockEndsAndNotPastItsRead) {
  // Noise, as between samples, with length prefixes that straddle the block ends.
  constexpr DWORD kBlocks = 4;
  std::vector<std::vector<BYTE>> blocks(kBlocks, std::vector<BYTE>(SCAN_BLOCK_BYTES));
  UINT64 seed = 7;
  for (auto& b : blocks)
    for (BYTE& x : b) x = BYTE((seed = seed * 6364136223846793005u + 1442695040888963407u) >> 56);
  auto put = [&](UINT64 at, DWORD v) {
    BYTE b[4];
    PutBe32(b, v);
    for (int i = 0; i < 4; ++i) blocks[(at + i) / SCAN_BLOCK_BYTES][(at + i) % SCAN_BLOCK_BYTES] = b[i];
  };
  auto chain = [&](UINT64 at, const std::vector<DWORD>& lengths) {
    std::vector<DWORD> starts;
    for (DWORD length : lengths) {
      put(at, length);
      starts.push_back(DWORD(at));
      at += length + 4;
    }
    return std::vector<DWORD>(starts.begin(), starts.end() - 2);  // the last two only vouch
  };
  const UINT64 block = SCAN_BLOCK_BYTES;
  // The third prefix has two bytes on each side of the first block's end.
  const auto a = chain(block - 2 - 2 * 100004, std::vector<DWORD>(8, 100000));
  // The last prefix ends 3 bytes into the fourth block: 00 00 20 | 01 reads 8193, or 8192 (too
  // short) when the read stops at the third block's end.
  std::vector<DWORD> cLengths(6, 2000000);
  cLengths.push_back(8193);
  const auto c = chain(3 * block - 3 - 6 * 2000004, cLengths);
  // The third prefix has one byte in the second block, three in the third.
  const auto b = chain(2 * block - 1 - 2 * 200004, std::vector<DWORD>(7, 200000));
  CarveView view;
  view.count = kBlocks;
  view.firstSector = 2 * SECTORS_PER_BLOCK;
  for (DWORD i = 0; i < kBlocks; ++i) view.blocks[i] = blocks[i].data();
  auto check = [&](const char* how) {
    for (const auto& [length, expected] :
         {std::pair<DWORD, std::vector<std::vector<DWORD>>>{0, {a, c, b}}, {3 * DWORD(block), {a, b}}}) {
      Candidate cand;
      cand.type = VIDEO_SAMPLE_SIZE;
      cand.start = view.firstSector;
      cand.readLength = length;
      ASSERT_EQ(ValidFile(cand, view), VALID_OK) << how << length;
      const auto* list = static_cast<const SampleTableList*>(cand.payload.get());
      ASSERT_EQ(list->tables.size(), expected.size()) << how << length;
      for (size_t t = 0; t < expected.size(); ++t)
        EXPECT_EQ(list->tables[t]->values, expected[t]) << how << length;
    }
  };
  check("reading the blocks: ");
  // The same from the unit lengths the atom search found in each block as the scan met it.
  for (DWORD i = 0; i < kBlocks; ++i) {
    const UINT64 sector = view.firstSector + i * SECTORS_PER_BLOCK;
    const std::shared_ptr<BYTE> keep(std::shared_ptr<BYTE>(), blocks[i].data());
    RevalidatePendingCandidates(testsupport::CurrentRun(), blocks[i].data(), sector, keep);
    ASSERT_EQ(
        FindVideoAtoms(testsupport::CurrentRun(), VIDEOSCAN_MP4, blocks[i].data(), sector, nullptr, keep), 1);
  }
  for (DWORD i = 0; i < kBlocks; ++i)
    ASSERT_TRUE(BlockUnitLengthsKnown(testsupport::CurrentRun(), blocks[i].data(),
                                      view.firstSector + i * SECTORS_PER_BLOCK))
        << i;
  check("from the found unit lengths: ");
  // A window filled anew may hold other data in the same buffers: the lengths found go.
  FreeCarveWindow(testsupport::CurrentRun());
  EXPECT_FALSE(BlockUnitLengthsKnown(testsupport::CurrentRun(), blocks[0].data(), view.firstSector));
}

TEST_F(VideoAtomSearch, SampleSizeCandidatesABlockApartFindWhatEachFindsAlone) {
  // The candidate of block 1 reuses what the one of block 0 found in block 1, but only over the
  // same buffers, and not a chain that block 0's read cut short.
  constexpr DWORD kBlocks = 5;
  constexpr UINT64 kMiB = 1 << 20;
  std::vector<std::vector<BYTE>> blocks(kBlocks, std::vector<BYTE>(SCAN_BLOCK_BYTES, 0));
  auto chain = [&](UINT64 at, int count, DWORD length) {
    for (int k = 0; k < count; ++k, at += length + 4) {
      BYTE b[4];
      PutBe32(b, length);
      for (int i = 0; i < 4; ++i) blocks[(at + i) / SCAN_BLOCK_BYTES][(at + i) % SCAN_BLOCK_BYTES] = b[i];
    }
  };
  chain(9 * kMiB, 10, 30000);      // within block 0's read
  chain(14 * kMiB, 12, 2000000);   // past block 0's read, which keeps eight of its entries
  chain(20 * kMiB + 5, 8, 40000);  // only block 1's
  auto validate = [&](DWORD first, const std::vector<std::vector<BYTE>>& data, DWORD readLength = 0) {
    CarveView view;
    view.count = 4;
    view.firstSector = first * SECTORS_PER_BLOCK;
    for (DWORD i = 0; i < view.count; ++i) view.blocks[i] = data[first + i].data();
    Candidate c;
    c.type = VIDEO_SAMPLE_SIZE;
    c.start = view.firstSector;
    c.readLength = readLength;
    EXPECT_NE(ValidFile(c, view), VALID_GET_MORE);
    std::vector<std::vector<DWORD>> tables;
    if (const auto* list = static_cast<const SampleTableList*>(c.payload.get()))
      for (const auto& t : list->tables) tables.push_back(t->values);
    return tables;
  };
  FreeCarveWindow(testsupport::CurrentRun());
  const auto alone = validate(1, blocks);
  ASSERT_GE(alone.size(), 3u);
  EXPECT_EQ(alone[1].size(), 10u);  // the long chain whole
  FreeCarveWindow(testsupport::CurrentRun());
  ASSERT_EQ(validate(0, blocks)[1].size(), 8u);
  EXPECT_EQ(validate(1, blocks), alone);
  // A read that ended in block 1 saw only part of it.
  validate(0, blocks, 12 * kMiB);
  EXPECT_EQ(validate(1, blocks), alone);
  // Other buffers a block on: the chains found over the first ones do not count.
  std::vector<std::vector<BYTE>> zeros(kBlocks, std::vector<BYTE>(SCAN_BLOCK_BYTES, 0));
  validate(0, blocks);
  EXPECT_TRUE(validate(1, zeros).empty());
}

TEST_F(VideoAtomSearch, TheLastBlocksOfTheScannedDataGetTheirSampleHits) {
  // The data ends 200 sectors into the third block: no block comes after it, and the search
  // of every block reads only up to that end.
  job_->run.sourceEnd = 2 * SECTORS_PER_BLOCK + 200;
  std::vector<BYTE> d(SCAN_BLOCK_BYTES);
  for (UINT64 block = 0; block < 3; ++block) {
    std::fill(d.begin(), d.end(), 0xEE);
    for (DWORD k = 0, at = 100; k < 8; ++k, at += 8204) PutBe32(d.data() + at, 8200);
    // The block analysis has put the block into the carving window before the search runs.
    RevalidatePendingCandidates(testsupport::CurrentRun(), d.data(), block * SECTORS_PER_BLOCK);
    ASSERT_EQ(FindVideoAtoms(testsupport::CurrentRun(), VIDEOSCAN_MP4, d.data(), block * SECTORS_PER_BLOCK,
                             nullptr),
              1);
  }
  EXPECT_EQ(testsupport::CurrentRun().carve.pending.size(), 0u);
  for (UINT64 block = 0; block < 3; ++block) {
    const SectorInfo* r = Find(VIDEO_SAMPLE_SIZE, block * SECTORS_PER_BLOCK);
    ASSERT_TRUE(r) << block;
    EXPECT_EQ(r->state, VALID_OK) << block;
    ASSERT_TRUE(r->Payload<SampleTableList>()) << block;
    // This block's chain and the next block's (chains start in the first 16 MiB read).
    EXPECT_EQ(r->Payload<SampleTableList>()->tables.size(), std::min<size_t>(2, 3 - block)) << block;
  }
}

}  // namespace
