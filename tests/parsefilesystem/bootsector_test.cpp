// Boot-sector tests and the per-sector classifier over sectors written by the real formatters.
#include "parsefilesystem/bootsector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ntfstestutil.h"
#include "parsefilesystem/ntfsscanlists.h"

namespace {
using namespace ntfstest;

class BootSectors : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("mkntfs") || !HaveTool("mkfs.fat")) return;
    ShellStatus("truncate -s 24M " + (dir_ / "ntfs"));
    ShellStatus("mkntfs -Q -F -q -H 255 -S 63 -c 4096 " + (dir_ / "ntfs"));
    ShellStatus("truncate -s 40M " + (dir_ / "fat16"));
    ShellStatus("mkfs.fat -F 16 -g 255/63 -n F16 " + (dir_ / "fat16"));
    ShellStatus("truncate -s 64M " + (dir_ / "fat32"));
    ShellStatus("mkfs.fat -F 32 -g 255/63 " + (dir_ / "fat32"));
    ShellStatus("truncate -s 64M " + (dir_ / "exfat"));
    ShellStatus("mkfs.exfat " + (dir_ / "exfat"));
    ntfs_ = ReadAt(dir_ / "ntfs", 0, 512);
    fat16_ = ReadAt(dir_ / "fat16", 0, 512);
    fat32_ = ReadAt(dir_ / "fat32", 0, 512);
    exfat_ = ReadAt(dir_ / "exfat", 0, 512);
  }
  void SetUp() override {
    if (ntfs_.empty() || ntfs_[510] != 0x55) GTEST_SKIP() << "formatters not installed";
  }
  static TempDir dir_;
  static std::vector<uint8_t> ntfs_, fat16_, fat32_, exfat_;
};
TempDir BootSectors::dir_;
std::vector<uint8_t> BootSectors::ntfs_, BootSectors::fat16_, BootSectors::fat32_, BootSectors::exfat_;

BYTE Kind(const std::vector<uint8_t>& s, UINT64 n = 100) {
  BYTE kind;
  GetKeyInfoKind(s.data(), &kind, n, false);
  return kind;
}

