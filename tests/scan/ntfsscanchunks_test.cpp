// The MFT records the scan keeps per block until a run of neighbouring blocks is complete, the
// early reads of an MFT's start, and the volume start read from a $MFT run of a real volume.
#include "scan/ntfsscanchunks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "platform/byteorder.h"
#include "scan/scanrange.h"
#include "scan/scanrun.h"
#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

constexpr UINT64 B = SECTORS_PER_BLOCK;

SectorInfo FileRecord(UINT64 start, DWORD number, std::u16string name = u"f") {
  SectorInfo r;
  r.kind = KEY_FILE_RECORD;
  r.start = start;
  auto hit = std::make_shared<FileRecordHit>();
  hit->recordNumber = number;
  hit->name = std::move(name);
  r.payload = hit;
  return r;
}

// Blocks [0, 8) in range; the given blocks handled, each with one record when listed in withHits.
class FileHitChunks : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.fileHitChunks.clear();
    ResetNtfsScanLists();
    run_.blockMap.Allocate(8);
    run_.rangeStart = 0;
    run_.rangeEnd = 7 * B;
  }
  void TearDown() override {
    run_.fileHitChunks.clear();
    ResetNtfsScanLists();
  }
  void Handle(UINT64 block, bool hits) {
    run_.blockMap.Set(block, BLOCK_HANDLED);
    if (hits) AddChunkFileHits(run_, {FileRecord(block * B + 10, DWORD(block)), SectorInfo{}}, block * B);
  }
  ScanRun run_;
};

TEST_F(FileHitChunks, RunsLeaveTheListOnlyWhenComplete) {
  SectorInfoVector out;
  // Blocks 0-2 with records, then block 3 without: the run is complete from the list's start.
  for (UINT64 b : {0, 1, 2}) Handle(b, true);
  Handle(3, false);
  ASSERT_TRUE(CollectPrevChunkFileHits(run_, out, 3 * B));
  ASSERT_EQ(out.size(), 3u) << "only the file records, in order";
  EXPECT_EQ(out[0].start, 10u);
  EXPECT_EQ(out[2].start, 2 * B + 10);
  EXPECT_EQ(run_.fileHitChunks.size(), 0u);

  // Blocks 5 and 6 read before block 4: the run waits for block 4, then the Next search takes it.
  Handle(5, true);
  Handle(6, true);
  Handle(7, false);
  EXPECT_FALSE(CollectPrevChunkFileHits(run_, out, 7 * B));
  EXPECT_EQ(run_.fileHitChunks.size(), 2u);
  Handle(4, false);
  ASSERT_TRUE(CollectNextChunkFileHits(run_, out, 4 * B));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(run_.fileHitChunks.size(), 0u);
  EXPECT_FALSE(CollectNextChunkFileHits(run_, out, 4 * B)) << "taken once";
}

TEST_F(FileHitChunks, RecordsOfParsedVolumesAreDropped) {
  Handle(0, true);
  Handle(1, true);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    MftMirrRunList.push_back({.firstSector = 0, .sectorCount = 64});
  }
  RunExtent run;
  EXPECT_TRUE(FindMftMirrRun(10, &run));
  EXPECT_EQ(run.sectorCount, 64u);
  EXPECT_FALSE(FindMftMirrRun(64));
  Handle(2, false);
  SectorInfoVector out;
  ASSERT_TRUE(CollectPrevChunkFileHits(run_, out, 2 * B));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].start, B + 10);
  // With every record listed already nothing is left, and the chunks are gone all the same.
  Handle(3, false);
  Handle(4, true);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    MftMirrRunList.push_back({.firstSector = 4 * B, .sectorCount = B});
  }
  Handle(5, false);
  EXPECT_FALSE(CollectPrevChunkFileHits(run_, out, 5 * B));
  EXPECT_EQ(run_.fileHitChunks.size(), 0u);
}

TEST(QueueMftReads, AskForTheStartOfARunOfFourRecords) {
  ResetNtfsScanLists();
  ScanRun queued;
  queued.rangeStart = 0;
  queued.rangeEnd = 1000 * B;
  queued.requests.followUps = true;
  auto requests = [&] {
    std::lock_guard<std::mutex> g(queued.requests.lock);
    std::vector<UINT64> v;
    for (const ReadRequest& r : queued.requests.list) v.push_back(r.sector);
    queued.requests.list.clear();
    return v;
  };
  const UINT64 s = 100 * B + 40;
  SectorInfoVector three = {FileRecord(s, 20000), FileRecord(s + 2, 20001), FileRecord(s + 4, 20002)};
  QueueMftReads(queued, three);
  EXPECT_TRUE(requests().empty()) << "three records say nothing";
  SectorInfoVector four = three;
  four.insert(four.begin() + 1, SectorInfo{});  // other kinds between records are passed over
  four.push_back(FileRecord(s + 6, 20003));
  QueueMftReads(queued, four);
  EXPECT_EQ(requests(), std::vector<UINT64>{(s - 40000) & ~(B - 1)});
  // A gap breaks the run.
  four.back().start += 2;
  QueueMftReads(queued, four);
  EXPECT_TRUE(requests().empty());
}

// $MFT and $MFTMirr of mkntfs volumes with 4096- and 1024-byte clusters, placed 2048 sectors in.
TEST(MftRunPartStart, VolumeStartFromTheMftAndMirrorRecords) {
  if (!testsupport::HaveTool("mkntfs")) GTEST_SKIP() << "mkntfs is not installed";
  testsupport::TempDir dir("mftrunstart");
  for (const char* cluster : {"4096", "1024"}) {
    SCOPED_TRACE(cluster);
    const std::string vol = (dir.path() / "v.img").string();
    ASSERT_TRUE(testsupport::Shell(std::string("rm -f ") + vol + " && truncate -s 16M " + vol +
                                   " && mkntfs -F -q -Q -c " + cluster + " " + vol + " >/dev/null 2>&1"));
    const std::string image = testsupport::ReadString(vol);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(image.data());
    const UINT64 mft = LeN(bytes + 48, 8) * bytes[13];
    SectorInfoVector records;
    for (DWORD n = 0; n < 4; ++n) {
      std::vector<BYTE> record(bytes + (mft + 2 * n) * 512, bytes + (mft + 2 * n + 2) * 512);
      ApplyMftFixup(record.data());
      auto hit = std::make_shared<FileRecordHit>();
      ASSERT_TRUE(ParseFileRecordHit(*hit, record.data()));
      SectorInfo r;
      r.kind = KEY_FILE_RECORD;
      r.start = 2048 + mft + 2 * n;
      r.payload = hit;
      records.push_back(r);
    }
    UINT64 start = 0;
    ASSERT_TRUE(MftRunPartStart(records, 0, 4, start));
    EXPECT_EQ(start, 2048u);
    EXPECT_FALSE(MftRunPartStart(records, 1, 3, start)) << "a run that does not start with $MFT";
  }
}

}  // namespace
