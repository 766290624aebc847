// Partition tables and lost partitions on images written by sfdisk/sgdisk, and crafted tables.
#include "parsefilesystem/parttable.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "ntfstestutil.h"
#include "parsefilesystem/bootsector.h"
#include "support/loopdevice.h"

namespace {
using namespace ntfstest;

struct Disk {
  PartInfo record;
  DeviceHandle device;
  explicit Disk(const std::string& image) {
    record.devicePath = CString::FromUtf8(image);
    record.kind = PART_KIND_DISK;
    EXPECT_TRUE(OpenDeviceFile(record.devicePath, device, TRUE));
    record.sectorCount = device.lastSector + 1;
  }
  ~Disk() { CloseDevice(device); }
  // The whole disk after sector 0 as one free range.
  PartInfoVector WholeFree() const {
    PartInfo r = record;
    r.firstSector = 1;
    r.sectorCount = record.sectorCount - 1;
    r.kind = PART_KIND_RAWRANGE;
    return {r};
  }
};

std::vector<std::pair<UINT64, UINT64>> Ranges(const PartInfoVector& parts) {
  std::vector<std::pair<UINT64, UINT64>> out;
  for (const PartInfo& p : parts) out.emplace_back(p.firstSector, p.sectorCount);
  return out;
}

std::vector<uint8_t> Entry(uint8_t flag, uint8_t type, uint32_t first, uint32_t count) {
  std::vector<uint8_t> e(16, 0);
  e[0] = flag;
  e[4] = type;
  PutLe32(e.data() + 8, first);
  PutLe32(e.data() + 12, count);
  return e;
}

void WriteTable(const std::string& image, UINT64 sector, const std::vector<std::vector<uint8_t>>& entries) {
  std::vector<uint8_t> s(512, 0);
  for (size_t k = 0; k < entries.size(); ++k)
    std::copy(entries[k].begin(), entries[k].end(), s.begin() + 446 + 16 * k);
  s[510] = 0x55, s[511] = 0xAA;
  PatchFile(image, sector * 512, s);
}

class PartTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("mkfs.fat")) GTEST_SKIP() << "sfdisk/mkfs.fat not installed";
  }
  // A 400 MiB sparse disk: a FAT32 primary and an extended partition with three logical ones.
  std::string MakeMbrDisk() {
    const std::string img = dir_ / "mbr.img";
    ShellStatus("truncate -s 400M " + img);
    ShellStatus(
        "printf 'label: dos\\nstart=2048, size=204800, type=c\\nstart=210000, size=400000, type=5\\n"
        "start=212048, size=110000, type=83\\nstart=330000, size=110000, type=83\\n"
        "start=450000, size=110000, type=83\\n' | sfdisk -q " +
        img);
    EXPECT_EQ(ShellStatus("mkfs.fat -F 32 -g 255/63 -n LOSTONE --offset 2048 " + img + " 102400"), 0);
    return img;
  }
  TempDir dir_;
};

TEST_F(PartTables, MbrWithLogicalChainGivesLostPartitionsAndFreeRest) {
  AddLangLine(u"DlVolumeAt:%s at %s");
  const BOOL langLoaded = LangTableLoaded.exchange(TRUE);
  const std::string img = MakeMbrDisk();
  Disk disk(img);
  PartInfoVector freeRanges = disk.WholeFree(), out;
  FindMbrLostParts(disk.record, disk.device, freeRanges, out);
  // The volume is smaller than its 204800-sector entry (mkfs.fat keeps whole tracks): the
  // partition is the entry's, so what follows it starts where the entry ends.
  BYTE boot[512];
  ReadSectors(disk.device, boot, 2048, 1);
  ASSERT_LT(Le32(boot + 32), 204800u);
  const std::vector<std::pair<UINT64, UINT64>> expected = {
      {2048, 204800}, {212048, 110000}, {330000, 110000}, {450000, 110000}, {560000, 819200 - 560000}};
  EXPECT_EQ(Ranges(out), expected);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].fsCode, DWORD(FS_FAT32));
  EXPECT_EQ(out[0].kind, DWORD(PART_KIND_RAWPART));
  EXPECT_EQ(out[0].label, u"LOSTONE");
  // Found partitions often share a label: the caption tells where this one starts.
  EXPECT_EQ(out[0].caption.Left(9), u"LOSTONE (");
  EXPECT_GE(out[0].caption.Find(u"at 1.00(MB)"), 0) << out[0].caption.ToUtf8();
  LangTableLoaded = langLoaded;
  EXPECT_EQ(out[1].kind, DWORD(PART_KIND_RAWRANGE));  // no boot sector at all
  EXPECT_EQ(out[4].kind, DWORD(PART_KIND_RAWRANGE));
  EXPECT_EQ(Ranges(freeRanges), (std::vector<std::pair<UINT64, UINT64>>{{560000, 259200}}));

  // Only what lies inside a free range is lost; a range covering just the FAT32 volume.
  PartInfoVector one = disk.WholeFree(), out2;
  one[0].firstSector = 2048;
  one[0].sectorCount = 204800;
  FindMbrLostParts(disk.record, disk.device, one, out2);
  EXPECT_EQ(Ranges(out2), (std::vector<std::pair<UINT64, UINT64>>{{2048, 204800}}));
}

