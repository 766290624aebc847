// The video-fragment scan: fragments found in byte-built packet runs (their kind, first packet
// offset, counters and end sector), the end of the data inside a fragment, damaged data, and a
// whole MTS video recovery of an ffmpeg-made M2TS scattered over an image.
#include "scan/mtsscan.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include "core/config.h"
#include "mtstestutil.h"
#include "scan/deepscan.h"
#include "scan/founddata.h"
#include "scan/mtsjoin.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"
#include "support/tempdir.h"

namespace {

using namespace mtstest;

constexpr UINT64 kSector = 512;

struct Placed {
  UINT64 sector;
  DWORD lead;  // bytes before the first packet
  std::vector<BYTE> bytes;
};

std::vector<BYTE> Image(UINT64 sectors, const std::vector<Placed>& runs, unsigned seed) {
  std::vector<BYTE> image(sectors * kSector);
  Noise(image, seed);
  // A run past the end is cut there.
  for (const Placed& r : runs) {
    const size_t at = r.sector * kSector + r.lead;
    std::copy_n(r.bytes.begin(), std::min(r.bytes.size(), image.size() - at), image.begin() + at);
  }
  return image;
}

const MtsFragmentInfo* FragmentAt(const SectorInfoVector& records, UINT64 sector, BYTE* kind = nullptr) {
  for (const SectorInfo& r : records)
    if (r.start == sector && (r.kind == MTS_FRAGMENT_START || r.kind == VIDEO_MTS)) {
      if (kind) *kind = r.kind;
      return r.Payload<MtsFragmentInfo>();
    }
  return nullptr;
}

MtsCounters Last(const PacketRun& run) {
  MtsCounters c;
  for (int i = 0; i < 4; ++i) c[i] = (run.next[i] + 15) % 16;
  return c;
}

class MtsScan : public testing::Test {
 protected:
  void TearDown() override {
    ReleaseAllSectorInfo();
    testsupport::CurrentRun().carve.pending.clear();
  }
};

TEST(MtsPackets, RunsBreakAtABadSyncOrACounterThatSkips) {
  const int start[4] = {3, 7, 11, 15};
  struct Case {
    const char* what;
    size_t at;    // packet to damage, or SIZE_MAX
    size_t byte;  // byte of that packet
    BYTE value;
    bool whole;  // CheckPacketRun and ContinuePacketRun accept the chunk
    DWORD good;  // ContinuePacketRun's good bytes
  } cases[] = {
      {"intact", SIZE_MAX, 0, 0, true, MTS_CHUNK_BYTES},
      {"sync of packet 100", 100, 4, 0x46, false, 100 * 192},
      {"video counter of packet 2 skips", 2, 7, 0x1F, false, 2 * 192},
      {"untracked PID's counter skips", 4, 7, 0x1F, true, MTS_CHUNK_BYTES},
      {"last packet's sync", 2047, 4, 0, false, 2047 * 192},
      {"time code damaged", 500, 1, 0x47, true, MTS_CHUNK_BYTES},
      // Noise after a cut that holds the sync byte by chance, on a PID the run has not carried:
      // the run ends before it.
      {"a packet on a PID not carried before, then the break", 101, 4, 0, false, 100 * 192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PacketRun run = MakePackets(MTS_CHUNK_PACKETS, start);
    if (c.at != SIZE_MAX) run.bytes[c.at * 192 + c.byte] = c.value;
    if (c.at == 101) run.bytes[100 * 192 + 6] = 0x77;  // packet 100 on PID 0x0177
    MtsCounters first = MTS_NO_COUNTERS, last = MTS_NO_COUNTERS;
    EXPECT_EQ(CheckPacketRun(run.bytes.data(), run.bytes.size(), 0, first, last), c.whole);
    if (c.whole) {
      EXPECT_EQ(first, (MtsCounters{3, 7, 11, 15}));
      EXPECT_EQ(last, Last(run));
    }
    MtsCounters f2 = MTS_NO_COUNTERS, l2 = MTS_NO_COUNTERS;
    DWORD good = 0;
    EXPECT_EQ(ContinuePacketRun(run.bytes.data(), run.bytes.size(), f2, l2, &good), c.whole);
    EXPECT_EQ(good, c.good);
  }
  // A chunk too short for 2048 packets is no run; a short tail continues as far as it goes.
  PacketRun run = MakePackets(MTS_CHUNK_PACKETS, start);
  MtsCounters f = MTS_NO_COUNTERS, l = MTS_NO_COUNTERS;
  EXPECT_FALSE(CheckPacketRun(run.bytes.data(), run.bytes.size(), 64, f, l));
  DWORD good = 0;
  EXPECT_FALSE(ContinuePacketRun(run.bytes.data(), 1000 * 192 + 17, f, l, &good));
  EXPECT_EQ(good, 1000u * 192);
  // A stream opens with the PAT at counter 0, and so does every tracked PID.
  const int zero[4] = {0, 0, 0, 0};
  PacketRun opening = MakePackets(MTS_CHUNK_PACKETS, zero);
  EXPECT_TRUE(CheckStreamStart(opening.bytes.data(), opening.bytes.size(), l));
  opening.bytes[7 + 192 * 5] = 0x13;  // the audio PID opens at 3
  EXPECT_FALSE(CheckStreamStart(opening.bytes.data(), opening.bytes.size(), l));
}

TEST(MtsPackets, StoredRecordRoundTripsAndRefusesImpossibleValues) {
  MtsFragmentInfo f;
  f.state = MTS_IN_FRAGMENT;
  f.firstSector = 0x123456789AULL;
  f.firstOffset = 128;
  f.endPosition = 0x10000040;
  f.firstCc = {0, 5, -1, 15};
  f.endSector = f.firstSector + 0x80001;
  f.goodBytes = 1920;
  f.lastCc = {1, 2, -1, 3};
  BYTE stored[MTS_FRAGMENT_RECORD_BYTES];
  WriteMtsFragmentInfo(f, stored);
  MtsFragmentInfo back;
  ASSERT_TRUE(ReadMtsFragmentInfo(stored, back));
  EXPECT_EQ(back.firstSector, f.firstSector);
  EXPECT_EQ(back.endSector, f.endSector);
  EXPECT_EQ(back.endPosition, f.endPosition);
  EXPECT_EQ(back.firstCc, f.firstCc);
  EXPECT_EQ(back.lastCc, f.lastCc);
  EXPECT_EQ(back.firstOffset, 128u);
  for (size_t at : {size_t(0), size_t(12), size_t(24 + 8), size_t(52 + 12), size_t(40)}) {
    BYTE bad[MTS_FRAGMENT_RECORD_BYTES];
    std::memcpy(bad, stored, sizeof(bad));
    bad[at] = 0x10;  // state 16, offset 16, a counter of 16; an end sector before the start
    if (at == 40) std::memset(bad + 40, 0, 8);
    EXPECT_FALSE(ReadMtsFragmentInfo(bad, back)) << "byte " << at;
  }
}

TEST_F(MtsScan, FragmentsTakeTheirKindFirstPacketOffsetCountersAndEndSector) {
  const int zero[4] = {0, 0, 0, 0}, mid[4] = {3, 7, 11, 15}, other[4] = {9, 0, 14, 2};
  const PacketRun opening = MakePackets(3000, zero), mid64 = MakePackets(2600, mid),
                  acrossBlocks = MakePackets(3000, other), tail256 = MakePackets(3004, mid),
                  tail320 = MakePackets(3007, mid);
  struct Expect {
    UINT64 sector;
    DWORD lead;
    const PacketRun* run;
    BYTE kind;
    UINT64 endSector;
    MtsCounters first;
  } expect[] = {
      // Ends on a sector boundary.
      {1000, 0, &opening, MTS_FRAGMENT_START, 1000 + 1125, {0, 0, 0, 0}},
      // 64 bytes into its last sector.
      {5000, 64, &mid64, VIDEO_MTS, 5000 + 975, {3, 7, 11, 15}},
      {16000, 128, &acrossBlocks, VIDEO_MTS, 16000 + 1125, {9, 0, 14, 2}},  // over the block boundary
      {20000, 0, &tail256, VIDEO_MTS, 20000 + 1126, {3, 7, 11, 15}},  // 256 bytes in: that sector is left out
      {24000, 0, &tail320, VIDEO_MTS, 24000 + 1128, {3, 7, 11, 15}},  // 320 bytes in: that sector is kept
  };
  std::vector<Placed> runs;
  for (const Expect& e : expect) runs.push_back({e.sector, e.lead, e.run->bytes});
  const SectorInfoVector records = ScanImage(Image(32768, runs, 5));
  EXPECT_EQ(records.size(), std::size(expect));
  EXPECT_EQ(MtsFragmentCount(testsupport::CurrentRun()), std::size(expect));
  for (const Expect& e : expect) {
    SCOPED_TRACE(e.sector);
    BYTE kind = 0;
    const MtsFragmentInfo* f = FragmentAt(records, e.sector, &kind);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kind, e.kind);
    EXPECT_EQ(f->firstSector, e.sector);
    EXPECT_EQ(f->firstOffset, e.lead);
    EXPECT_EQ(f->endPosition, e.lead + e.run->bytes.size());
    EXPECT_EQ(f->endSector, e.endSector);
    EXPECT_EQ(f->lastCc, Last(*e.run));
    EXPECT_EQ(f->firstCc, e.first);
  }
}

TEST_F(MtsScan, AFragmentOpenWhenTheDataEndsKeepsItsGoodPacketsUnlessTheScanWasStopped) {
  // 2000 sectors before the end of the device the packets start and run to its last byte.
  const int mid[4] = {1, 2, 3, 4};
  const PacketRun run = MakePackets(2000 * 512 / 192, mid);
  for (bool ended : {true, false}) {
    SCOPED_TRACE(ended);
    const SectorInfoVector records =
        ScanImage(Image(SECTORS_PER_BLOCK, {{SECTORS_PER_BLOCK - 2000, 0, run.bytes}}, 7), ended);
    const MtsFragmentInfo* f = FragmentAt(records, SECTORS_PER_BLOCK - 2000);
    if (!ended) {
      EXPECT_EQ(f, nullptr);
      continue;
    }
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->endPosition, run.bytes.size());
    EXPECT_EQ(f->endSector, SECTORS_PER_BLOCK);  // the last 448 bytes keep the last sector
    EXPECT_EQ(f->lastCc, Last(run));
  }
}

