// QuickTime carving and moov parsing over files made by ffmpeg, and over damaged copies of them.
#include "scan/quicktime.h"

#include <gtest/gtest.h>

#include <map>

#include "qttestutil.h"
#include "scantestutil.h"
#include "sources/device.h"

namespace {

using namespace qttest;

// One set of media for the whole file: the clip with its moov at the end and in front, as MOV,
// 3GP and M4A.
class QtMedia : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveFfmpeg()) return;
    dir = new TempDir("qtmedia");
    const std::string q = "-loglevel error ";
    bool ok = Shell(ClipCommand((*dir) / "v.mp4", q)) && Shell(ClipCommand((*dir) / "f.mp4", q + "-movflags +faststart")) &&
              Shell(ClipCommand((*dir) / "v.mov", q)) &&
              Shell("ffmpeg -y " + q + "-f lavfi -i testsrc=duration=2:size=176x144:rate=15 -f lavfi -i sine=duration=2 "
                    "-pix_fmt yuv420p -c:v libx264 -c:a aac -ar 8000 -ac 1 -shortest " + (*dir) / "a.3gp") &&
              Shell("ffmpeg -y " + q + "-f lavfi -i sine=duration=3 -c:a aac " + (*dir) / "a.m4a");
    if (!ok) return;
    for (const char* n : {"v.mp4", "f.mp4", "v.mov", "a.3gp", "a.m4a"}) media[n] = ReadAll(dir->path / n);
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
    media.clear();
  }
  void SetUp() override {
    if (media.size() != 5) GTEST_SKIP() << "ffmpeg missing or failed";
    InstallQuickTime();
  }
  static inline TempDir* dir = nullptr;
  static inline std::map<std::string, std::vector<BYTE>> media;
};

// The clip with free + mdat turned into one mdat with a 64-bit size over the same bytes, as a
// muxer writes a file whose data passes 4 GiB.
std::vector<BYTE> WithWideMdat(std::vector<BYTE> f) {
  const std::vector<Atom> atoms = TopAtoms(f);
  const Atom* fr = FindAtom(atoms, "free");
  const Atom* md = FindAtom(atoms, "mdat");
  if (!fr || !md || fr->offset + 8 != md->offset) return {};
  PutBe32(f.data() + fr->offset, 1);
  std::memcpy(f.data() + fr->offset + 4, "mdat", 4);
  PutBe64(f.data() + fr->offset + 8, md->size + 8);
  return f;
}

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
  RegisterMemoryDevice(path, std::make_shared<MemoryDevice>(image, "serial-qt"));
  ScanObserver obs;
  InstallObserver(obs);
  RecoveryMode = MODE_DEEP;
  PartInfo src = MemorySource(path, sectors);
  SetScanSource(src);
  SetStoredDeepScanParam(DefaultDeepScanParam(src, MODE_DEEP));
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(StartDeepScan(&state));
  ASSERT_TRUE(WaitScanEnd());
  for (const Case& c : cases) {
    const auto& list = SectorInfoTable.blocks[c.sector >> BLOCK_SHIFT];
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
  SetScanStepHooks(ScanStepHooks());
  RegisterMemoryDevice(path, nullptr);
  ReleaseAllSectorInfo();
}

}  // namespace