// Partitions under the size floor that a table lists and whose file system is there (a 25 MiB
// FAT16 primary, a 20 MiB FAT16 logical, as old camera cards have) are listed; a small entry
// with nothing behind it is not.
TEST_F(PartTables, SmallTablePartitionsWithAFileSystemAreListed) {
  const std::string img = dir_ / "small.img";
  ShellStatus("truncate -s 300M " + img);
  ShellStatus(
      "printf 'label: dos\\nstart=2048, size=51200, type=6\\nstart=60000, size=300000, type=5\\n"
      "start=62048, size=40960, type=6\\nstart=110000, size=40960, type=83\\n' | sfdisk -q " +
      img);
  ASSERT_EQ(ShellStatus("mkfs.fat -F 16 --offset 2048 " + img + " 25600"), 0);
  ASSERT_EQ(ShellStatus("mkfs.fat -F 16 --offset 62048 " + img + " 20480"), 0);
  Disk disk(img);
  PartInfoVector freeRanges = disk.WholeFree(), out;
  FindMbrLostParts(disk.record, disk.device, freeRanges, out);
  std::vector<UINT64> fat16;
  for (const PartInfo& p : out)
    if (p.fsCode == FS_FAT16) fat16.push_back(p.firstSector);
  EXPECT_EQ(fat16, (std::vector<UINT64>{2048, 62048}));
  for (const PartInfo& p : out) EXPECT_NE(p.firstSector, 110000u) << "an empty small entry";
}

TEST_F(PartTables, LoopingOrSelfPointingEbrChainsEnd) {
  const std::string img = MakeMbrDisk();
  // The second EBR's link points back at the first; the third EBR points at itself.
  WriteTable(img, 327952, {Entry(0, 0x83, 2048, 110000), Entry(0, 0x05, 0, 1000)});
  WriteTable(img, 447952, {Entry(0, 0x83, 2048, 110000), Entry(0, 0x05, 447952 - 210000, 1000)});
  Disk disk(img);
  PartInfoVector found;
  EXPECT_TRUE(WalkPartTable(disk.record, disk.device, 210000, 210000, found));
  EXPECT_EQ(Ranges(found), (std::vector<std::pair<UINT64, UINT64>>{{212048, 110000}, {330000, 110000}}));
  found.clear();
  EXPECT_TRUE(WalkPartTable(disk.record, disk.device, 447952, 210000, found));
  EXPECT_EQ(Ranges(found), (std::vector<std::pair<UINT64, UINT64>>{{450000, 110000}}));
}

