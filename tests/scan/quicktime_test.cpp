// QuickTime carving and moov parsing over files made by ffmpeg, and over damaged copies of them.
#include "scan/quicktime.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "qttestutil.h"
#include "scan/filedetail.h"
#include "scan/foundsource.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/storetestutil.h"
#include "support/jobsource.h"

namespace {

using namespace qttest;

// One set of media for the whole file: the clip with its moov at the end and in front, as MOV,
// 3GP and M4A.
class QtMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("ffmpeg")) return;
    dir = new TempDir("qtmedia");
    const std::string q = "-loglevel error ";
    bool ok = Shell(ClipCommand((*dir) / "v.mp4", q)) &&
              Shell(ClipCommand((*dir) / "f.mp4", q + "-movflags +faststart")) &&
              Shell(ClipCommand((*dir) / "v.mov", q)) &&
              Shell("ffmpeg -y " + q +
                    "-f lavfi -i testsrc=duration=2:size=176x144:rate=15 -f lavfi -i sine=duration=2 "
                    "-pix_fmt yuv420p -c:v libx264 -c:a aac -ar 8000 -ac 1 -shortest " +
                    (*dir) / "a.3gp") &&
              Shell("ffmpeg -y " + q + "-f lavfi -i sine=duration=3 -c:a aac " + (*dir) / "a.m4a");
    if (!ok) return;
    // Audio as the first track: the video track's tables come second.
    ok = Shell(ClipCommand((*dir) / "av.mp4", q + "-map 1:a -map 0:v"));
    if (!ok) return;
    for (const char* n : {"v.mp4", "f.mp4", "v.mov", "a.3gp", "a.m4a", "av.mp4"})
      media[n] = ReadAll(dir->path() / n);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
    media.clear();
  }
  void SetUp() override {
    if (media.size() != 6) GTEST_SKIP() << "ffmpeg missing or failed";
  }
  static inline TempDir* dir = nullptr;
  static inline std::map<std::string, std::vector<BYTE>> media;
};

// A copy padded with a free atom to whole sectors, so that a second file can follow directly.
std::vector<BYTE> PaddedToSector(std::vector<BYTE> f) {
  size_t pad = 512 - f.size() % 512;
  if (pad < 8) pad += 512;
  std::vector<BYTE> atom(pad, 0);
  PutBe32(atom.data(), DWORD(pad));
  std::memcpy(atom.data() + 4, "free", 4);
  f.insert(f.end(), atom.begin(), atom.end());
  return f;
}

TEST_F(QtMedia, CarvedFilesKeepTheirBrandTypeAndGetTheirExactSize) {
  struct Case {
    std::string name;
    std::vector<BYTE> bytes;
    UINT64 sector;
    DWORD state;
    DWORD type = 0;
  };
  const std::vector<BYTE>& clip = media["v.mp4"];
  std::vector<BYTE> truncated(clip.begin(), clip.begin() + ptrdiff_t(clip.size() / 2));
  const std::vector<BYTE> padded = PaddedToSector(media["f.mp4"]);
  const UINT64 packed = 3000;
  std::vector<Case> cases = {
      {"moov last", clip, 100, VALID_OK, 72},
      {"moov first", media["f.mp4"], 400, VALID_OK, 72},
      {"mov", media["v.mov"], 700, VALID_OK, 67},
      {"3gp", media["a.3gp"], 1000, VALID_OK, 68},
      {"m4a", media["a.m4a"], 1100, VALID_OK, 69},
      {"64-bit mdat", WithWideMdat(clip), 1300, VALID_OK, 72},
      {"cut before its moov", truncated, 1600, VALID_FAILED},
      {"followed by a file", padded, packed, VALID_OK, 72},
      {"right after it", clip, packed + padded.size() / 512, VALID_OK, 72},
      {"across two blocks", clip, SECTORS_PER_BLOCK - 40, VALID_OK, 72},
  };
  const UINT64 sectors = 2 * SECTORS_PER_BLOCK;
  std::vector<uint8_t> image(sectors * 512, 0);
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    std::memcpy(image.data() + c.sector * 512, c.bytes.data(), c.bytes.size());
  }
  const std::string path = "mem:quicktime";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, image, sectors, obs));
  for (const Case& c : cases) {
    const auto& list = testsupport::CurrentRun().records.blocks[c.sector >> BLOCK_SHIFT];
    ASSERT_TRUE(list) << c.name;
    const SectorInfo* found = nullptr;
    for (const SectorInfo& r : *list)
      if (r.start == c.sector) found = &r;
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->state, c.state) << c.name;
    if (c.state != VALID_OK) continue;
    EXPECT_EQ(found->kind, c.type) << c.name;
    EXPECT_EQ(found->size, c.bytes.size()) << c.name;
  }
  EndMemoryDeepScan(path);
}

