/*
 * Exercises the paged file table of a partition record: how an index maps to a page and offset,
 * how AddFile stores, replaces and links records into their parent folders, and how records are
 * hidden, moved, renumbered and compacted. It also checks how a partition is cloned and how a
 * record is serialized. Many tests build an OwnedPart through storetestutil helpers and call
 * AddStandardFolders when they need the root at index 5 and the lost-files folder at index 4.
 * Several call LinkFolders before reading the child lists of records added unlinked. The closing
 * tests check the caption, display-name, file-system-code and serial helpers on plain PartInfo
 * values.
 */
#include "sources/filetable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/config.h"
#include "storetestutil.h"

using namespace storetest;

namespace {

class FileTableTest : public ::testing::Test {
 protected:
  // Each test starts from a freshly loaded configuration, so settings changed by one test do not
  // reach the next.
  void SetUp() override { LoadConfig(); }
};

// Page sizes grow in steps: 2000 indexes in page 0, 8000 in page 1, 40000 in page 2, then 100000
// per page from 150000 on, so 1999999 lands in page 4 + (1999999 - 150000) / 100000 = 22 at offset
// 49999.
TEST(FileTablePos, PagePlanBoundaries) {
  struct Case {
    DWORD index, page, offset;
  } cases[] = {{0, 0, 0},      {1999, 0, 1999},      {2000, 1, 0},        {9999, 1, 7999},
               {10000, 2, 0},  {49999, 2, 39999},    {50000, 3, 0},       {149999, 3, 99999},
               {150000, 4, 0}, {1999999, 22, 49999}, {2000000, 22, 50000}};
  for (const Case& c : cases) {
    // Page and offset start at 99 so that a call which succeeds without writing them fails the
    // checks.
    DWORD page = 99, offset = 99;
    ASSERT_TRUE(GetFileTablePos(c.index, &page, &offset)) << c.index;
    EXPECT_EQ(page, c.page) << c.index;
    EXPECT_EQ(offset, c.offset) << c.index;
  }
  DWORD page, offset;
  // Index 2000000 still maps (page 22, offset 50000), but one past it is refused.
  EXPECT_FALSE(GetFileTablePos(2000001, &page, &offset));
}

TEST_F(FileTableTest, AddFileLimitsAndStandardFolders) {
  OwnedPart p;
  FileInfo r;
  r.name = Name(u"x.jpg");
  EXPECT_EQ(p.AddFile(r, FALSE), 0u);  // index 0 on an empty table
  r.index = 2000000;
  // An index of 2000000 is not stored as itself: AddFile returns 0.
  EXPECT_EQ(p.AddFile(r, FALSE), 0u);
  FreeFileInfo(&r);
  // The last storable index is 1999999; NextIndex then reports one past it, and the type id 46 is
  // taken from the .jpg name.
  EXPECT_EQ(Add(p, 1999999, 5, KIND_FILE, u"last.jpg"), 1999999u);
  EXPECT_EQ(p.NextIndex(), 2000000u);
  EXPECT_EQ(p.GetFile(1999999)->typeId, 46);

  OwnedPart q;
  q.AddStandardFolders();
  const FileInfo* root = q.GetFile(5);
  ASSERT_TRUE(root);
  // The root is its own parent, and adding the standard folders links nothing under it yet.
  EXPECT_EQ(root->parent, 5u);
  EXPECT_EQ(root->Kind(), KIND_FOLDER);
  EXPECT_EQ(NameOf(q, 5), u".");
  EXPECT_EQ(NameOf(q, 4), u"Lost Files");
  EXPECT_EQ(q.GetFile(4)->Kind(), KIND_DELETED_FOLDER);
  EXPECT_TRUE(ChildrenOf(q, 5).empty());
}

TEST_F(FileTableTest, LinkedAddsPropagateSizesBelowTheRoot) {
  OwnedPart p;
  p.AddStandardFolders();
  FileInfo dir;
  dir.index = 10;
  dir.parent = 5;
  dir.flags = KIND_FOLDER;
  dir.name = Name(u"dir");
  // Adding with TRUE links the record into its parent's child list and adds its size and count to
  // the folders above it.
  p.AddFile(dir, TRUE);
  FileInfo sub = dir;
  sub.index = 11;
  sub.parent = 10;
  sub.name = Name(u"sub");
  p.AddFile(sub, TRUE);
  FileInfo top;
  top.index = 12;
  top.parent = 5;
  top.flags = KIND_FILE;
  top.size = 100;
  top.name = Name(u"top.txt");
  p.AddFile(top, TRUE);
  FileInfo deep = top;
  deep.index = 13;
  deep.parent = 11;
  deep.size = 7;
  deep.name = Name(u"deep.txt");
  p.AddFile(deep, TRUE);
  FileInfo orphan = top;
  orphan.index = 14;
  orphan.parent = 77;  // absent: stored, not linked
  orphan.name = Name(u"orphan.txt");
  p.AddFile(orphan, TRUE);

  EXPECT_EQ(p.fileTable.shownCount, 2u);
  // Sizes and counts stop below the root: dir receives deep.txt's 7 bytes through sub, while root
  // 5 stays at 0 even though top.txt with 100 bytes sits directly under it.
  EXPECT_EQ(p.GetFile(5)->filesBelow, 0u);
  EXPECT_EQ(p.GetFile(5)->size, 0u);
  EXPECT_EQ(p.GetFile(10)->filesBelow, 1u);
  EXPECT_EQ(p.GetFile(10)->size, 7u);
  EXPECT_EQ(p.GetFile(11)->size, 7u);
  // Children keep the order in which they were added.
  EXPECT_EQ(ChildrenOf(p, 5), (std::vector<DWORD>{10, 12}));
  // The orphan is kept even though its parent 77 never appears.
  ASSERT_TRUE(p.GetFile(14));
}

TEST_F(FileTableTest, ParentCycleDoesNotHangPropagation) {
  OwnedPart p;
  p.AddStandardFolders();
  // Folders 20 and 21 name each other as parent, so walking up from a new child never reaches the
  // root.
  Add(p, 20, 21, KIND_FOLDER, u"a");
  Add(p, 21, 20, KIND_FOLDER, u"b");
  FileInfo f;
  f.index = 22;
  f.parent = 20;
  f.flags = KIND_FILE;
  f.size = 1;
  f.name = Name(u"f");
  // The linked add must return rather than climb the loop forever.
  EXPECT_EQ(p.AddFile(f, TRUE), 22u);
}

TEST_F(FileTableTest, ReplacingARecordFreesOnlyWhatItDrops) {
  OwnedPart p;
  Add(p, 8, 5, KIND_FILE, u"old.txt");
  FileInfo copy = *p.GetFile(8);  // same buffers handed back
  copy.size = 42;
  // Only the size changes; the name buffer handed back is the one already stored.
  EXPECT_EQ(p.AddFile(copy, FALSE), 8u);
  EXPECT_EQ(NameOf(p, 8), u"old.txt");  // a use after free would trip ASan here
  EXPECT_EQ(p.GetFile(8)->size, 42u);
  Add(p, 8, 5, KIND_FILE, u"new.txt");  // the old name is freed (leak check)
  EXPECT_EQ(NameOf(p, 8), u"new.txt");
}

TEST_F(FileTableTest, ChildArrayGrowth) {
  FileInfo folder;
  std::vector<DWORD> capacities;
  // Capacity starts at 8 and grows by half each time it fills: 8, 12, 18, 27, so 27 children take
  // three growths.
  for (DWORD i = 0; i < 27; ++i) {
    folder.AddChild(100 + i);
    if (capacities.empty() || capacities.back() != folder.childCapacity)
      capacities.push_back(folder.childCapacity);
  }
  EXPECT_EQ(capacities, (std::vector<DWORD>{8, 12, 18, 27}));
  EXPECT_EQ(folder.children[26], 126u);
  // FreeFileInfo releases the child array allocated through AddChild.
  FreeFileInfo(&folder);
}

TEST_F(FileTableTest, HiddenRecordsAndCounting) {
  OwnedPart p;
  Add(p, 6, 5, KIND_FILE, u"a");
  // A hidden record with no name; plain GetFile skips it and CountFiles leaves it out, so the
  // count is 2 of 3.
  Add(p, 7, 5, WORD(KIND_FILE) | WORD(FILE_HIDDEN), nullptr);
  Add(p, 8, 5, KIND_FILE, u"b");
  EXPECT_FALSE(p.GetFile(7));
  EXPECT_TRUE(p.GetFile(7, TRUE));
  EXPECT_EQ(p.CountFiles(), 2u);
}

TEST_F(FileTableTest, SetChildrenAndMoveRecord) {
  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FOLDER, u"d");
  Add(p, 11, 10, KIND_FILE, u"x");
  Add(p, 12, 10, KIND_FILE, u"y");
  // LinkFolders(FALSE) builds the child lists from the parent fields without making lost folders.
  p.LinkFolders(FALSE);
  const DWORD kept[] = {12};
  // SetChildren replaces the list with the given indexes and returns TRUE while the folder still
  // has children.
  EXPECT_TRUE(p.GetFile(10)->SetChildren(kept, 1, 1));
  EXPECT_EQ(ChildrenOf(p, 10), (std::vector<DWORD>{12}));
  EXPECT_FALSE(p.GetFile(10)->SetChildren(nullptr, 0, 1));  // emptied folder is freed
  EXPECT_FALSE(p.GetFile(10));

