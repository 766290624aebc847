// The compound-file, AutoCAD, MPEG program stream and Matroska validators: compound files made
// by the test writer, drawings built by bytes, streams made by ffmpeg, each through the carving
// dispatch and in a deep scan of a memory device; truncated and damaged files give 3 or 5.
#include <gtest/gtest.h>

#include <random>

#include "cfbbuilder.h"
#include "containertestutil.h"
#include "parsefilesystem/fsdefs.h"
#include "platform/cstring.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

using namespace containertest;
using namespace cfbtest;

std::vector<BYTE> Filler(size_t n, BYTE seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = BYTE(seed + i * 7);
  return v;
}

// Runs the dispatch over the file planted at sector 8 of one block.
Candidate Validate(DWORD type, const std::vector<BYTE>& f, DWORD* result) {
  BlockRun run(0, 1);
  run.Plant(8, f);
  Candidate c = NewCandidate(type, 8);
  *result = ValidFile(c, run.View());
  return c;
}

class ContainerValidators : public ::testing::Test {};

// ---- Compound files ----

TEST_F(ContainerValidators, CompoundFileTakesTheTypeOfItsFirstKnownStream) {
  const struct {
    std::u16string first, second;
    DWORD type;
  } cases[] = {{u"Workbook", u"WordDocument", 87}, {u"WordDocument", u"Workbook", 36},
               {u"Contents", u"Book", 87},         {u"Props", u"x", 91},
               {u"VisioDocument", u"x", 96},       {u"PowerPoint Document", u"x", 90},
               {u"Pictures", u"Workbook", 90}};
  for (const auto& k : cases) {
    CfbBuilder b;
    b.Add(k.first, Filler(5000, 1)).Add(k.second, Filler(700, 2));
    const std::vector<BYTE> f = b.Build();
    DWORD r = 0;
    const Candidate c = Validate(36, f, &r);
    EXPECT_EQ(r, VALID_OK) << Utf16ToUtf8(k.first);
    EXPECT_EQ(c.type, k.type) << Utf16ToUtf8(k.first);
    EXPECT_EQ(c.size, f.size()) << Utf16ToUtf8(k.first);
  }
}

TEST_F(ContainerValidators, CompoundFileWithoutADocumentStreamFails) {
  CfbBuilder b;
  b.Add(u"Contents", Filler(5000, 3)).Add(u"WordDocuments", Filler(100, 4));
  DWORD r = 0;
  Validate(36, b.Build(), &r);
  EXPECT_EQ(r, VALID_FAILED);
  // Nor is anything but a compound file taken.
  std::vector<BYTE> f = b.Build();
  f[7] = 0;
  DWORD type = 0, size = 0;
  EXPECT_EQ(ValidOleFile(f.data(), f.data() + f.size(), type, size), VALID_FAILED);
  EXPECT_EQ(ValidOleFile(f.data(), f.data() + 511, type, size), VALID_FAILED);
}

TEST_F(ContainerValidators, CompoundFilePastItsScanBlockIsReadFurther) {
  CfbBuilder b;
  b.Add(u"Data", Filler(9u << 20, 5)).Add(u"WordDocument", Filler(6000, 6));
  const std::vector<BYTE> f = b.Build();
  BlockRun run(0, 3);
  // Its tables and directory lie in the first block, its stream runs on into the second.
  const UINT64 start = 100;
  run.Plant(start, f);
  Candidate c = NewCandidate(36, start);
  ASSERT_EQ(ValidFile(c, run.View(0, 1)), VALID_GET_MORE);
  EXPECT_EQ(c.neededFirst, start);
  EXPECT_GT(c.neededEnd, UINT64(SECTORS_PER_BLOCK));
  ASSERT_EQ(ValidFile(c, run.View(0, 2)), VALID_OK);
  EXPECT_EQ(c.type, FT_DOC);
  EXPECT_EQ(c.size, f.size());
  // Started in the last sectors of a block, even the FAT is not at hand at first.
  Candidate late = NewCandidate(36, SECTORS_PER_BLOCK - 1);
  BlockRun run2(0, 3);
  CfbBuilder small;
  small.Add(u"WordDocument", Filler(20000, 7));
  const std::vector<BYTE> g = small.Build();
  run2.Plant(late.start, g);
  ASSERT_EQ(ValidFile(late, run2.View(0, 1)), VALID_GET_MORE);
  ASSERT_EQ(ValidFile(late, run2.View(0, 2)), VALID_OK);
  EXPECT_EQ(late.size, g.size());
}