TEST_F(PartTables, GapAndSizeLimits) {
  struct Case {
    const char* what;
    uint32_t secondStart;
    uint32_t firstCount;
    std::vector<std::pair<UINT64, UINT64>> found;
  };
  // First entry at 2048; the second 102400 or 102401 sectors after the first one's end.
  const std::vector<Case> cases = {
      {"gap of exactly 102400 is not probed",
       2048 + 102400 + 102400,
       102400,
       {{2048, 102400}, {2048 + 204800, 102400}}},
      {"gap of 102401 is",
       2048 + 102400 + 102401,
       102400,
       {{2048, 102400}, {2048 + 102400, 102401}, {2048 + 204801, 102400}}},
      {"entry of 102399 is ignored and does not move the end",
       2048 + 102399 + 102401,
       102399,
       {{0, 2048 + 102399 + 102401}, {2048 + 102399 + 102401, 102400}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string img = dir_ / "gap.img";
    ShellStatus("rm -f " + img + "; truncate -s 300M " + img);
    WriteTable(img, 0, {Entry(0x80, 0x0C, 2048, c.firstCount), Entry(0, 0x07, c.secondStart, 102400)});
    Disk disk(img);
    PartInfoVector freeRanges = disk.WholeFree(), out;
    freeRanges[0].firstSector = 0;
    freeRanges[0].sectorCount = disk.record.sectorCount;
    FindMbrLostParts(disk.record, disk.device, freeRanges, out);
    std::vector<std::pair<UINT64, UINT64>> got = Ranges(out);
    got.resize(c.found.size());
    EXPECT_EQ(got, c.found);
  }
}

// The area ahead of a table's first partition starts at the table's own sector, whose signature
// is not a volume's: it is listed as unallocated space, as the gaps after it are.
TEST_F(PartTables, AreaAheadOfTheFirstPartitionIsUnallocated) {
  const std::string img = dir_ / "late.img";
  ShellStatus("truncate -s 300M " + img);
  WriteTable(img, 0, {Entry(0x80, 0x0C, 204800, 204800)});
  Disk disk(img);
  PartInfoVector freeRanges = disk.WholeFree(), out;
  freeRanges[0].firstSector = 0;
  freeRanges[0].sectorCount = disk.record.sectorCount;
  FindMbrLostParts(disk.record, disk.device, freeRanges, out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Ranges(out).front(), (std::pair<UINT64, UINT64>{0, 204800}));
  EXPECT_EQ(out.front().kind, DWORD(PART_KIND_RAWRANGE));
}

TEST_F(PartTables, GptEntriesInTableOrder) {
  if (!HaveTool("sgdisk")) GTEST_SKIP() << "sgdisk not installed";
  const std::string img = dir_ / "gpt.img";
  ShellStatus("truncate -s 300M " + img);
  ASSERT_EQ(ShellStatus("sgdisk -a 1 -n 1:300000:402400 -n 2:2048:104447 -n 3:110000:212400 " + img), 0);
  Disk disk(img);
  PartInfoVector freeRanges = disk.WholeFree(), out;
  FindGptLostParts(disk.record, disk.device, freeRanges, out);
  // 102400 sectors are too few; 102401 and more are listed in table order, then the free rest.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0].firstSector, 300000u);
  EXPECT_EQ(out[0].sectorCount, 102401u);
  EXPECT_EQ(out[1].firstSector, 110000u);
  EXPECT_EQ(out[1].sectorCount, 102401u);
  for (size_t i = 2; i < out.size(); ++i) EXPECT_EQ(out[i].kind, DWORD(PART_KIND_RAWRANGE));
}

// Tables written by the partitioning tools on a disk of 2048- or 4096-byte sectors count in those:
// read as an image file (which tells no sector size) and through a loop device that reports it,
// every partition is found at its byte offset, with its FAT16 volume (formatted for those sectors).
TEST_F(PartTables, TablesOfALargeSectorDiskCountInItsSectors) {
  if (!HaveTool("sgdisk") || !HaveTool("losetup")) GTEST_SKIP() << "sgdisk/losetup not installed";
  for (const unsigned bytes : {4096u, 2048u}) {
    // Two partitions of 64 MiB, the first at 1 MiB, in the disk's own sectors.
    const UINT64 perMiB = (1u << 20) / bytes, unit = bytes / 512;
    const UINT64 kStart[] = {perMiB, perMiB + 64 * perMiB + perMiB}, kCount = 64 * perMiB;
    auto range = [&](int k) {
      return std::to_string(kStart[k]) + ":" + std::to_string(kStart[k] + kCount - 1);
    };
    auto entry = [&](int k) {
      return "start=" + std::to_string(kStart[k]) + ", size=" + std::to_string(kCount) + ", type=6\\n";
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"gpt", "sgdisk -n 1:" + range(0) + " -t 1:0700 -n 2:" + range(1) + " -t 2:0700"},
        {"dos", "printf 'label: dos\\n" + entry(0) + entry(1) + "' | sfdisk -q"},
    };
    for (const auto& [label, table] : cases) {
      SCOPED_TRACE(label + " " + std::to_string(bytes));
      const std::string img = dir_ / (label + std::to_string(bytes) + ".img");
      ASSERT_EQ(ShellStatus("rm -f " + img + " && truncate -s 160M " + img), 0);
      {
        testsupport::LoopDevice loop(img, false, bytes);
        if (loop.node.empty()) GTEST_SKIP() << "no loop device with " << bytes << "-byte sectors";
        ASSERT_EQ(ShellStatus(table + " " + loop.node), 0);
      }
      const std::string vol = dir_ / "fatlarge.vol";
      for (UINT64 start : kStart) {
        ASSERT_EQ(ShellStatus("rm -f " + vol + " && mkfs.fat -F 16 -S " + std::to_string(bytes) +
                              " -s 1 -C " + vol + " 65536"),
                  0);
        ASSERT_EQ(ShellStatus("dd if=" + vol + " of=" + img + " bs=" + std::to_string(bytes) +
                              " seek=" + std::to_string(start) + " conv=notrunc status=none"),
                  0);
      }
      testsupport::LoopDevice readOnly(img, true, bytes);
      for (const std::string& path : {img, readOnly.node}) {
        if (path.empty()) continue;
        SCOPED_TRACE(path);
        Disk disk(path);
        EXPECT_EQ(TableSectorBytes(disk.device), bytes);
        PartInfoVector freeRanges = disk.WholeFree(), out;
        if (label == "gpt")
          FindGptLostParts(disk.record, disk.device, freeRanges, out);
        else
          FindMbrLostParts(disk.record, disk.device, freeRanges, out);
        std::vector<std::pair<UINT64, UINT64>> volumes;
        for (const PartInfo& p : out)
          if (p.fsCode == FS_FAT16) volumes.emplace_back(p.firstSector, p.sectorCount);
        EXPECT_EQ(volumes, (std::vector<std::pair<UINT64, UINT64>>{{kStart[0] * unit, kCount * unit},
                                                                   {kStart[1] * unit, kCount * unit}}));
      }
    }
  }
}

TEST(PartTableRules, PlausibleEntries) {
  struct Case {
    std::vector<uint8_t> entry;
    bool plausible;
  };
  const std::vector<Case> cases = {
      {Entry(0x00, 0x07, 2048, 102400), true},  {Entry(0x80, 0xEE, 1, 0xFFFFFFFF), true},
      {Entry(0x00, 0x1C, 63, 200000), true},    {Entry(0x00, 0x07, 2048, 102399), false},
      {Entry(0x00, 0x00, 2048, 200000), false}, {Entry(0x00, 0x07, 0, 200000), false},
      {Entry(0x00, 0x83, 2048, 200000), false}, {Entry(0x01, 0x07, 2048, 200000), false},
  };
  for (const Case& c : cases) EXPECT_EQ(PlausiblePartEntry(c.entry.data()) != 0, c.plausible);
}

TEST(PartTableRules, SubtractFoundParts) {
  PartInfo disk;
  disk.devicePath = u"disk";
  auto range = [&](UINT64 first, UINT64 count) {
    PartInfo r;
    r.firstSector = first;
    r.sectorCount = count;
    return r;
  };
  PartInfoVector freeRanges = {range(0, 1000000), range(2000000, 300000)};
  // Covers the second range whole; leaves 102400 at the front of the first (dropped) and the rest.
  PartInfoVector found = {range(102400, 500000), range(2000000, 300000), range(5000000, 10)};
  SubtractFoundParts(disk, freeRanges, found);
  EXPECT_EQ(Ranges(freeRanges), (std::vector<std::pair<UINT64, UINT64>>{{602400, 1000000 - 602400}}));
  EXPECT_EQ(freeRanges[0].kind, DWORD(PART_KIND_RAWRANGE));
  EXPECT_EQ(freeRanges[0].devicePath, u"disk");
}

TEST_F(PartTables, PartitionsFromFoundTablesAndBootSectors) {
  const std::string img = MakeMbrDisk();
  Disk disk(img);
  auto sectorAt = [&](UINT64 n) {
    auto s = std::make_shared<std::vector<BYTE>>(512);
    ReadSectors(disk.device, s->data(), n, 1);
    return std::shared_ptr<const std::vector<BYTE>>(s);
  };
  // The MBR found as a table at sector 0: only its FAT32 entry has a boot sector behind it.
  std::vector<FoundStructure> records = {{KEY_EBR, 0, sectorAt(0)}, {KEY_EBR, 210000, sectorAt(210000)}};
  PartInfoVector out;
  PartsFromTableHits(disk.device, records, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].firstSector, 2048u);
  EXPECT_EQ(out[0].fsCode, DWORD(FS_FAT32));
  EXPECT_EQ(out[0].volumeSerial, Le32(out[0].bootSector + 67));
  EXPECT_EQ(out[0].label, u"LOSTONE");

  // The FAT32 backup boot sector (volume sector 6) gives the same partition once.
  std::vector<FoundStructure> boots = {{KEY_FAT32_DBR, 2048 + 6, sectorAt(2048 + 6)},
                                       {KEY_FAT32_DBR, 2048, sectorAt(2048)}};
  PartInfoVector fromBoot;
  PartsFromBootHits(disk.device, boots, fromBoot);
  ASSERT_EQ(fromBoot.size(), 1u);
  EXPECT_EQ(fromBoot[0].firstSector, 2048u);
  EXPECT_EQ(fromBoot[0].sectorCount, FatTotalSectors(out[0].bootSector));
  EXPECT_EQ(fromBoot[0].fsCode, DWORD(FS_FAT32));
}

}  // namespace
