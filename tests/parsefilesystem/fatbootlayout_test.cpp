// The layout correction of FAT boot sectors made by mkfs.fat and mtools, one field or one table
// copy damaged: which fields it changes, what each said, what it took and on which evidence.
#include "parsefilesystem/fatbootlayout.h"

#include <gtest/gtest.h>

#include "ntfstestutil.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fat16layout.h"
#include "parsefilesystem/fat32layout.h"

namespace {
using namespace ntfstest;

std::vector<uint8_t> Le(uint64_t v, size_t width) {
  std::vector<uint8_t> out(width);
  for (size_t i = 0; i < width; ++i) out[i] = uint8_t(v >> (8 * i));
  return out;
}

class FatBootLayoutTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) return;
    // Folders in the root and files of a few clusters: the root's sub-folders and the chains
    // place the layout.
    ShellStatus("cd " + dir_.path().string() +
                " && mkdir -p src/A src/B && for i in $(seq 1 12); do head -c $((i * 3000)) /dev/urandom > "
                "src/A/a$i; head -c $((i * 1500)) /dev/urandom > src/B/b$i; done"
                " && mkfs.fat -F 32 -s 1 -C f32.img 40960 >/dev/null && mcopy -s -i f32.img src/* ::/"
                " && mkfs.fat -F 16 -C f16.img 16384 >/dev/null && mcopy -s -i f16.img src/* ::/");
  }
  void SetUp() override {
    if (ReadAt(dir_ / "f32.img", 0, 512)[510] != 0x55 || ReadAt(dir_ / "f16.img", 0, 512)[510] != 0x55)
      GTEST_SKIP() << "mkfs.fat or mtools is not installed";
  }
  // The corrections of the boot sector of a copy of image with the patches applied.
  LayoutCorrections Correct(const char* image,
                            const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& patches,
                            std::vector<uint8_t>* corrected = nullptr) {
    const std::string img = dir_ / "case.img";
    ShellStatus("cp " + (dir_ / image) + " " + img);
    for (const auto& [at, bytes] : patches) PatchFile(img, at, bytes);
    std::vector<uint8_t> boot = ReadAt(img, 0, 512);
    DeviceHandle device;
    EXPECT_TRUE(OpenDeviceFile(CString::FromUtf8(img), device, TRUE));
    const LayoutCorrections out = FatBootSaysFat32(boot.data()) ? CorrectFat32Layout(device, boot.data(), 0)
                                                                : CorrectFat16Layout(device, boot.data(), 0);
    CloseDevice(device);
    if (corrected) *corrected = boot;
    return out;
  }
  static TempDir dir_;
};
TempDir FatBootLayoutTest::dir_;

TEST_F(FatBootLayoutTest, EachCorrectionSaysTheFieldWhatItSaidWhatWasTakenAndWhy) {
  const std::vector<uint8_t> b32 = ReadAt(dir_ / "f32.img", 0, 512), b16 = ReadAt(dir_ / "f16.img", 0, 512);
  const FatBootLayout l32 = ReadFatBootLayout(b32.data()), l16 = ReadFatBootLayout(b16.data());
  ASSERT_TRUE(l32.fat32);
  ASSERT_FALSE(l16.fat32);
  const uint64_t firstFat32 = uint64_t(l32.reservedSectors) * 512;
  const uint64_t device16 = 32768;  // mkfs.fat -C made it 16 MiB
  struct Case {
    const char* what;
    const char* image;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches;
    std::vector<LayoutCorrection> expected;
  } cases[] = {
      {"FAT32 intact", "f32.img", {}, {}},
      // Two agreeing boot sectors stand: a blank first table refutes nothing.
      {"FAT32 first table zeroed",
       "f32.img",
       {{firstFat32, std::vector<uint8_t>(l32.largeTableSectors * 512, 0)}},
       {}},
      {"FAT32 first table's head overwritten",
       "f32.img",
       {{firstFat32, std::vector<uint8_t>(4096, 0x5A)}},
       {}},
      {"FAT32 root entries 1 in both boot sectors",
       "f32.img",
       {{17, Le(1, 2)}, {6 * 512 + 17, Le(1, 2)}},
       {{FatField::RootEntries, 1, 0, LayoutEvidence::Fat32Form}}},
      {"FAT32 16-bit sectors per FAT 0xFFFF",
       "f32.img",
       {{22, Le(0xFFFF, 2)}},
       {{FatField::SmallTableSectors, 0xFFFF, 0, LayoutEvidence::Fat32Form}}},
      {"FAT32 sectors per FAT 1",
       "f32.img",
       {{36, Le(1, 4)}},
       {{FatField::TableSectors, 1, l32.largeTableSectors, LayoutEvidence::TableCopies}}},
      {"FAT16 intact", "f16.img", {}, {}},
      {"FAT16 said 3.4 billion sectors",
       "f16.img",
       {{19, Le(0, 2)}, {32, Le(3400000000u, 4)}},
       {{FatField::TotalSectors, 3400000000u, device16, LayoutEvidence::DeviceEnd}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> corrected;
    const LayoutCorrections got = Correct(c.image, c.patches, &corrected);
    ASSERT_EQ(got.changes.size(), c.expected.size()) << got.Describe();
    for (size_t i = 0; i < got.changes.size(); ++i) {
      EXPECT_EQ(got.changes[i].field, c.expected[i].field) << got.Describe();
      EXPECT_EQ(got.changes[i].said, c.expected[i].said) << got.Describe();
      EXPECT_EQ(got.changes[i].taken, c.expected[i].taken) << got.Describe();
      EXPECT_EQ(got.changes[i].evidence, c.expected[i].evidence) << got.Describe();
    }
    // What was taken is what the volume's copy of its boot sector now says; the rest stays.
    const FatBootLayout taken = ReadFatBootLayout(corrected.data());
    const FatBootLayout& intact = std::string(c.image) == "f32.img" ? l32 : l16;
    EXPECT_EQ(taken.reservedSectors, intact.reservedSectors);
    EXPECT_EQ(taken.TableSectors(), intact.TableSectors());
    EXPECT_EQ(taken.rootEntries, intact.rootEntries);
    EXPECT_EQ(taken.sectorsPerCluster, intact.sectorsPerCluster);
    if (!got.Changed()) {
      EXPECT_EQ(got.Describe(), "");
    }
  }
  // The record reads as the user is told it.
  EXPECT_EQ(Correct("f32.img", {{36, Le(1, 4)}}).Describe(),
            "sectors per FAT: said 1, taken " + std::to_string(l32.largeTableSectors) +
                " (the copies of the table open there alike)");
}

}  // namespace