TEST_F(ContainerValidators, DamagedCompoundFilesGiveAnAnswer) {
  CfbBuilder b;
  b.Add(u"WordDocument", Filler(9000, 8))
      .Add(u"1Table", Filler(600, 9))
      .Add(u"\x05SummaryInformation", Filler(200, 1));
  const std::vector<BYTE> good = b.Build();
  std::mt19937 rng(3);
  for (int round = 0; round < 500; ++round) {
    std::vector<BYTE> f = good;
    if (round % 4 == 0) f.resize(512 + rng() % (f.size() - 512));
    const size_t region = 512 + size_t(b.layout.miniStreamFirst + 1) * 512;
    for (int k = 0; k < 5; ++k) f[rng() % std::min(region, f.size())] = BYTE(rng());
    DWORD type = 0, size = 0;
    const DWORD r = ValidOleFile(f.data(), f.data() + f.size(), type, size);
    EXPECT_TRUE(r == VALID_OK || r == VALID_FAILED || r == VALID_GET_MORE) << round;
  }
}

// ---- AutoCAD drawings ----

// An R2000 header: the image seeker, the section locators and the image sentinel.
std::vector<BYTE> Drawing(const char* version, const std::vector<std::pair<DWORD, DWORD>>& sections,
                          bool sentinel = true) {
  std::vector<BYTE> f(0x2000, 0);
  std::memcpy(f.data(), version, 6);
  PutLe32(f.data() + 13, 0x400);
  PutLe32(f.data() + 21, DWORD(sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) {
    BYTE* rec = f.data() + 25 + 9 * i;
    rec[0] = BYTE(i);
    PutLe32(rec + 1, sections[i].first);
    PutLe32(rec + 5, sections[i].second);
  }
  const BYTE kSentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                              0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
  if (sentinel) std::memcpy(f.data() + 0x400, kSentinel, 16);
  return f;
}

TEST_F(ContainerValidators, DrawingSizeComesFromItsLastSection) {
  DWORD r = 0;
  Candidate c = Validate(75, Drawing("AC1015", {{0x58, 0x300}, {0x1800, 0x80}, {0x600, 0x900}}), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 0x1880u);
  // Equal addresses: the first record counts.
  c = Validate(75, Drawing("AC1014", {{0x58, 0x300}, {0x1800, 0x80}, {0x1800, 0x900}}), &r);
  EXPECT_EQ(c.size, 0x1880u);
}

TEST_F(ContainerValidators, DrawingsWithoutTrustedLocatorsAreValidWithoutSize) {
  DWORD r = 0;
  Candidate c = Validate(75, Drawing("AC1018", {{0x58, 0x300}}), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 0u);
  c = Validate(75, Drawing("AC1015", {{0x58, 0x300}}, false), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 0u);
  c = Validate(75, Drawing("AC1015", {}), &r);
  EXPECT_EQ(c.size, 0u);
  // Its 64 KiB are not yet at hand at the end of the view.
  BlockRun run(0, 1);
  Candidate late = NewCandidate(75, SECTORS_PER_BLOCK - 10);
  EXPECT_EQ(ValidFile(late, run.View()), VALID_GET_MORE);
}

// ---- MPEG program streams ----

// A pack header, a system header, a first packet, then `packets` audio packets of 200 bytes.
std::vector<BYTE> ProgramStream(int packets) {
  std::vector<BYTE> f = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
  const BYTE system[] = {0, 0, 1, 0xBB, 0, 6, 0x80, 0, 1, 4, 0xE1, 0xFF};
  f.insert(f.end(), system, system + sizeof(system));
  auto packet = [&](BYTE id, WORD length) {
    const BYTE h[6] = {0, 0, 1, id, BYTE(length >> 8), BYTE(length)};
    f.insert(f.end(), h, h + 6);
    f.resize(f.size() + length, 0x55);
  };
  packet(0xE0, 100);
  for (int i = 0; i < packets; ++i) packet(0xC0, 200);
  return f;
}

TEST_F(ContainerValidators, ProgramStreamNeedsElevenPackets) {
  DWORD r = 0;
  Validate(82, ProgramStream(10), &r);
  EXPECT_EQ(r, VALID_FAILED);
  const Candidate c = Validate(82, ProgramStream(11), &r);
  EXPECT_EQ(r, VALID_OK);
  // The offset of the eleventh packet: after the headers (26 bytes), the first packet (106) and
  // ten packets of 206.
  EXPECT_EQ(c.size, 26u + 106 + 10 * 206);
}

TEST_F(ContainerValidators, ProgramStreamWithoutSystemHeaderFails) {
  std::vector<BYTE> f = ProgramStream(20);
  PutLe16(f.data() + 18, 0xF001);  // the system header would run past the first 512 bytes
  DWORD r = 0;
  Validate(82, f, &r);
  EXPECT_EQ(r, VALID_FAILED);
}

// ---- Matroska ----

TEST_F(ContainerValidators, EbmlIntegersOfOneTwoFourAndEightBytes) {
  DWORD n = 0;
  UINT64 v = 0;
  const BYTE one[8] = {0x81};
  ASSERT_TRUE(ReadEbmlVint(one, n, v, false));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(v, 1u);
  ASSERT_TRUE(ReadEbmlVint(one, n, v, true));
  EXPECT_EQ(v, 0x81u);
  const BYTE two[8] = {0x40, 0x02};
  ASSERT_TRUE(ReadEbmlVint(two, n, v, false));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(v, 2u);
  const BYTE four[8] = {0x18, 0x53, 0x80, 0x67};
  ASSERT_TRUE(ReadEbmlVint(four, n, v, true));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(v, 0x18538067u);
  // Eight bytes carry the whole 56-bit value: a segment above 4 GiB keeps its size.
  const BYTE eight[8] = {0x01, 0, 0, 0x01, 0, 0, 0, 0x10};
  ASSERT_TRUE(ReadEbmlVint(eight, n, v, false));
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(v, 0x100000010ull);
  const BYTE three[8] = {0x20, 1, 2}, zero[8] = {0};
  EXPECT_FALSE(ReadEbmlVint(three, n, v, false));
  EXPECT_FALSE(ReadEbmlVint(zero, n, v, false));
}

std::vector<BYTE> MatroskaHead(const std::vector<BYTE>& segmentSize) {
  std::vector<BYTE> f = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01, 0x18, 0x53, 0x80, 0x67};
  f.insert(f.end(), segmentSize.begin(), segmentSize.end());
  f.resize(4096, 0);
  return f;
}

