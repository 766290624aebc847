// The allocation of a FAT volume as rebuilt videos see it: which sectors live files own, how a
// deleted file's data goes on through free clusters, and runs moved off owned clusters.
#include "scan/videoalloc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "support/files.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

constexpr UINT64 kSector = 512;

// Clusters 3-12 and 18-27 held two files deleted since, 13-17 a live one; 512-byte clusters.
class LiveClusters : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
    img_ = (dir_.path() / "vol.img").string();
    ASSERT_TRUE(testsupport::MakeFatImage(img_, "40M", "-F 32 -s 1"));
    for (const auto& [name, clusters] : {std::pair{"a", 10}, {"live", 5}, {"b", 10}}) {
      const std::string path = (dir_.path() / name).string();
      testsupport::WriteAll(path, std::vector<uint8_t>(size_t(clusters) * kSector, 0x5A));
      ASSERT_TRUE(testsupport::FatCopy(img_, {path}, name));
    }
    ASSERT_TRUE(testsupport::FatDelete(img_, "a"));
    ASSERT_TRUE(testsupport::FatDelete(img_, "b"));
    src_.devicePath = CString::FromUtf8(img_);
    src_.kind = PART_KIND_IMAGE;
    src_.fsCode = FS_FAT32;
    std::ifstream(img_, std::ios::binary).read(reinterpret_cast<char*>(src_.bootSector), kSector);
    src_.sectorCount = src_.deviceSectors = std::filesystem::file_size(img_) / kSector;
    ASSERT_TRUE(OpenDevice(src_, device_));
    FatGeometry g;
    ASSERT_TRUE(GetFatGeometry(src_, g));
    dataStart_ = g.dataStart;
  }
  void TearDown() override {
    if (device_.IsOpen()) CloseDevice(device_);
  }
  UINT64 Sector(UINT64 cluster) const { return dataStart_ + cluster - 2; }
  UINT64 Byte(UINT64 cluster) const { return Sector(cluster) * kSector; }

  testsupport::TempDir dir_{"videoalloc"};
  std::string img_;
  PartInfo src_;
  DeviceHandle device_;
  UINT64 dataStart_ = 0;
};

TEST_F(LiveClusters, ADeletedFileGoesOnThroughFreeClustersOnly) {
  LiveClusterMap map;
  ASSERT_TRUE(map.Load(src_, device_));
  EXPECT_FALSE(map.SectorOwned(Sector(12)));
  EXPECT_TRUE(map.SectorOwned(Sector(13)));
  EXPECT_TRUE(map.SectorOwned(Sector(17)));
  EXPECT_FALSE(map.SectorOwned(Sector(18)));
  EXPECT_FALSE(map.SectorOwned(1));  // reserved sectors are nobody's clusters

  EXPECT_EQ(map.FreeAdvance(Byte(3), 3 * kSector), Byte(6));
  EXPECT_EQ(map.FreeAdvance(Byte(12) + 100, kSector), Byte(18) + 100);
  EXPECT_EQ(map.FreeStretchEnd(Byte(5) + 7), Byte(13));
  EXPECT_EQ(map.FreeStretchEnd(Byte(14)), Byte(14));

  // Samples no hit placed follow the one before them; the found ones and those before the
  // first found one stay.
  const std::vector<UINT64> m = {0, 1000, 2500, 3000};
  std::vector<UINT64> r = {Byte(10), 0, 0, 777};
  map.StepSamplesOverLiveClusters(m, r, {true, false, false, true});
  EXPECT_EQ(r, (std::vector<UINT64>{Byte(10), Byte(11) + 488, Byte(19) + 452, 777}));

  // A deleted run across the live file goes on after it; a live file's run stays.
  RunExtentList runs(1);
  runs[0].firstSector = Sector(10);
  runs[0].sectorCount = 6;
  EXPECT_TRUE(map.StepOverLiveClusters(runs));
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].firstSector, Sector(10));
  EXPECT_EQ(runs[0].sectorCount, 3u);
  EXPECT_EQ(runs[1].firstSector, Sector(18));
  EXPECT_EQ(runs[1].sectorCount, 3u);
  RunExtentList live(1);
  live[0].firstSector = Sector(14);
  live[0].sectorCount = 10;
  EXPECT_FALSE(map.StepOverLiveClusters(live));
  EXPECT_EQ(live[0].firstSector, Sector(14));

  UINT64 at = 0;
  ASSERT_TRUE(RunsDevicePosition(runs, 4 * kSector + 9, &at));
  EXPECT_EQ(at, Byte(19) + 9);
  EXPECT_FALSE(RunsDevicePosition(runs, 6 * kSector, &at));
}