  Add(p, 20, 5, KIND_FOLDER, u"m");
  Add(p, 21, 20, KIND_FILE, u"c");
  p.LinkFolders(FALSE);
  // Moving 20 to 30 frees slot 20, repoints child 21 at 30 and swaps 20 for 30 in the root's list.
  p.MoveFileRecord(20, 30);
  EXPECT_FALSE(p.GetFile(20));
  ASSERT_TRUE(p.GetFile(30));
  EXPECT_EQ(p.GetFile(21)->parent, 30u);
  const auto rootKids = ChildrenOf(p, 5);
  EXPECT_NE(std::find(rootKids.begin(), rootKids.end(), 30u), rootKids.end());
  EXPECT_EQ(std::find(rootKids.begin(), rootKids.end(), 20u), rootKids.end());
}

TEST_F(FileTableTest, RenumberDenseVariants) {
  // The order-keeping run uses FAT32 with a deleted split of 2; the other run uses NTFS with none.
  for (bool keepOrder : {false, true}) {
    OwnedPart p;
    p.fsCode = keepOrder ? FS_FAT32 : FS_NTFS;
    p.fileTable.deletedSplit = keepOrder ? 2 : 0;
    p.AddStandardFolders();
    Add(p, 6, 5, KIND_FILE, u"a");
    Add(p, 9, 5, KIND_FILE, u"b");
    Add(p, 12, 5, WORD(KIND_FILE) | WORD(FILE_HIDDEN), nullptr);  // hidden records move too
    Add(p, 15, 5, KIND_FILE, u"c");
    // With NTFS the highest records fill the lowest gaps: 15 moves to 7 and 12 to 8, 9 stays, and
    // NextIndex drops to 10. With order kept, the records slide down in order, 9 to 7, 12 to 8 and
    // 15 to 9, while NextIndex stays 16.
    p.RenumberDense();
    if (keepOrder) {
      EXPECT_EQ(NameOf(p, 7), u"b");
      EXPECT_TRUE(p.GetFile(8, TRUE));
      EXPECT_EQ(NameOf(p, 9), u"c");
      EXPECT_EQ(p.NextIndex(), 16u);
    } else {
      EXPECT_EQ(NameOf(p, 7), u"c");
      EXPECT_TRUE(p.GetFile(8, TRUE));
      EXPECT_EQ(NameOf(p, 9), u"b");
      EXPECT_EQ(p.NextIndex(), 10u);
    }
  }
}