TEST_F(MtsScan, DamagedAndTruncatedRunsNeverReachPastTheirData) {
  const int zero[4] = {0, 0, 0, 0}, mid[4] = {5, 5, 5, 5};
  std::vector<Placed> runs = {{100, 0, MakePackets(6000, zero).bytes},
                              {8000, 64, MakePackets(2100, mid).bytes},
                              {SECTORS_PER_BLOCK - 500, 128, MakePackets(9000, mid).bytes},
                              {2 * SECTORS_PER_BLOCK - 900, 0, MakePackets(4000, zero).bytes}};
  std::mt19937 rng(3);
  size_t filed = 0;
  for (int round = 0; round < 4; ++round) {
    std::vector<BYTE> image = Image(2 * SECTORS_PER_BLOCK, runs, round);
    // Sync bytes, counters and PIDs overwritten at random inside and around the runs, and a
    // sector of sync bytes here and there.
    for (int k = 0; k < 400; ++k) {
      const Placed& r = runs[rng() % runs.size()];
      const size_t at = r.sector * kSector + rng() % (r.bytes.size() + 4096);
      if (at < image.size()) image[at] = BYTE(rng() % 3 == 0 ? 0x47 : rng());
    }
    for (int k = 0; k < 8; ++k) {
      const size_t at = rng() % (image.size() - 4096);
      for (size_t i = 0; i < 4096; i += 64) image[at + i + 4] = 0x47;
    }
    image.resize(image.size() - (rng() % 2) * 700 * kSector);  // the last run cut short
    const SectorInfoVector records = ScanImage(image);
    filed += records.size();
    for (const SectorInfo& r : records) {
      const MtsFragmentInfo* f = r.Payload<MtsFragmentInfo>();
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->firstSector, r.start);
      EXPECT_GE(f->endSector, f->firstSector + MTS_CHUNK_SECTORS);
      EXPECT_LE(f->endSector, 2 * SECTORS_PER_BLOCK);
    }
    PartInfo videos;
    videos.Reset();
    videos.AddStandardFolders();
    videos.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
    JoinMtsFragments(records, videos);
    videos.FreeFiles();
  }
  EXPECT_GT(filed, 4u);  // the damage splits runs rather than hiding them all
}