TEST_F(BootSectors, FormattersAndOneByteMutations) {
  struct Case {
    const char* what;
    const std::vector<uint8_t>* base;
    std::function<void(std::vector<uint8_t>&)> mutate;
    BYTE kind;
  };
  auto none = [](std::vector<uint8_t>&) {};
  const std::vector<Case> cases = {
      {"ntfs", &ntfs_, none, KEY_NTFS_DBR},
      // Without a geometry a boot sector is a candidate that its volume's structures must confirm.
      {"ntfs geometry 0/0", &ntfs_, [](auto& s) { PutLe16(&s[24], 0), PutLe16(&s[26], 0); }, KEY_NTFS_DBR},
      {"ntfs heads 255 only", &ntfs_, [](auto& s) { PutLe16(&s[24], 32); }, KEY_NTFS_DBR},
      {"ntfs media F0", &ntfs_, [](auto& s) { s[21] = 0xF0; }, FILE_TYPE_NONE},
      {"ntfs spc 3", &ntfs_, [](auto& s) { s[13] = 3; }, FILE_TYPE_NONE},
      {"ntfs record size byte", &ntfs_, [](auto& s) { s[64] = 0xF7; }, FILE_TYPE_NONE},
      {"ntfs one-cluster records", &ntfs_, [](auto& s) { s[13] = 2, s[64] = 1; }, KEY_NTFS_DBR},
      {"ntfs no signature", &ntfs_, [](auto& s) { s[511] = 0; }, FILE_TYPE_NONE},
      {"fat16", &fat16_, none, KEY_FAT16_DBR},
      {"fat16 geometry 8/32", &fat16_, [](auto& s) { PutLe16(&s[24], 32), PutLe16(&s[26], 8); },
       KEY_FAT16_DBR},
      {"fat16 no reserved sectors", &fat16_, [](auto& s) { PutLe16(&s[14], 0); }, FILE_TYPE_NONE},
      {"fat16 three FATs", &fat16_, [](auto& s) { s[16] = 3; }, FILE_TYPE_NONE},
      {"fat32", &fat32_, none, KEY_FAT32_DBR},
      {"fat32 media F0", &fat32_, [](auto& s) { s[21] = 0xF0; }, KEY_FAT32_DBR},
      {"fat32 renamed FAT16", &fat32_, [](auto& s) { std::memcpy(&s[82], "FAT16", 5); }, FILE_TYPE_NONE},
      {"exfat", &exfat_, none, KEY_EXFAT_DBR},
      // 512- to 4096-byte sectors are the format's; larger ones are not.
      {"exfat sector shift 12", &exfat_, [](auto& s) { s[108] = 12; }, KEY_EXFAT_DBR},
      {"exfat sector shift 13", &exfat_, [](auto& s) { s[108] = 13; }, FILE_TYPE_NONE},
      {"exfat sector shift 8", &exfat_, [](auto& s) { s[108] = 8; }, FILE_TYPE_NONE},
      {"ntfs 4096-byte sectors and records", &ntfs_,
       [](auto& s) { PutLe16(&s[11], 4096), s[13] = 1, s[64] = 0xF4; }, KEY_NTFS_DBR},
      {"ntfs 2048-byte sectors and records", &ntfs_,
       [](auto& s) { PutLe16(&s[11], 2048), s[13] = 2, s[64] = 0xF5; }, KEY_NTFS_DBR},
      {"ntfs 2048-byte records", &ntfs_, [](auto& s) { s[64] = 0xF5; }, KEY_NTFS_DBR},
      {"ntfs one-cluster records of 2048", &ntfs_, [](auto& s) { s[13] = 4, s[64] = 1; }, KEY_NTFS_DBR},
      {"ntfs records of 3 KiB", &ntfs_, [](auto& s) { s[13] = 2, s[64] = 3; }, FILE_TYPE_NONE},
      {"ntfs 8192-byte records", &ntfs_, [](auto& s) { s[64] = 0xF3; }, FILE_TYPE_NONE},
      {"exfat cluster shift 17", &exfat_, [](auto& s) { s[109] = 17; }, FILE_TYPE_NONE},
      {"zero first word", &ntfs_, [](auto& s) { PutLe32(&s[0], 0); }, FILE_TYPE_NONE},
      {"plausible entry in boot code", &fat32_,
       [](auto& s) { s[446 + 4] = 0x07, PutLe32(&s[446 + 8], 2048), PutLe32(&s[446 + 12], 200000); },
       KEY_EBR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> s = *c.base;
    c.mutate(s);
    EXPECT_EQ(Kind(s), c.kind);
  }
  // Nothing confirms a lone sector: the plain tests keep the geometry rule.
  std::vector<uint8_t> bare = ntfs_;
  PutLe16(&bare[24], 0), PutLe16(&bare[26], 0);
  EXPECT_FALSE(IsNtfsBootSector(bare.data()));
  bare = fat16_;
  PutLe16(&bare[24], 32), PutLe16(&bare[26], 8);
  EXPECT_FALSE(IsFat16BootSector(bare.data()));
  std::vector<uint8_t> table = fat32_;
  table[446 + 4] = 0x07, PutLe32(&table[446 + 8], 2048), PutLe32(&table[446 + 12], 200000);
  EXPECT_EQ(Kind(table, 0), KEY_MBR);
}

TEST(KeyInfoKinds, RecordsIndexBlocksAndGptHeaders) {
  std::vector<uint8_t> s(512, 0);
  std::memcpy(s.data(), "FILE", 4);
  PutLe16(&s[20], 0x38), PutLe32(&s[24], 0x1A0), PutLe32(&s[28], 1024), PutLe32(&s[56], 0x10);
  EXPECT_EQ(Kind(s), KEY_FILE_RECORD);
  PutLe32(&s[56], 0x40);
  EXPECT_EQ(Kind(s), FILE_TYPE_NONE);
  PutLe32(&s[56], 0x10), PutLe32(&s[24], 0x1A1);
  EXPECT_EQ(Kind(s), FILE_TYPE_NONE);
  // 2048- and 4096-byte records keep their first attribute at 0x40 and 0x48, after the larger
  // fix-up array.
  struct Case {
    const char* name;
    WORD firstAt;
    DWORD used, allocated;
    BYTE kind;
  } const cases[] = {
      {"4096 record", 0x48, 0x1A8, 4096, KEY_FILE_RECORD},
      {"4096 record nearly full", 0x48, 4096, 4096, KEY_FILE_RECORD},
      {"4096 record overfull", 0x48, 4104, 4096, FILE_TYPE_NONE},
      {"4096 record, 1024 layout", 0x38, 0x1A8, 4096, FILE_TYPE_NONE},
      {"1024 record, 4096 layout", 0x48, 0x1A8, 1024, FILE_TYPE_NONE},
      {"2048 record", 0x40, 0x1A8, 2048, KEY_FILE_RECORD},
      {"2048 record nearly full", 0x40, 2048, 2048, KEY_FILE_RECORD},
      {"2048 record overfull", 0x40, 2056, 2048, FILE_TYPE_NONE},
      {"2048 record, 4096 layout", 0x48, 0x1A8, 2048, FILE_TYPE_NONE},
      {"3072 record", 0x40, 0x1A8, 3072, FILE_TYPE_NONE},
      {"1024 record overfull", 0x38, 1032, 1024, FILE_TYPE_NONE},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> r(512, 0);
    std::memcpy(r.data(), "FILE", 4);
    PutLe16(&r[20], c.firstAt), PutLe32(&r[24], c.used), PutLe32(&r[28], c.allocated);
    PutLe32(&r[c.firstAt], 0x10);
    EXPECT_EQ(Kind(r), c.kind) << c.name;
  }
  std::vector<uint8_t> indx(512, 0);
  std::memcpy(indx.data(), "INDX", 4);
  EXPECT_EQ(Kind(indx), KEY_DIR_ENTRY);
  std::vector<uint8_t> gpt(512, 0);
  std::memcpy(gpt.data(), "EFI PART", 8);
  // LBA 1 with 512-, 2048- and 4096-byte sectors; nowhere else.
  EXPECT_EQ(Kind(gpt, 1), KEY_GPT);
  EXPECT_EQ(Kind(gpt, 4), KEY_GPT);
  EXPECT_EQ(Kind(gpt, 8), KEY_GPT);
  EXPECT_EQ(Kind(gpt, 2), FILE_TYPE_NONE);
  EXPECT_EQ(Kind(gpt, 16), FILE_TYPE_NONE);
}

// An extended partition's table sector holds no boot code: zeros up to its entries. Its
// signature and entries make it a table; zeros alone, or a signature alone, make nothing.
TEST(KeyInfoKinds, TableSectorWithoutBootCode) {
  std::vector<uint8_t> ebr(512, 0);
  ebr[510] = 0x55, ebr[511] = 0xAA;
  EXPECT_EQ(Kind(ebr), FILE_TYPE_NONE);
  ebr[446 + 4] = 0x07, PutLe32(&ebr[446 + 8], 2048), PutLe32(&ebr[446 + 12], 200000);
  ebr[462 + 4] = 0x05, PutLe32(&ebr[462 + 8], 204800), PutLe32(&ebr[462 + 12], 200000);
  EXPECT_EQ(Kind(ebr), KEY_EBR);
  EXPECT_EQ(Kind(ebr, 0), KEY_MBR);
  ebr[511] = 0;
  EXPECT_EQ(Kind(ebr), FILE_TYPE_NONE);
}

TEST(FatTables, Fat32HeuristicsAndUsbcRepair) {
  // A fresh FAT32 table start: media entry, end marks, then chains of consecutive clusters.
  std::vector<uint8_t> first(1024, 0);
  PutLe32(&first[0], 0x0FFFFFF8), PutLe32(&first[4], 0x0FFFFFFF);
  for (DWORD i = 2; i < 256; ++i) PutLe32(&first[4 * i], i < 100 ? i + 1 : 0);
  BOOL isFirst = FALSE;
  EXPECT_TRUE(CheckFat32TableSector(first.data(), &isFirst));
  EXPECT_TRUE(isFirst);
  EXPECT_TRUE(IsFat32TableStart(first.data()));
  std::vector<uint8_t> twice = first;
  PutLe32(&twice[4 * 50], 10);  // cluster 10 linked from two places
  EXPECT_FALSE(IsFat32TableStart(twice.data()));

  // A table of one-cluster files: end marks only. The reserved top bits of entry 0 and the
  // end mark formatters choose do not matter; erased flash (all ones) is no table.
  struct Head {
    const char* what;
    DWORD entry0;
    DWORD endMark;
    bool table;
  } heads[] = {
      {"entry 0 as mkfs.fat writes it", 0x0FFFFFF8, 0x0FFFFFFF, true},
      {"entry 0 with the top bits set", 0xFFFFFFF8, 0x0FFFFFFF, true},
      {"end marks 0x0FFFFFF8", 0xFFFFFFF8, 0x0FFFFFF8, true},
      {"end marks with the top bits set", 0x0FFFFFF8, 0xFFFFFFFE, true},
      {"media 0xF0", 0x0FFFFFF0, 0x0FFFFFFF, true},
      {"media 0xF5 is none", 0x0FFFFFF5, 0x0FFFFFFF, false},
      {"a link in entry 0", 0x00000003, 0x0FFFFFFF, false},
      {"all ones", 0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const Head& h : heads) {
    std::vector<uint8_t> ends(512, 0xFF);
    PutLe32(&ends[0], h.entry0);
    PutLe32(&ends[4], 0xFFFFFFFF);
    for (DWORD i = 2; i < 128; ++i) PutLe32(&ends[4 * i], h.endMark);
    EXPECT_EQ(CheckFat32TableSector(ends.data(), &isFirst) != FALSE, h.table) << h.what;
    EXPECT_EQ(IsFat32TableStart(ends.data()) != FALSE, h.table) << h.what;
  }

  // A "USBC" block in front: the real table follows one sector later and is moved back.
  std::vector<uint8_t> shifted(1536, 0);
  PutLe32(&shifted[0], USBC_MAGIC);
  std::copy(first.begin(), first.end(), shifted.begin() + 512);
  EXPECT_TRUE(RepairUsbcFatSector(shifted.data(), 3));
  EXPECT_TRUE(std::equal(first.begin(), first.begin() + 512, shifted.begin()));
  // Overwritten first sector: rebuilt from the pattern of a fresh table.
  std::vector<uint8_t> over = first;
  PutLe32(&over[0], USBC_MAGIC);
  for (DWORD i = 128; i < 256; ++i) PutLe32(&over[4 * i], i + 1);
  EXPECT_TRUE(RepairUsbcFatSector(over.data(), 2));
  EXPECT_EQ(Le32(&over[0]), 0x0FFFFFF8u);
  EXPECT_EQ(Le32(&over[4 * 9]), 10u);
  EXPECT_FALSE(RepairUsbcFatSector(over.data(), 1) && Le32(&over[0]) == USBC_MAGIC);
}

// The copy a FAT32 volume keeps of its boot sector six sectors in is that volume, never one of
// its own six sectors on: read from its own place, the copy finds a sector of the table, well
// used, where its first table would start, and once passed for a second volume whose every
// cluster lies in the wrong place. So it is whether the field that places the copy is damaged
// in both, or the first boot sector is gone.
TEST_F(BootSectors, AVolumesCopyIsTheVolumeItself) {
  if (!HaveTool("mcopy")) GTEST_SKIP() << "mtools is not installed";
  const std::string used = dir_ / "fat32-used";
  ShellStatus("truncate -s 64M " + used + " && mkfs.fat -F 32 -s 1 " + used + " >/dev/null");
  // A thousand files of a cluster each: the table's seventh sector is all ends of chains.
  const std::string files = dir_ / "small-files";
  ShellStatus(
      "mkdir -p " + files + " && cd " + files +
      " && for j in $(seq 0 9); do mkdir -p f$j; for i in $(seq 1 100); do echo $i > f$j/$i; done; done");
  ASSERT_EQ(ShellStatus("mcopy -s -i " + used + " " + files + " ::/"), 0);
  const struct {
    const char* what;
    std::vector<std::pair<UINT64, std::vector<uint8_t>>> patches;
    std::vector<UINT64> sectors;
  } cases[] = {
      {"intact", {}, {0, 6}},
      {"the copy's place damaged in both", {{50, {0, 0}}, {6 * 512 + 50, {0, 0}}}, {0, 6}},
      {"the first boot sector gone", {{0, std::vector<uint8_t>(512, 0)}}, {6}},
  };
  for (const auto& c : cases) {
    const std::string img = dir_ / "fat32-case";
    ShellStatus("cp " + used + " " + img);
    for (const auto& [at, bytes] : c.patches) PatchFile(img, at, bytes);
    DeviceHandle device;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(img), device, TRUE));
    BYTE sector[512];
    for (const UINT64 at : c.sectors) {
      ASSERT_TRUE(ReadSectors(device, sector, at, 1));
      PartInfo part;
      ASSERT_TRUE(FindPartFromBootSector(device, sector, at, part)) << c.what << ", sector " << at;
      EXPECT_EQ(part.firstSector, 0u) << c.what << ", sector " << at;
    }
    CloseDevice(device);
  }
}