TEST_F(FileTableTest, CompactionFreesPagesOfASparseTable) {
  OwnedPart small;
  // A table that only uses page 0 survives compaction unchanged.
  Add(small, 1999, 5, KIND_FILE, u"a");
  small.CompactFileTable();
  EXPECT_TRUE(small.GetFile(1999));

  OwnedPart p;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FILE, u"a");
  // Indexes 60000 and 160000 fall in pages 3 and 4, leaving the table sparse.
  Add(p, 60000, 5, KIND_FILE, u"b");
  Add(p, 160000, 5, KIND_FILE, u"c");
  p.LinkFolders(FALSE);
  ASSERT_TRUE(p.fileTable.pages[4]);
  // Compaction renumbers the five records into page 0 and releases every later page.
  p.CompactFileTable();
  EXPECT_EQ(p.CountFiles(), 5u);
  for (DWORD page = 1; page < FILE_TABLE_PAGES; ++page) EXPECT_EQ(p.fileTable.pages[page], nullptr) << page;
  EXPECT_LT(p.NextIndex(), 2000u);
  EXPECT_EQ(ChildrenOf(p, 5).size(), 4u);  // the lost-files folder and three files
}

TEST_F(FileTableTest, CloneIsIndependentOfItsSource) {
  PartInfo source;
  source.AddStandardFolders();
  Add(source, 10, 5, KIND_FOLDER, u"d");
  Add(source, 11, 10, KIND_FILE, u"x.jpg", 5);
  source.LinkFolders(FALSE);
  FileInfo* x = source.GetFile(11);
  // The extra bytes, file-system table buffer and run list give the clone heap memory of its own
  // to copy.
  x->extraLength = 3;
  x->extra = static_cast<BYTE*>(MemAlloc(3, 1));
  std::memcpy(x->extra, "abc", 3);
  source.fileTable.fsTableBytes = 4;
  source.fileTable.fsTableBuffer = MemAlloc(4, 1);
  source.mftRunCount = 1;
  source.mftRuns = MemAlloc(16, 1);
  source.label = u"vol";

  OwnedPart clone;
  // CloneWithFiles must copy the pages, names, extra data, child lists and these buffers, since
  // source is freed below before clone is read.
  ASSERT_TRUE(source.CloneWithFiles(clone));
  PartInfo shallow = source;  // a plain copy shares the pages
  // Freeing the plain copy leaves the source's pages readable, as the next check shows.
  shallow.Free();
  EXPECT_EQ(NameOf(source, 11), u"x.jpg");
  // After FreeFiles, every read from the clone shows that it owns its own copies.
  source.FreeFiles();
  EXPECT_EQ(clone.label, u"vol");
  EXPECT_EQ(NameOf(clone, 11), u"x.jpg");
  EXPECT_EQ(std::memcmp(clone.GetFile(11)->extra, "abc", 3), 0);
  EXPECT_EQ(ChildrenOf(clone, 10), (std::vector<DWORD>{11}));
  EXPECT_NE(clone.fileTable.fsTableBuffer, nullptr);
  EXPECT_NE(clone.mftRuns, nullptr);
}