std::string Sha256(const BYTE* p, size_t n) {
  BYTE h[SHA256_DIGEST_LENGTH];
  SHA256(p, n, h);
  std::string s;
  for (BYTE b : h) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
  return s;
}

// A camcorder-like M2TS cut into three pieces at 64 KiB cluster boundaries (both cuts split a
// packet), stored out of order with noise between them, one piece across a block boundary.
class MtsRecovery : public testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    storetest::LoadConfig();
    InitFileTypeTable();
    fs::create_directories(dir);
    video = MakeCamcorderStream(dir);
    ASSERT_GT(video.size(), 4u << 20);
  }
  void TearDown() override {
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
  }
  // The scan of the image as the job runs it; the state word at the end.
  uint32_t RecoverVideos(const std::string& img, uint32_t initial) {
    ScanState state{initial};
    EXPECT_TRUE(ScanImageFile(img, MODE_VIDEO, state, true, FS_NONE, VIDEOSCAN_MTS));
    return state.load();
  }
  void ExpectJoinedFromThreePieces(const std::vector<BYTE>& stream, size_t cut1, size_t cut2,
                                   const std::string& img);
  testsupport::TempDir folder_{"mtsrecovery"};
  fs::path dir = folder_.path();
  std::vector<BYTE> video;
};