TEST_F(LiveClusters, WithoutAFatNothingIsKnownAndNothingMoves) {
  src_.fsCode = FS_NTFS;
  LiveClusterMap map;
  EXPECT_FALSE(map.Load(src_, device_));
  EXPECT_FALSE(map.Known());
  EXPECT_FALSE(map.SectorOwned(Sector(13)));
  RunExtentList runs(1);
  runs[0].firstSector = Sector(10);
  runs[0].sectorCount = 6;
  EXPECT_FALSE(map.StepOverLiveClusters(runs));
  EXPECT_EQ(map.FreeAdvance(Byte(12), 2 * kSector), Byte(14));
}

// The same volume 2048 sectors into a disk, as the scan of the disk finds it (listed twice: its
// live and its deleted files): its clusters count from where it starts; the sectors before it
// are nobody's, and a fragment there stays where it is.
TEST_F(LiveClusters, AVolumeFoundOnADiskKeepsItsAllocationWhereItStarts) {
  constexpr UINT64 kStart = 2048;
  const std::string disk = (dir_.path() / "disk.img").string();
  std::vector<uint8_t> image(kStart * kSector);
  const std::vector<uint8_t> volume = testsupport::ReadAll(img_);
  image.insert(image.end(), volume.begin(), volume.end());
  testsupport::WriteAll(disk, image);
  PartInfo source;
  source.devicePath = CString::FromUtf8(disk);
  source.kind = PART_KIND_IMAGE;
  source.sectorCount = source.deviceSectors = image.size() / kSector;
  DeviceHandle device;
  ASSERT_TRUE(OpenDevice(source, device));
  PartInfo found = src_;
  found.devicePath = source.devicePath;
  found.firstSector = kStart;
  PartInfo other = src_;
  other.fsCode = FS_NTFS;
  LiveClusterMap map;
  EXPECT_FALSE(map.Load(source, device));
  EXPECT_EQ(map.LoadVolumes({other, found, found}, source, device), 1u);
  EXPECT_TRUE(map.SectorOwned(kStart + Sector(13)));
  EXPECT_FALSE(map.SectorOwned(kStart + Sector(12)));
  EXPECT_FALSE(map.SectorOwned(Sector(13)));
  const UINT64 base = kStart * kSector;
  EXPECT_EQ(map.FreeAdvance(base + Byte(12) + 100, kSector), base + Byte(18) + 100);
  EXPECT_EQ(map.FreeAdvance(Byte(12), kSector), Byte(13));
  EXPECT_EQ(map.FreeStretchEnd(base + Byte(5)), base + Byte(13));
  EXPECT_EQ(map.FreeStretchEnd(Byte(5)), ~UINT64(0));

  // A fragment before the volume stays; the one on the live file goes on after it.
  RunExtentList runs(2);
  runs[0].firstSector = 100;
  runs[0].sectorCount = 8;
  runs[1].firstSector = kStart + Sector(10);
  runs[1].sectorCount = 6;
  EXPECT_TRUE(map.StepOverLiveClusters(runs));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].firstSector, 100u);
  EXPECT_EQ(runs[0].sectorCount, 8u);
  EXPECT_EQ(runs[1].firstSector, kStart + Sector(10));
  EXPECT_EQ(runs[1].sectorCount, 3u);
  EXPECT_EQ(runs[2].firstSector, kStart + Sector(18));
  EXPECT_EQ(runs[2].sectorCount, 3u);
  CloseDevice(device);
}

}  // namespace