TEST_F(ContainerValidators, MatroskaSizeIsTheSegmentsEnd) {
  DWORD r = 0;
  Candidate c = Validate(86, MatroskaHead({0x41, 0x00}), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 4u + 1 + 4 + 4 + 2 + 0x100);
  c = Validate(86, MatroskaHead({0x20, 0x01, 0x00}), &r);  // a 3-byte size
  EXPECT_EQ(r, VALID_FAILED);
  c = Validate(86, MatroskaHead({0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 4u + 1 + 4 + 4 + 8 + 0x100000000ull);
  // An unknown size (all value bits set) is valid but unsized.
  c = Validate(86, MatroskaHead({0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), &r);
  EXPECT_EQ(r, VALID_OK);
  EXPECT_EQ(c.size, 0u);
  std::vector<BYTE> noSegment = MatroskaHead({0x81});
  noSegment[9] = 0x1F;
  Validate(86, noSegment, &r);
  EXPECT_EQ(r, VALID_FAILED);
  std::vector<BYTE> longHeader = MatroskaHead({0x81});
  longHeader[4] = 0x47;  // an EBML header of 0x7FF bytes puts the segment past the first 2 KiB
  longHeader[5] = 0xFF;
  Validate(86, longHeader, &r);
  EXPECT_EQ(r, VALID_FAILED);
}

// ---- Tool-made streams in a deep scan ----

// Where the last packet of a program stream starts: packs hold a 14-byte header (and its
// stuffing) and one or more packets. The carved stream ends there.
size_t LastPacket(const std::vector<BYTE>& f) {
  size_t at = 0, last = 0;
  while (at + 14 <= f.size() && f[at] == 0 && f[at + 1] == 0 && f[at + 2] == 1) {
    if (f[at + 3] == 0xBA) {
      at += 14 + (f[at + 13] & 7);
      continue;
    }
    last = at;
    at += 6 + size_t(Be16(f.data() + at + 4));
  }
  return last;
}

TEST_F(ContainerValidators, DeepScanCarvesDocumentsDrawingsAndVideos) {
  if (!Shell("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
  TempDir dir("containervalidators");
  const std::string d = dir.str();
  const std::string av =
      "ffmpeg -y -f lavfi -i testsrc=duration=2:size=160x120:rate=25 -f lavfi -i sine=duration=2 ";
  ASSERT_TRUE(Shell(av + "-c:v mpeg2video -c:a mp2 -f vob " + d + "/a.vob"));
  ASSERT_TRUE(Shell(av + "-c:v mpeg4 -c:a mp2 -f matroska " + d + "/a.mkv"));
  const std::vector<BYTE> vob = ReadAll(dir.path() / "a.vob"), mkv = ReadAll(dir.path() / "a.mkv");
  ASSERT_GT(vob.size(), 20u * 2048);
  ASSERT_GT(mkv.size(), 1000u);
  CfbBuilder b;
  b.Add(u"Workbook", Filler(7000, 11)).Add(u"WordDocument", Filler(300, 12));
  const std::vector<BYTE> xls = b.Build();
  const std::vector<BYTE> dwg = Drawing("AC1015", {{0x58, 0x300}, {0x1800, 0x80}});

  const struct {
    const std::vector<BYTE>* file;
    UINT64 at;
    DWORD type;
    UINT64 size;
  } planted[] = {{&vob, 1000, 82, LastPacket(vob)},
                 {&mkv, 2000, 86, mkv.size()},
                 {&xls, 3000, 87, xls.size()},
                 {&dwg, 4000, 75, 0x1880}};
  const UINT64 sectors = SECTORS_PER_BLOCK;
  std::vector<uint8_t> bytes(sectors * 512, 0);
  for (const auto& p : planted) {
    ASSERT_LT(p.file->size(), 900u * 512);
    std::memcpy(bytes.data() + p.at * 512, p.file->data(), p.file->size());
  }
  const std::string path = "mem:containervalidators";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, bytes, sectors, obs));
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[0]);
  for (const auto& p : planted) {
    const SectorInfo* found = nullptr;
    for (const SectorInfo& r : *testsupport::CurrentRun().records.blocks[0])
      if (r.start == p.at) found = &r;
    ASSERT_TRUE(found) << p.at;
    EXPECT_EQ(found->kind, p.type) << p.at;
    EXPECT_EQ(found->state, VALID_OK) << p.at;
    EXPECT_EQ(found->size, p.size) << p.at;
  }
  EndMemoryDeepScan(path);
}

}  // namespace