// The stream cut at cut1 and cut2, the pieces placed third, first, second with noise between
// them, scanned for videos: exactly one video comes back, named after the first piece's sector,
// and it is the stream byte for byte.
void MtsRecovery::ExpectJoinedFromThreePieces(const std::vector<BYTE>& stream, size_t cut1, size_t cut2,
                                              const std::string& img) {
  ASSERT_EQ(stream.size() % 6144, 0u);  // whole aligned units: the stream ends on a sector
  const std::vector<BYTE> piece[3] = {{stream.begin(), stream.begin() + ptrdiff_t(cut1)},
                                      {stream.begin() + ptrdiff_t(cut1), stream.begin() + ptrdiff_t(cut2)},
                                      {stream.begin() + ptrdiff_t(cut2), stream.end()}};
  std::vector<BYTE> image =
      Image(2 * SECTORS_PER_BLOCK, {{600, 0, piece[2]}, {15000, 0, piece[0]}, {22000, 0, piece[1]}}, 9);
  std::ofstream(img, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  EXPECT_EQ(RecoverVideos(img, SCAN_RUNNING), SCAN_FINISHED);
  FileStore& store = TheFileStore();
  const PartInfo* videos = store.SourceRecord(FOUND_FILES_SOURCE);
  ASSERT_NE(videos, nullptr);
  EXPECT_EQ(videos->caption, GetLangText(u"VideoFile"));
  std::vector<DWORD> files;
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < videos->NextIndex(); ++i)
    if (const FileInfo* f = videos->GetFile(i); f && f->IsFile()) files.push_back(i);
  ASSERT_EQ(files.size(), 1u);
  const FileInfo* f = videos->GetFile(files[0]);
  EXPECT_EQ(std::u16string(f->name), u"0x3A98.mts");
  EXPECT_EQ(f->typeId, MTS_FILE_TYPE);
  EXPECT_TRUE(f->flags & FILE_RUNPAIRS);
  ASSERT_EQ(f->size, stream.size());
  std::vector<BYTE> data(f->size);
  ASSERT_EQ(ReadFoundFileData(FOUND_FILES_SOURCE, files[0], data.data(), data.size()), f->size);
  EXPECT_EQ(Sha256(data.data(), data.size()), Sha256(stream.data(), stream.size()));
}

TEST_F(MtsRecovery, TheJoinedVideoIsTheOriginalAndAStopJoinsNothing) {
  const std::string img = (dir / "card.img").string();
  // Cuts at 64 KiB clusters, 64 and 128 bytes into a packet.
  ExpectJoinedFromThreePieces(video, 22 * 65536, 44 * 65536, img);

  // A stopped job builds nothing.
  EXPECT_EQ(RecoverVideos(img, SCAN_STOP), SCAN_STOP);
  const PartInfo* after = TheFileStore().SourceRecord(FOUND_FILES_SOURCE);
  EXPECT_TRUE(!after || after->caption != GetLangText(u"VideoFile"));
}

// A camcorder stream of H.264 and one AC-3 audio stream carries no graphics PID at all; cut at
// 128 KiB clusters and stored out of order it still comes back as one video.
TEST_F(MtsRecovery, AStreamWithoutAGraphicsPidIsJoinedToo) {
  const std::vector<BYTE> stream = MakeCamcorderStream(dir, false);
  ASSERT_GT(stream.size(), 4u << 20);
  ExpectJoinedFromThreePieces(stream, 11 * 131072, 22 * 131072, (dir / "oneaudio.img").string());
}

}  // namespace