std::vector<BYTE> MoovOf(const std::vector<BYTE>& file) {
  const std::vector<Atom> atoms = TopAtoms(file);
  const Atom* m = FindAtom(atoms, "moov");
  if (!m) return {};
  return std::vector<BYTE>(file.begin() + ptrdiff_t(m->offset),
                           file.begin() + ptrdiff_t(m->offset + m->size));
}

// ValidMoov as the video search calls it: the moov at byte `at` of an otherwise empty block.
DWORD ValidateMoovAt(const std::vector<BYTE>& moov, DWORD at, Candidate& c) {
  static std::vector<BYTE> block(SCAN_BLOCK_BYTES, 0);
  const size_t n = std::min<size_t>(moov.size(), block.size() - at);
  std::memcpy(block.data() + at, moov.data(), n);
  c = Candidate();
  c.type = VIDEO_MOOV;
  c.start = 1000 + at / 512;
  c.position = at % 512;
  const DWORD r = ValidFile(c, CarveView::OneBlock(block.data(), 1000));
  std::memset(block.data() + at, 0, n);
  return r;
}

// A faststart file (moov first) of which only the first part lies on the disk, other data after
// it: the samples past that part do not read as coded units, so the carved file ends where its
// own data does, not at the size its mdat claims, and its name says it is partial.
TEST_F(QtMedia, AFaststartFileWhoseDataStopsIsCarvedOnlyAsFarAsItsOwnAndNamedPartial) {
  storetest::LoadConfig();
  const std::vector<BYTE>& clip = media["f.mp4"];
  // Its samples are H.264 units, which say by their first bytes whether they are there.
  const std::vector<Atom> atoms = TopAtoms(clip);
  const Atom* moov = FindAtom(atoms, "moov");
  ASSERT_TRUE(moov);
  MoovParser parser;
  parser.WalkAtoms(clip.data() + moov->offset, 0, size_t(moov->size), 0);
  EXPECT_EQ(parser.sampleFormat, qt::FourCc("avc1"));
  // A 4 KiB cluster boundary inside a sample, at a device offset no larger boundary precedes.
  const UINT64 cut = ClusterCut(VideoPacketOffsets(dir->path() / "f.mp4"), 0.5, 4096), sector = 1600;
  ASSERT_GT(cut, 0u);
  const UINT64 sectors = 2 * SECTORS_PER_BLOCK;
  std::vector<uint8_t> image(sectors * 512);
  std::mt19937 rng(3);
  for (uint8_t& b : image) b = uint8_t(rng());
  std::memcpy(image.data() + sector * 512, clip.data(), cut);
  const std::string path = "mem:quicktime-partial";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, image, sectors, obs));
  const SectorInfo* found = nullptr;
  for (const SectorInfo& r : *testsupport::CurrentRun().records.blocks[0])
    if (r.start == sector) found = &r;
  ASSERT_TRUE(found);
  EXPECT_EQ(found->state, VALID_OK);
  EXPECT_EQ(found->kind, FT_MP4);
  EXPECT_EQ(found->size, cut);
  CString name;
  ASSERT_TRUE(NameCarvedFile(found->kind, found->Payload<FileDetail>(), sector, name));
  EXPECT_EQ(name, CString(u"partial__640.mp4"));
  EndMemoryDeepScan(path);
}