TEST_F(BootSectors, DamagedVolumesFoundFromTheirBackups) {
  DeviceHandle device;
  // FAT32 without sector 0: found from its backup at sector 6.
  const std::string fat32 = dir_ / "fat32";
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(fat32), device, TRUE));
  BYTE backup[512];
  ReadSectors(device, backup, 6, 1);
  PartInfo part;
  ASSERT_TRUE(FindPartFromBootSector(device, backup, 6, part));
  EXPECT_EQ(part.firstSector, 0u);
  EXPECT_EQ(part.fsCode, DWORD(FS_FAT32));
  CloseDevice(device);

  // FAT16 with its first FAT wiped is confirmed from the second; with one FAT it is not.
  for (const char* fats : {"2", "1"}) {
    const std::string img = dir_ / (std::string("f16-") + fats);
    ShellStatus("truncate -s 40M " + img);
    ShellStatus(std::string("mkfs.fat -F 16 -g 255/63 -f ") + fats + " " + img);
    const auto boot = ReadAt(img, 0, 512);
    PatchFile(img, UINT64(Le16(&boot[14])) * 512, std::vector<uint8_t>(1024, 0));
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(img), device, TRUE));
    EXPECT_EQ(IsFatBootAt(device, boot.data(), 0) != 0, std::string(fats) == "2") << fats;
    CloseDevice(device);
  }

  // The FAT16 volume's label and its volume record.
  ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(dir_ / "fat16"), device, TRUE));
  PartInfo disk, fat;
  disk.devicePath = CString::FromUtf8(dir_ / "fat16");
  const auto boot16 = ReadAt(dir_ / "fat16", 0, 512);
  ASSERT_TRUE(MakeFatPartInfo(disk, device, boot16.data(), 0, UINT64(1) << 40, fat));
  EXPECT_EQ(fat.fsCode, DWORD(FS_FAT16));
  EXPECT_EQ(fat.label, u"F16");
  EXPECT_EQ(fat.sectorCount, Le32(&boot16[32]));
  EXPECT_GT(fat.freeSectors, 80000u);
  EXPECT_LT(fat.freeSectors, 81920u);
  CloseDevice(device);

  // A small FAT16 volume keeps its size in the 16-bit field only.
  const std::string small = dir_ / "small16";
  ShellStatus("truncate -s 20M " + small);
  ShellStatus("mkfs.fat -F 16 -g 255/63 " + small);
  const auto bootSmall = ReadAt(small, 0, 512);
  ASSERT_EQ(Le32(&bootSmall[32]), 0u);
  EXPECT_EQ(FatTotalSectors(bootSmall.data()), Le16(&bootSmall[19]));
  EXPECT_GT(Le16(&bootSmall[19]), 40000u);
}

