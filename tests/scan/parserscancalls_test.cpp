// The summaries of found FAT directory sectors and FAT32 tables that the scan files for the FAT
// rebuild.
#include "scan/parserscancalls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "scan/candidate.h"
#include "scan/sectorinfo.h"
#include "sources/filetype.h"

namespace {

// One 32-byte directory entry as DirSector lays it out; `cluster` is split into a high and a low
// word.
struct Entry {
  const char* name;  // 11 bytes of 8.3 name
  BYTE attr;
  DWORD cluster;
  DWORD size;
};

// Entries are packed at 32-byte steps from offset 0, and the rest of the 512 bytes stays zero, so
// the entry after the last one starts with a zero byte.
std::vector<BYTE> DirSector(std::initializer_list<Entry> entries) {
  std::vector<BYTE> s(512, 0);
  size_t at = 0;
  for (const Entry& e : entries) {
    std::memcpy(s.data() + at, e.name, 11);
    s[at + 11] = e.attr;
    PutLe16(s.data() + at + 16, WORD((43 << 9) | (5 << 5) | 17));  // 2023-05-17
    // Cluster 0x10000 is stored as high word 1 at offset 20 and low word 0 at offset 26.
    PutLe16(s.data() + at + 20, WORD(e.cluster >> 16));
    PutLe16(s.data() + at + 26, WORD(e.cluster));
    PutLe32(s.data() + at + 28, e.size);
    at += 32;
  }
  return s;
}

TEST(ParseFatDirSectorHit, KindsCountsAndRejections) {
  // Attribute 0x0F makes this a long-name entry: it is counted in `longNameEntries`, not in
  // `entries`.
  const Entry lfn{"\x41p\0h\0o\0t\0o", 0x0F, 0, 0};
  // The expected fields matter only when `ok` is true. Across the cases, kind is 2 for a sector
  // opening with the dot entries, 1 for one holding a volume label without dots, and 3 otherwise.
  // Label and dot entries are left out of `entries`, and a cluster of 0 stays out of the lowest
  // and highest range.
  struct Case {
    const char* what;
    std::vector<BYTE> sector;
    bool ok;
    DWORD kind, dot, dotDot, lowest, highest, entries, longNames, dirs;
  } cases[] = {
      {"first sector of a folder",
       DirSector({{".          ", 0x10, 7, 0},
                  {"..         ", 0x10, 3, 0},
                  lfn,
                  {"PHOTO   JPG", 0x20, 9, 100},
                  {"SUB        ", 0x10, 12, 0}}),
       true, 2, 7, 3, 9, 12, 2, 1, 1},
      {"root with its label",
       DirSector({{"KEYINFO    ", 0x08, 0, 0}, {"DOCS       ", 0x10, 5, 0}, {"EMPTY   TXT", 0x20, 0, 0}}),
       true, 1, 0, 0, 5, 5, 2, 0, 1},
      {"a later sector", DirSector({{"A       TXT", 0x20, 0x10000, 1}, {"\xE5       TXT", 0x20, 1, 1}}), true,
       3, 0, 0, 0x10000, 0x10000, 2, 0, 0},
      {"only long names", DirSector({lfn}), false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"a file in cluster 1", DirSector({{"A       TXT", 0x20, 1, 5}}), false, 0, 0, 0, 0, 0, 0, 0, 0},
      {"a cluster named twice", DirSector({{"A       TXT", 0x20, 9, 5}, {"B       TXT", 0x20, 9, 5}}), false,
       0, 0, 0, 0, 0, 0, 0, 0},
      {"a label after the dots",
       DirSector({{".          ", 0x10, 7, 0}, {"..         ", 0x10, 0, 0}, {"LABEL      ", 0x08, 0, 0}}),
       false, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FatDirHitInfo info;
    ASSERT_EQ(ParseFatDirSectorHit(info, c.sector.data()), c.ok) << c.what;
    // A rejected sector leaves `info` unchecked.
    if (!c.ok) continue;
    EXPECT_EQ(info.sectorKind, c.kind) << c.what;
    EXPECT_EQ(info.dotCluster, c.dot) << c.what;
    EXPECT_EQ(info.dotDotCluster, c.dotDot) << c.what;
    EXPECT_EQ(info.lowestCluster, c.lowest) << c.what;
    EXPECT_EQ(info.highestCluster, c.highest) << c.what;
    EXPECT_EQ(info.entries, c.entries) << c.what;
    EXPECT_EQ(info.longNameEntries, c.longNames) << c.what;
    EXPECT_EQ(info.dirEntries, c.dirs) << c.what;
    EXPECT_NE(info.created, 0u) << c.what;
  }
}

// Two copies of a table of `sectors` sectors: media and end marks, a root chain, one file of
// three clusters and free space.
std::vector<BYTE> TwoTables(size_t sectors) {
  // Entries 0 and 1 hold the media and end marks, entry 2 ends the root chain, and entries 3, 4
  // and 5 chain one file. Everything after entry 5 is free.
  std::vector<BYTE> t(sectors * 512, 0);
  PutLe32(t.data(), 0x0FFFFFF8);
  PutLe32(t.data() + 4, 0x0FFFFFFF);
  PutLe32(t.data() + 8, 0x0FFFFFFF);
  PutLe32(t.data() + 12, 4);
  PutLe32(t.data() + 16, 5);
  PutLe32(t.data() + 20, 0x0FFFFFFF);
  // The second copy starts `sectors` * 512 bytes in, which is the size the validator reports.
  std::vector<BYTE> both(t);
  both.insert(both.end(), t.begin(), t.end());
  return both;
}

// The carved table measures the same whether it lies in one block buffer or runs across two.
TEST(ValidFat32Table, CarvedAlikeInOneBlockAndAcrossTwo) {
  // With start blockSectors - 50, the first copy ends 10 sectors before the boundary, and the
  // second copy has 10 sectors in the first block and 30 in the next.
  const UINT64 blockSectors = SCAN_BLOCK_BYTES / 512;
  std::vector<BYTE> good = TwoTables(40), bad = good;
  // Entry 200 lies in the free area of the first copy only.
  PutLe32(bad.data() + 4 * 200, 1);  // a link to cluster 1
  struct Case {
    const char* what;
    UINT64 start;
    const std::vector<BYTE>* table;
    DWORD result;
  } cases[] = {
      {"in the first block", 10, &good, VALID_OK},
      {"across the blocks", blockSectors - 50, &good, VALID_OK},
      {"damaged, in the first block", 10, &bad, VALID_FAILED},
      {"damaged, across the blocks", blockSectors - 50, &bad, VALID_FAILED},
  };
  for (const Case& k : cases) {
    // Both block pointers point into one buffer. Because `firstSector` is 0, the candidate's start
    // is also its offset in sectors.
    std::vector<BYTE> two(2 * SCAN_BLOCK_BYTES, 0);
    std::memcpy(two.data() + k.start * 512, k.table->data(), k.table->size());
    CarveView v;
    v.firstSector = 0;
    v.count = 2;
    v.blocks[0] = two.data();
    v.blocks[1] = two.data() + SCAN_BLOCK_BYTES;
    Candidate c;
    c.type = KEY_FAT32_FAT_TABLE;
    c.start = k.start;
    // On success the validator writes the measured table length into `c.size`.
    EXPECT_EQ(GetValidator(KEY_FAT32_FAT_TABLE)(c, v), k.result) << k.what;
    if (k.result == VALID_OK) EXPECT_EQ(c.size, 40u * 512) << k.what;
  }
}

TEST(ValidFat32Table, MeasuresUpToTheSecondCopy) {
  std::vector<BYTE> both = TwoTables(40);
  struct Case {
    const char* what;
    size_t length;
    DWORD result;
  } cases[] = {
      {"both copies", both.size(), VALID_OK},
      {"less than 8 KiB", 4096, VALID_GET_MORE},
      {"the copy cut short", 40 * 512 + 4096, VALID_GET_MORE},
      {"the first copy only", 40 * 512, VALID_GET_MORE},
  };
  // The table's length is known only once the second copy is seen whole. So the first copy alone,
  // or a cut second copy, asks for more data rather than failing.
  for (const Case& c : cases) {
    UINT64 bytes = 0;
    EXPECT_EQ(ValidFat32Table(both.data(), c.length, &bytes), c.result) << c.what;
    if (c.result == VALID_OK) {
      EXPECT_EQ(bytes, 40u * 512) << c.what;
    }
  }
  std::vector<BYTE> bad = both;
  PutLe32(bad.data() + 4 * 200, 1);  // a link to cluster 1
  UINT64 bytes = 0;
  EXPECT_EQ(ValidFat32Table(bad.data(), bad.size(), &bytes), VALID_FAILED);
  bad = both;
  // Two entries that both link to cluster 77 would join two chains.
  PutLe32(bad.data() + 4 * 200, 77);  // the same jump twice
  PutLe32(bad.data() + 4 * 300, 77);
  EXPECT_EQ(ValidFat32Table(bad.data(), bad.size(), &bytes), VALID_FAILED);
  bad = both;
  // Clearing byte 0 changes the media mark in entry 0.
  bad[0] = 0;  // not a table start
  EXPECT_EQ(ValidFat32Table(bad.data(), bad.size(), &bytes), VALID_FAILED);
}

}  // namespace
