/*
 * Tests source-list building: SetSourceLists installs the disk and part lists that BuildSourceList
 * and ListDiskPartitions read, and each test clears them at the end with empty lists so later
 * tests start bare.
 */
#include "sources/sourcelists.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/scanshared.h"
#include "sources/device.h"

namespace {

TEST(SourceList, OffersByListModeAndWinPe) {
  auto make = [](DWORD kind, DWORD usb, const char16_t* volumePath) {
    PartInfo p;
    p.kind = kind;
    p.isUsb = usb;
    p.volumePath = volumePath;
    return p;
  };
  // Parts: internal volume, USB volume, internal range, USB range. Disks: internal, USB.
  PartInfoVector parts{make(1, 0, u"/dev/sda1"), make(1, 1, u"/dev/sdb1"), make(2, 0, u""), make(2, 1, u"")};
  PartInfoVector disks{make(4, 0, u""), make(4, 1, u"")};
  SetSourceLists(disks, parts);
  struct Case {
    int mode;
    std::vector<DWORD> offered;
  };
  // The list holds the four parts, then the two disks; modes 1 and 4 offer only volumes, 2 ranges
  // and disks, 3 only USB entries, 0 everything.
  const Case cases[] = {
      {1, {1, 1, 0, 0, 0, 0}}, {4, {1, 1, 0, 0, 0, 0}}, {2, {0, 0, 1, 1, 1, 1}},
      {3, {0, 1, 0, 1, 0, 1}}, {0, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    PartInfoVector list;
    BuildSourceList(list, c.mode);
    std::vector<DWORD> offered;
    for (const PartInfo& p : list) offered.push_back(p.offered);
    EXPECT_EQ(offered, c.offered) << "mode " << c.mode;
  }
  SetSourceLists({}, {});
}

TEST(SourceList, ListDiskPartitionsByRangeOrLetter) {
  auto vol = [](DWORD disk, uint64_t start, WCHAR letter) {
    PartInfo p;
    p.kind = PART_KIND_VOLUME;
    p.diskNumber = disk;
    p.diskStartSector = start;
    p.hasDriveLetter = 1;
    p.driveLetter = letter;
    return p;
  };
  SetSourceLists({}, {vol(0, 2048, 1), vol(0, 500000, 2), vol(1, 2048, 3)});
  auto range = [](DWORD disk, uint64_t start, uint64_t length) {
    PartInfo p;
    p.diskNumber = disk;
    p.diskStartSector = start;
    p.sectorCount = length;
    return p;
  };
  PartInfoVector list;
  // The range covers sectors 0 up to 500000, so the volume at 2048 matches and the one starting at
  // 500000 does not.
  EXPECT_TRUE(ListDiskPartitions(range(0, 0, 500000), list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].driveLetter, 1);
  // Disk 2 has no volumes, so nothing is listed.
  EXPECT_FALSE(ListDiskPartitions(range(2, 0, ~0ull >> 1), list));

  // A volume scanned by itself: its own record, whatever range it names.
  PartInfo withLetter = range(1, 0, 1);
  withLetter.driveLetter = 2;
  EXPECT_TRUE(ListDiskPartitions(withLetter, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].diskStartSector, 500000u);
  SetSourceLists({}, {});
}

}  // namespace