TEST_F(BootSectors, OnlyALabelEntryNamesTheVolume) {
  // The root's first entry: a long-name piece (attribute 0x0F, which has the label bit) or a
  // deleted label names nothing; a label, with or without the archive bit, does.
  const std::string img = dir_ / "label32";
  ShellStatus("cp " + (dir_ / "fat32") + " " + img);
  const BYTE* b = fat32_.data();
  const UINT64 root = Le16(b + 14) + UINT64(Le32(b + 36)) * b[16] + UINT64(b[13]) * (Le32(b + 44) - 2);
  struct Case {
    BYTE first;
    BYTE attr;
    bool label;
  };
  for (const Case c :
       {Case{0x41, 0x0F, false}, Case{0xE5, 0x08, false}, Case{'V', 0x08, true}, Case{'V', 0x28, true}}) {
    std::vector<uint8_t> entry(32, 0);
    std::memcpy(entry.data(), "VOL  LABEL ", 11);
    entry[0] = c.first;
    entry[11] = c.attr;
    PatchFile(img, root * 512, entry);
    DeviceHandle device;
    ASSERT_TRUE(OpenDeviceFile(CString::FromUtf8(img), device, TRUE));
    PartInfo part;
    std::memcpy(part.bootSector, b, 512);
    EXPECT_EQ(FillFatPartInfo(device, part) != 0, c.label) << int(c.first) << " " << int(c.attr);
    EXPECT_EQ(part.label.ToUtf8(), c.label ? "VOL  LABEL" : "") << int(c.attr);
    CloseDevice(device);
  }
}

TEST(VolumeRecords, RefusesImplausibleSizes) {
  PartInfo disk;
  DeviceHandle device;
  ASSERT_TRUE(OpenMemoryDevice(std::vector<uint8_t>(1 << 20, 0), u"mem", device));
  PartInfo out;
  EXPECT_FALSE(ProbePartition(disk, device, 0, 102399, out));
  ASSERT_TRUE(ProbePartition(disk, device, 0, 102400, out));
  EXPECT_EQ(out.kind, DWORD(PART_KIND_RAWRANGE));
  // A FAT boot copy with both FAT-size fields 0 has no table to load.
  PartInfo part;
  part.bootSector[13] = 8;
  BYTE* table = nullptr;
  DWORD size = 1;
  EXPECT_FALSE(LoadFatTable(part, &table, &size));
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(size, 0u);
  // An exFAT boot copy with an absurd cluster shift gives no label and reads nothing huge.
  part.bootSector[108] = 9;
  part.bootSector[109] = 200;
  PutLe32(part.bootSector + 96, 5);
  EXPECT_FALSE(FillExfatPartInfo(device, part));
  CloseDevice(device);
}

}  // namespace