// Serializes a record whose pointer fields hold fake addresses, which may only be copied or
// dropped, never followed, and compares the output with a fixed image of FILEINFO_SAVED_SIZE
// bytes.
TEST(FileInfoSaved, GoldenRoundTrip) {
  FileInfo r;
  r.index = 0x01020304;
  r.parent = 5;
  r.childCapacity = 8;
  r.childCount = 2;
  r.children = reinterpret_cast<DWORD*>(uintptr_t(0x1111));
  r.filesBelow = 2;
  r.extraLength = 0x77;
  r.firstLba = 0x1122334455667788ull;
  r.size = 0x0000000100000002ull;
  r.created = 0x44332211;
  r.modified = 0x88776655;
  r.name = reinterpret_cast<char16_t*>(uintptr_t(0x2222));
  r.extra = reinterpret_cast<BYTE*>(uintptr_t(0x3333));
  r.preview = reinterpret_cast<void*>(uintptr_t(0x4444));
  r.typeId = 46;
  r.flags = 0x1A2B;
  BYTE out[FILEINFO_SAVED_SIZE];
  SerializeFileInfo(r, out);
  const BYTE golden[FILEINFO_SAVED_SIZE] = {
      0x04, 0x03, 0x02, 0x01, 0x05, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00,                                                  // 0-15
      0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x77, 0x00, 0x00, 0x00,  // 16-27
      0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x02, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00,                                                  // 28-43
      0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,                          // 44-51
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 52-63
      0x2E, 0x2B, 0x1A};
  EXPECT_EQ(std::memcmp(out, golden, FILEINFO_SAVED_SIZE), 0);

  BYTE stale[FILEINFO_SAVED_SIZE];
  std::memcpy(stale, golden, sizeof stale);
  stale[16] = stale[52] = stale[56] = stale[60] = 0xEE;  // another process's pointers
  FileInfo back;
  // Deserialize must drop the stored pointers and, with children gone, zero childCount and
  // childCapacity, while plain values such as extraLength come back as saved.
  DeserializeFileInfo(stale, &back);
  EXPECT_EQ(back.children, nullptr);
  EXPECT_EQ(back.name, nullptr);
  EXPECT_EQ(back.extra, nullptr);
  EXPECT_EQ(back.preview, nullptr);
  EXPECT_EQ(back.childCount, 0u);
  EXPECT_EQ(back.childCapacity, 0u);
  EXPECT_EQ(back.index, r.index);
  EXPECT_EQ(back.firstLba, r.firstLba);
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.modified, r.modified);
  EXPECT_EQ(back.extraLength, 0x77u);
  EXPECT_EQ(back.typeId, 46);
  EXPECT_EQ(back.flags, 0x1A2B);
  FreeFileInfo(&back);  // must not free garbage
}

