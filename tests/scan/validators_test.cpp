// Carving validators over files made by the real tools (a hand-built file where no tool writes
// the format): each file is planted on a memory device, the deep scan carves it, and the record
// at its first sector must have the file's type and exact size.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

using testsupport::ReadAll;
using testsupport::Shell;

// A DOS EPS: binary header (checksum FFFF, padded to 32 bytes), the PostScript, then a TIFF
// preview ending the file.
std::vector<BYTE> HandBuiltEps(const std::vector<BYTE>& tiff) {
  const std::string ps =
      "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\n";
  std::vector<BYTE> f(32, 0);
  std::memcpy(f.data(), "\xC5\xD0\xD3\xC6", 4);
  PutLe32(f.data() + 4, 32);
  PutLe32(f.data() + 8, DWORD(ps.size()));
  PutLe32(f.data() + 20, DWORD(32 + ps.size()));
  PutLe32(f.data() + 24, DWORD(tiff.size()));
  f[28] = f[29] = 0xFF;
  f.insert(f.end(), ps.begin(), ps.end());
  f.insert(f.end(), tiff.begin(), tiff.end());
  return f;
}

TEST(CarvedByScan, ToolMadeFilesGetTheirTypeAndSize) {
  if (!Shell("command -v ffmpeg") || !Shell("command -v convert"))
    GTEST_SKIP() << "ffmpeg or convert missing";
  testsupport::TempDir folder("validators");
  const fs::path dir = folder.path();
  const std::string d = dir.string();
  const std::string av =
      "ffmpeg -y -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -f lavfi -i sine=duration=1 ";
  ASSERT_TRUE(Shell("convert -size 33x20 plasma:fractal -seed 2 " + d + "/a.bmp"));
  ASSERT_TRUE(Shell("convert -size 8x8 gradient:red-blue " + d + "/p.tif"));
  ASSERT_TRUE(Shell(av + "-c:v flv1 -c:a libmp3lame -ar 22050 " + d + "/a.flv"));
  ASSERT_TRUE(Shell(av + "-c:v wmv2 -c:a wmav2 " + d + "/a.asf"));
  ASSERT_TRUE(Shell(av + "-c:v rv10 -c:a ac3 " + d + "/a.rm"));
  const std::vector<BYTE> eps = HandBuiltEps(ReadAll(dir / "p.tif"));
  std::ofstream(dir / "a.eps", std::ios::binary)
      .write(reinterpret_cast<const char*>(eps.data()), std::streamsize(eps.size()));
  // The muxer ends the file with its data chunk (whose size runs a few bytes past the file end);
  // a valid file needs a chunk after it, so a copy gets an empty index chunk where the data ends.
  std::vector<BYTE> rm = ReadAll(dir / "a.rm");
  size_t end = 0;
  while (end + 8 <= rm.size() && std::memcmp(rm.data() + end, "DATA", 4) != 0)
    end += Be32(rm.data() + end + 4);
  ASSERT_LT(end + 8, rm.size());
  rm.resize(end + Be32(rm.data() + end + 4), 0);
  const BYTE index[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 20};
  rm.insert(rm.end(), index, index + sizeof(index));
  std::ofstream(dir / "i.rm", std::ios::binary)
      .write(reinterpret_cast<const char*>(rm.data()), std::streamsize(rm.size()));

  struct Case {
    const char* name;
    DWORD type;
    UINT64 sector;
    DWORD state;
  } cases[] = {{"a.bmp", 48, 100, VALID_OK},    {"a.flv", 64, 300, VALID_OK}, {"a.asf", 108, 600, VALID_OK},
               {"a.rm", 66, 900, VALID_FAILED}, {"i.rm", 66, 1200, VALID_OK}, {"a.eps", 146, 1500, VALID_OK}};
  const UINT64 sectors = SECTORS_PER_BLOCK;
  std::vector<uint8_t> bytes(sectors * 512, 0);
  std::vector<UINT64> sizes;
  for (const Case& c : cases) {
    const std::vector<BYTE> f = ReadAll(dir / c.name);
    ASSERT_FALSE(f.empty()) << c.name;
    ASSERT_LT(f.size(), 150u * 512) << c.name;
    std::memcpy(bytes.data() + c.sector * 512, f.data(), f.size());
    sizes.push_back(f.size());
  }

  const std::string path = "mem:validators";
  ScanObserver obs;
  ASSERT_TRUE(RunMemoryDeepScan(path, bytes, sectors, obs));
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[0]);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const SectorInfo* found = nullptr;
    for (const SectorInfo& r : *testsupport::CurrentRun().records.blocks[0])
      if (r.start == cases[i].sector) found = &r;
    ASSERT_TRUE(found) << cases[i].name;
    EXPECT_EQ(found->kind, cases[i].type) << cases[i].name;
    EXPECT_EQ(found->state, cases[i].state) << cases[i].name;
    if (cases[i].state == VALID_OK) {
      EXPECT_EQ(found->size, sizes[i]) << cases[i].name;
    }
  }
  EndMemoryDeepScan(path);
}

}  // namespace
