// A deep scan of a FAT32 image made by the real tools, holding media made by the real tools: every
// planted file start must be filed as a signature hit of its type at its sector.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scantestutil.h"
#include "sources/device.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

namespace fs = std::filesystem;

using testsupport::HaveTool;
using testsupport::ReadString;
using testsupport::Shell;

TEST(FatImageScan, FilesASignatureHitForEveryPlantedMediaStart) {
  // Every tool is needed either to make the media or to build and fill the image, so one missing
  // tool skips the whole test.
  for (const char* tool : {"mkfs.fat", "mcopy", "ffmpeg", "convert", "zip"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  testsupport::TempDir folder("fatscan");
  const fs::path dir = folder.path();
  const std::string d = dir.string();
  ASSERT_TRUE(Shell("convert -size 64x48 gradient:red-blue " + d + "/a.jpg"));
  ASSERT_TRUE(Shell("convert -size 40x40 plasma:fractal -seed 3 " + d + "/b.png"));
  ASSERT_TRUE(
      Shell("ffmpeg -y -f lavfi -i testsrc=duration=1:size=64x48:rate=5 -pix_fmt yuv420p " + d + "/c.mp4"));
  ASSERT_TRUE(Shell("ffmpeg -y -f lavfi -i sine=duration=1 -c:a libmp3lame " + d + "/d.mp3"));
  ASSERT_TRUE(Shell("cd " + d + " && zip -q e.zip a.jpg b.png"));
  const std::string img = d + "/fat32.img";
  // With one sector per cluster, each file's first cluster is exactly one 512-byte sector.
  ASSERT_TRUE(testsupport::MakeFatImage(img, "48M", "-F 32 -g 255/63 -s 1"));
  for (const char* f : {"a.jpg", "b.png", "c.mp4", "d.mp3", "e.zip"})
    ASSERT_TRUE(testsupport::FatCopy(img, {d + "/" + f}, f));

  std::string image = ReadString(img);
  struct Planted {
    const char* name;
    DWORD type;
  } planted[] = {{"a.jpg", 46}, {"b.png", 44}, {"c.mp4", 72}, {"d.mp3", 54}, {"e.zip", 61}};

  // The observer is installed before the job is made, so the scan's reports reach it.
  ScanObserver obs;
  InstallObserver(obs);
  // The sector count is the image size divided by 512, with any partial tail dropped.
  PartInfo src = MemorySource(img, image.size() / 512);
  src.kind = PART_KIND_IMAGE;
  auto job = MakeScanJob(src, MODE_DEEP, ObserverWatch());
  ScanState& state = job->state;
  // The scan must finish before the filed records are read below.
  ASSERT_TRUE(StartDeepScan(job));
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);

  for (const Planted& p : planted) {
    std::string file = ReadString(dir / p.name);
    // The search below compares 64-byte prefixes, so shorter files could not be located.
    ASSERT_GE(file.size(), 64u);
    // The file's first sector on the image: FAT data is cluster-aligned, so search sector starts.
    UINT64 sector = ~UINT64(0);
    // The bound off + 64 keeps memcmp inside the image, and the first matching sector wins.
    for (size_t off = 0; off + 64 <= image.size(); off += 512)
      if (std::memcmp(image.data() + off, file.data(), 64) == 0) {
        sector = off / 512;
        break;
      }
    ASSERT_NE(sector, ~UINT64(0)) << p.name;
    // Records are grouped by block, sector >> BLOCK_SHIFT, and a null list means nothing was filed
    // in that block.
    const auto& list = testsupport::CurrentRun().records.blocks[sector >> BLOCK_SHIFT];
    ASSERT_TRUE(list) << p.name;
    bool found = false;
    // Any one record with this start and kind passes, whatever else lies in the block.
    for (const SectorInfo& r : *list) found = found || (r.start == sector && r.kind == p.type);
    EXPECT_TRUE(found) << p.name << " at sector " << sector;
  }
  // Frees the sector records the scan filed.
  ReleaseAllSectorInfo();
}

}  // namespace