// A whole disk has no caption: its name and device stand for it wherever a source is named.
TEST(PartInfoRecord, SourceDisplayNameNamesCaptionlessDisks) {
  // Each case gives a caption, disk name and device path, and the title expected from them.
  struct Case {
    const char16_t *caption, *diskName, *devicePath, *title;
  };
  // A caption wins when present; without one the disk name is shown with the device's base name in
  // parentheses, and the bare device path is used when the disk name is empty or equals it.
  const Case cases[] = {
      {u"Data (sdb1 NTFS)", u"ATA Disk", u"/dev/sdb1", u"Data (sdb1 NTFS)"},
      {u"", u"ATA Disk", u"/dev/sdb", u"ATA Disk (sdb)"},
      {u"", u"/dev/sdb", u"/dev/sdb", u"/dev/sdb"},
      {u"", u"", u"/dev/sdb", u"/dev/sdb"},
  };
  for (const Case& c : cases) {
    PartInfo p;
    p.caption = c.caption;
    p.diskName = c.diskName;
    p.devicePath = c.devicePath;
    EXPECT_EQ(SourceDisplayName(p), c.title) << CString(c.devicePath).ToUtf8();
  }
}

TEST(PartInfoRecord, CaptionFsCodeAndSerial) {
  PartInfo p;
  p.label = u"Data";
  p.volumePath = u"/dev/sdb1";  // not mounted: the device name stands in for the drive
  p.fsName = u"NTFS";
  // Label, device base name and file-system name form the caption when no mount point is set.
  EXPECT_EQ(FormatVolumeCaption(p), u"Data (sdb1 NTFS)");
  p.label = CString(u'L', 31);
  // A 31-character label still leads the caption.
  EXPECT_EQ(FormatVolumeCaption(p).Left(31), CString(u'L', 31));
  p.label = CString(u'L', 32);
  p.volumePath.Empty();
  p.fsName.Empty();
  // A 32-character label is left out, and with no volume path or file-system name only the
  // placeholder remains.
  EXPECT_EQ(FormatVolumeCaption(p), u" (*)");

  // Volumes found on a disk share their label often ("Local disk"): where each starts sets them apart.
  AddLangLine(u"DlVolumeAt:%s at %s");
  // The loaded flag is forced on so that the DlVolumeAt line just added is used, and it is
  // restored afterwards.
  const BOOL loaded = LangTableLoaded.exchange(TRUE);
  PartInfo found;
  found.kind = PART_KIND_RAWPART;
  found.label = u"Local disk";
  found.fsName = u"NTFS";
  found.devicePath = u"/dev/sdc";
  found.firstSector = 2048;
  const CString first = FormatVolumeCaption(found);
  found.firstSector = 4194304;
  // Start sectors are shown as a size: 2048 sectors of 512 bytes is 1.00 MB and 4194304 sectors is
  // 2.00 GB.
  EXPECT_EQ(first, u"Local disk (sdc at 1.00(MB) NTFS)");
  EXPECT_EQ(FormatVolumeCaption(found), u"Local disk (sdc at 2.00(GB) NTFS)");
  LangTableLoaded = loaded;

  const std::pair<const char16_t*, DWORD> names[] = {
      {u"NTFS", 12}, {u"FAT", 10}, {u"FAT32", 11}, {u"exFAT", 4}, {u"fat", 0}, {u"FAT12", 0}, {u"exfat", 0}};
  // Names match by exact case: fat and exfat give 0, as does the unknown FAT12.
  for (auto [name, code] : names) EXPECT_EQ(FsCodeFromName(name), code);

  const std::pair<DWORD, size_t> serials[] = {{FS_NTFS, 72}, {FS_FAT16, 39}, {FS_FAT32, 67}, {FS_EXFAT, 100}};
  // Each file system keeps the serial at its own boot-sector offset, read as four little-endian
  // bytes.
  for (auto [code, offset] : serials) {
    PartInfo s;
    s.fsCode = code;
    s.bootSector[offset] = 0xEF;
    s.bootSector[offset + 1] = 0xBE;
    s.bootSector[offset + 2] = 0xAD;
    s.bootSector[offset + 3] = 0xDE;
    EXPECT_EQ(VolumeSerialFromBootSector(s), 0xDEADBEEFu) << code;
  }

  PartInfo a;
  a.caption = u"x";
  a.fileTable.pages[0] = &a;  // any pointer: copies share, Reset drops without freeing
  PartInfo b(a);
  EXPECT_EQ(b.fileTable.pages[0], &a);
  // Self-assignment must leave the fields intact.
  b.Assign(b);
  EXPECT_EQ(b.caption, u"x");
  // Reset clears the shared page pointer and the caption without freeing what the pointer pointed
  // at.
  b.Reset();
  EXPECT_EQ(b.fileTable.pages[0], nullptr);
  EXPECT_TRUE(b.caption.IsEmpty());
}

}  // namespace