TEST_F(QtMedia, MoovGivesTheOffsetOfEveryVideoSample) {
  for (const char* name : {"v.mp4", "f.mp4", "v.mov", "av.mp4"}) {
    SCOPED_TRACE(name);
    const std::vector<UINT64> expected = VideoPacketOffsets((*dir) / name);
    ASSERT_EQ(expected.size(), 125u);
    Candidate c;
    ASSERT_EQ(ValidateMoovAt(MoovOf(media[name]), 777, c), VALID_OK);
    const auto* info = static_cast<const MoovInfo*>(c.payload.get());
    ASSERT_TRUE(info && info->samples);
    ASSERT_EQ(info->samples->tables.size(), 1u);
    const std::vector<DWORD>& got = info->samples->tables[0]->values;
    EXPECT_EQ(std::vector<UINT64>(got.begin(), got.end()), expected);
    EXPECT_EQ(info->position, 1000 * 512 + 777u);
    EXPECT_EQ(info->atomSize, MoovOf(media[name]).size());
    EXPECT_EQ(info->duration, 5u);
  }
}

TEST_F(QtMedia, DamagedMoovFailsOrParsesButNeverReadsOutside) {
  const std::vector<BYTE> moov = MoovOf(media["f.mp4"]);
  // Cut just before the video track's chunk offsets: the header still claims the whole atom.
  const BYTE stco[] = {'s', 't', 'c', 'o'};
  const auto at = std::search(moov.begin(), moov.end(), std::begin(stco), std::end(stco));
  ASSERT_NE(at, moov.end());
  std::vector<BYTE> cut(moov.begin(), at - 4);
  Candidate c;
  EXPECT_EQ(ValidateMoovAt(cut, 0, c), VALID_FAILED);
  // Damaged copies: every answer is 4 or 5, and the sanitizers see every read.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::vector<BYTE> bad = moov;
    const int flips = 1 + round % 8;
    for (int k = 0; k < flips; ++k) bad[8 + rng() % (bad.size() - 8)] = BYTE(rng());  // the header stays
    if (round % 3 == 0) bad.resize(8 + rng() % (bad.size() - 8));
    const DWORD r = ValidateMoovAt(bad, DWORD(rng() % 512), c);
    EXPECT_TRUE(r == VALID_OK || r == VALID_FAILED) << "round " << round << ": " << r;
  }
}

// A box from its type and contents.
std::vector<BYTE> Box(const char* type, const std::vector<BYTE>& body) {
  std::vector<BYTE> b(8);
  PutBe32(b.data(), DWORD(8 + body.size()));
  std::memcpy(b.data() + 4, type, 4);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
std::vector<BYTE> Words(std::initializer_list<DWORD> words) {
  std::vector<BYTE> b(words.size() * 4);
  size_t k = 0;
  for (DWORD w : words) PutBe32(b.data() + 4 * k++, w);
  return b;
}
std::vector<BYTE> Cat(std::initializer_list<std::vector<BYTE>> parts) {
  std::vector<BYTE> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A movie of one video track with the given sample table boxes, after a sound track.
std::vector<BYTE> Movie(const std::vector<BYTE>& videoTables) {
  const std::vector<BYTE> soundTables =
      Cat({Box("stsc", Words({0, 1, 1, 1, 1})), Box("stsz", Words({0, 100, 9, 9})),
           Box("stco", Words({0, 1, 4096}))});
  auto track = [](const char* handler, const std::vector<BYTE>& tables) {
    std::vector<BYTE> hdlr = Words({0, 0, 0, 0, 0, 0});
    std::memcpy(hdlr.data() + 8, handler, 4);
    return Box("trak", Box("mdia", Cat({Box("hdlr", hdlr), Box("minf", Box("stbl", tables))})));
  };
  // Version-0 movie header: created 2021-03-04 05:06:07, 600 units of 1/60 s.
  return Box("moov", Cat({Box("mvhd", Words({0, 3697679167u, 0, 60, 600})), track("soun", soundTables),
                          track("vide", videoTables)}));
}

TEST(MoovParser, ChunkTablesOfEveryFormGiveSampleOffsets) {
  // co64 with an offset past 4 GiB, three stsc entries, per-sample sizes.
  const UINT64 far = (UINT64(5) << 32) + 0x100;
  std::vector<BYTE> co64 = Words({0, 3});
  for (UINT64 v : {far, far + 0x10000, far + 0x20000}) {
    BYTE b[8];
    PutBe64(b, v);
    co64.insert(co64.end(), b, b + 8);
  }
  const std::vector<BYTE> tables =
      Cat({Box("stsc", Words({0, 3, 1, 2, 1, 2, 1, 1, 3, 3, 1})),
           Box("stsz", Words({0, 0, 6, 10, 20, 30, 40, 50, 60})), Box("co64", co64)});
  MoovParser p;
  const std::vector<BYTE> movie = Movie(tables);
  p.WalkAtoms(movie.data(), 0, movie.size(), 0);
  ASSERT_TRUE(p.offsetsComputed);
  EXPECT_EQ(p.sampleOffsets, (std::vector<UINT64>{far, far + 10, far + 0x10000, far + 0x20000,
                                                  far + 0x20000 + 40, far + 0x20000 + 90}));
  EXPECT_EQ(p.durationSeconds, 10u);

  // One sample size for all, 32-bit chunk offsets; the stored table keeps the low 32 bits.
  const std::vector<BYTE> plain =
      Movie(Cat({Box("stsc", Words({0, 1, 1, 3, 1})), Box("stsz", Words({0, 100, 6})),
                 Box("stco", Words({0, 2, 1000, 5000}))}));
  auto info = ParseMoov(plain.data(), plain.size(), 777);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->samples->tables[0]->values, (std::vector<DWORD>{1000, 1100, 1200, 5000, 5100, 5200}));
  EXPECT_EQ(info->created, MakePackedTime(2021, 3, 4, 5, 6, 7));
}

TEST(MoovParser, HostileBoxesAreBounded) {
  struct Case {
    const char* what;
    std::vector<BYTE> movie;
  };
  // A million tracks, each inside the one before: a walk without a depth limit runs out of stack.
  const DWORD levels = 1000000;
  std::vector<BYTE> deep(8 * size_t(levels) + 8);
  for (DWORD i = 0; i <= levels; ++i) {
    PutBe32(deep.data() + 8 * size_t(i), 8 * (levels - i) + 8);
    std::memcpy(deep.data() + 8 * size_t(i) + 4, i < levels ? "trak" : "stbl", 4);
  }
  const std::vector<Case> cases = {
      {"nesting far deeper than any movie", deep},
      {"constant size for four billion samples",
       Movie(Cat({Box("stsc", Words({0, 1, 1, 1, 1})), Box("stsz", Words({0, 7, 0xFFFFFFFF})),
                  Box("stco", Words({0, 1, 0}))}))},
      {"entry count past the box",
       Movie(Cat({Box("stsc", Words({0, 0x40000000, 1, 1, 1})), Box("stsz", Words({0, 7, 9})),
                  Box("stco", Words({0, 0x40000000, 0}))}))},
      {"first chunks going backwards",
       Movie(Cat({Box("stsc", Words({0, 3, 3, 1, 1, 1, 0, 1, 7, 0})), Box("stsz", Words({0, 7, 9})),
                  Box("stco", Words({0, 3, 0, 10, 20}))}))},
      {"a thousand tables of a million samples each", Movie([] {
         std::vector<BYTE> t = Cat({Box("stsc", Words({0, 1, 1, 1, 1})), Box("stco", Words({0, 1, 0}))});
         for (int i = 0; i < 1000; ++i) t = Cat({t, Box("stsz", Words({0, 7, QT_MAX_SAMPLES}))});
         return t;
       }())},
      {"a box larger than its parent",
       Movie(Cat({Box("stsc", Words({0, 1, 1, 1, 1})), Words({0x7FFFFFF0}),
                  std::vector<BYTE>{'s', 't', 's', 'z', 0, 0, 0, 0, 0, 0, 0, 9}}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MoovParser p;
    p.WalkAtoms(c.movie.data(), 0, c.movie.size(), 0);
    EXPECT_LE(p.sampleOffsets.size(), 9u);
    EXPECT_LE(p.sampleSizes.size(), QT_MAX_SAMPLES);
    EXPECT_FALSE(ParseMoov(c.movie.data(), c.movie.size(), 0));
  }
}

}  // namespace
