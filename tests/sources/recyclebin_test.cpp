/*
 * Tests the recycle-bin rebuild: turning index entries into former paths, the size limits on
 * reading them, and how folder linking places recycled items under their former paths, both inside
 * the renamed bin and under the root. Each fixture test loads the configuration, clears
 * FakeContents and installs FakeReader, so index-entry reads come from that map by file index;
 * TearDown removes the reader again. MakeBin, AddInfo and Walk build small tables and look up
 * paths in them. The image test swaps in FatImageReader, which reads the entries' real extents
 * from a FAT32 image.
 */
#include "sources/recyclebin.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/fatchain.h"
#include "sources/filetable.h"
#include "storetestutil.h"
#include "support/tools.h"

using namespace storetest;

namespace {

// Index-entry contents by file index, served in place of the device reads.
std::map<DWORD, std::string> FakeContents;

// Copies at most size bytes of the content registered for the file's index; an index with no
// content reads as 0 bytes, as a failed read would.
DWORD FakeReader(const PartInfo&, const FileInfo& file, BYTE* buffer, DWORD size) {
  auto it = FakeContents.find(file.index);
  if (it == FakeContents.end()) return 0;
  const DWORD n = std::min<DWORD>(size, DWORD(it->second.size()));
  std::copy(it->second.begin(), it->second.begin() + n, buffer);
  return n;
}

// Writes each UTF-16 unit low byte first, so u"C:" becomes 'C',0,':',0; no terminator is added.
std::string Utf16Le(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

// The two layouts Windows writes: version 1 with a fixed 520-byte path, version 2 with a
// character count and a variable path.
std::string InfoV1(const std::u16string& path) {
  // A 24-byte zero header with the version in byte 0, then the path padded with zeros to 520
  // bytes, 544 bytes in all.
  std::string out(24, '\0');
  out[0] = 1;
  std::string p = Utf16Le(path);
  p.resize(520, '\0');
  return out + p;
}
std::string InfoV2(const std::u16string& path) {
  std::string out(28, '\0');
  out[0] = 2;
  // Byte 24 takes the character count plus one for the terminator, whose two zero bytes follow the
  // path.
  out[24] = char(path.size() + 1);
  return out + Utf16Le(path) + std::string(2, '\0');
}

class RecycleTest : public ::testing::Test {
 protected:
  // The reader hook is shared by the whole process, so every test reinstalls FakeReader on an
  // empty map, and TearDown clears the hook so later tests don't read through it.
  void SetUp() override {
    LoadConfig();
    FakeContents.clear();
    SetRecycleFileReader(FakeReader);
  }
  void TearDown() override { SetRecycleFileReader(nullptr); }

  // Root, lost folder, "$RECYCLE.BIN" (10) with a user folder (11).
  static void MakeBin(PartInfo& p, DWORD fsCode = FS_NTFS, const char16_t* binName = u"$RECYCLE.BIN") {
    p.fsCode = fsCode;
    p.AddStandardFolders();
    Add(p, 10, 5, KIND_FOLDER, binName);
    Add(p, 11, 10, KIND_FOLDER, u"S-1-5-21-1");
  }
  static DWORD AddInfo(PartInfo& p, DWORD index, DWORD parent, const char16_t* name,
                       const std::string& content) {
    // The recorded size equals the content length, so the reader's size limits see the real
    // length.
    Add(p, index, parent, KIND_FILE, name, content.size());
    FakeContents[index] = content;
    return index;
  }
  // Returns 0 as soon as a name has no child. Matching is exact, and with duplicate names the last
  // matching child wins because next is overwritten.
  static DWORD Walk(const PartInfo& p, DWORD folder, std::initializer_list<const char16_t*> names) {
    for (const char16_t* n : names) {
      DWORD next = 0;
      for (DWORD c : ChildrenOf(p, folder))
        if (NameOf(p, c) == n) next = c;
      if (!next) return 0;
      folder = next;
    }
    return folder;
  }
};

TEST(RecycleInfo, FormerPathFromIndexEntry) {
  // A former path starts at the backslash after the last ":\"; the cases cover empty, 1-, 2- and
  // 4-byte entries, a ":\" with nothing after it, 260 characters after the drive (accepted), 261
  // (refused) and a trailing backslash (refused).
  struct Case {
    std::string content;
    bool ok;
    std::u16string path;
  } cases[] = {
      {InfoV1(u"C:\\Users\\Ann\\Desktop\\notes.txt"), true, u"\\Users\\Ann\\Desktop\\notes.txt"},
      {InfoV2(u"D:\\Photos\\2019\\beach.jpg"), true, u"\\Photos\\2019\\beach.jpg"},
      {InfoV2(u"no drive here.txt"), false, u""},
      {InfoV2(u"C:\\a\\x:\\b\\c.txt"), true, u"\\b\\c.txt"},  // the last ":\" counts
      {std::string(), false, u""},
      {std::string(1, 'C'), false, u""},
      {std::string(2, 'C'), false, u""},
      {Utf16Le(u":\\"), false, u""},
      {Utf16Le(u":\\x") + std::string(2, '\0'), true, u"\\x"},
      {InfoV2(u"C:\\" + std::u16string(260, u'n')), true, u"\\" + std::u16string(260, u'n')},
      {InfoV2(u"C:\\" + std::u16string(261, u'n')), false, u""},
      {InfoV2(u"C:\\dir\\"), false, u""},
  };
  for (const Case& c : cases) {
    CString path;
    // An exact-size heap copy, so ASan sees any access past the entry.
    std::vector<BYTE> bytes(c.content.begin(), c.content.end());
    // An empty entry passes a null pointer with size 0.
    BYTE* data = bytes.empty() ? nullptr : bytes.data();
    EXPECT_EQ(ParseRecycleInfo(data, DWORD(bytes.size()), path), c.ok) << c.content.size();
    if (c.ok) {
      EXPECT_EQ(path.Str(), c.path);
    }
  }
}

// Sizes 0 and 10241 are refused, while the real entry and one padded to exactly 10240 bytes are
// read, so 10240 is an inclusive upper bound. Each size gets a fresh index from 20 upward, so map
// entries never collide.
TEST_F(RecycleTest, IndexEntrySizeLimits) {
  OwnedPart p;
  p.AddStandardFolders();
  const std::string good = InfoV2(u"C:\\a.txt");
  const std::pair<size_t, bool> sizes[] = {{0, false}, {good.size(), true}, {10240, true}, {10241, false}};
  DWORD index = 20;
  for (auto [size, ok] : sizes) {
    std::string content = good;
    content.resize(size, '\0');
    AddInfo(p, index, 5, u"$Ix", content);
    CString path;
    EXPECT_EQ(ReadRecycleInfo(p, index, path), ok) << size;
    ++index;
  }
}

TEST_F(RecycleTest, ItemsComeBackUnderTheirFormerPaths) {
  OwnedPart p;
  MakeBin(p);
  Add(p, 20, 5, KIND_FOLDER, u"Users");  // reused on an exact name match
  Add(p, 12, 11, KIND_DELETED_FILE, u"$RABC.txt", 3);
  AddInfo(p, 13, 11, u"$IABC.txt", InfoV2(u"C:\\Users\\Ann\\Desktop\\notes.txt"));
  Add(p, 14, 11, KIND_FOLDER, u"$RDIR");
  Add(p, 15, 14, KIND_FILE, u"inner.jpg", 9);
  AddInfo(p, 16, 11, u"$IDIR", InfoV1(u"C:\\Work"));
  Add(p, 17, 5, KIND_FOLDER, u"Work");  // an existing folder: the recycled content merges in
  Add(p, 18, 17, KIND_FILE, u"kept.doc");
  // TRUE runs the rebuild as part of folder linking.
  p.LinkFolders(TRUE);

  // The bin takes the "RecycleBin" text loaded by LoadConfig and becomes a deleted folder.
  EXPECT_EQ(NameOf(p, 10), u"Recycle Bin");
  EXPECT_EQ(p.GetFile(10)->Kind(), KIND_DELETED_FOLDER);
  const DWORD inBin = Walk(p, 10, {u"Users", u"Ann", u"Desktop", u"notes.txt"});
  const DWORD atRoot = Walk(p, 5, {u"Users", u"Ann", u"Desktop", u"notes.txt"});
  ASSERT_TRUE(inBin && atRoot);
  // The copy at the root keeps the data entry's size of 3 and its deleted kind.
  EXPECT_EQ(p.GetFile(atRoot)->size, 3u);
  EXPECT_EQ(p.GetFile(atRoot)->Kind(), KIND_DELETED_FILE);
  // The existing Users (20) is reused rather than a second one being made.
  EXPECT_EQ(Walk(p, 5, {u"Users"}), 20u);
  EXPECT_EQ(p.GetFile(Walk(p, 5, {u"Users", u"Ann"}))->Kind(), KIND_DELETED_FOLDER);
  // The recycled $RDIR's child lands in the existing Work (17) beside kept.doc, and also under
  // Recycle Bin\Work.
  EXPECT_TRUE(Walk(p, 17, {u"inner.jpg"}));
  EXPECT_TRUE(Walk(p, 17, {u"kept.doc"}));
  EXPECT_TRUE(Walk(p, 10, {u"Work", u"inner.jpg"}));
  EXPECT_EQ(NameOf(p, 12), u"$RABC.txt");  // the data entry stays where it was

  // After the rename the bin no longer matches, so NextIndex stays where it was.
  const DWORD next = p.NextIndex();
  p.LinkFolders(TRUE);  // renamed: a second run adds nothing
  EXPECT_EQ(p.NextIndex(), next);
}

// Rebuilt only for "$RECYCLE.BIN" in any letter case on NTFS, FAT32 and rebuilt exFAT; FAT16 and
// names that differ by even one character are skipped.
TEST_F(RecycleTest, OnlyTheRightFolderOnTheRightFileSystem) {
  const struct {
    DWORD fsCode;
    const char16_t* name;
    bool rebuilt;
  } cases[] = {{FS_NTFS, u"$Recycle.Bin", true},          {FS_FAT32, u"$RECYCLE.BIN", true},
               {FS_EXFAT_REBUILT, u"$recycle.bin", true}, {FS_FAT16, u"$RECYCLE.BIN", false},
               {FS_NTFS, u"$RECYCLE.BIN2", false},        {FS_NTFS, u"RECYCLE.BIN", false}};
  for (const auto& c : cases) {
    OwnedPart p;
    MakeBin(p, c.fsCode, c.name);
    Add(p, 12, 11, KIND_DELETED_FILE, u"$RX.txt");
    AddInfo(p, 13, 11, u"$IX.txt", InfoV2(u"C:\\x.txt"));
    p.LinkFolders(TRUE);
    EXPECT_EQ(Walk(p, 5, {u"x.txt"}) != 0, c.rebuilt) << CString(c.name).ToUtf8() << " " << c.fsCode;
  }
}

TEST_F(RecycleTest, FileAtTargetIsNotOverwritten) {
  OwnedPart p;
  MakeBin(p);
  Add(p, 12, 11, KIND_FOLDER, u"$RD");
  Add(p, 13, 12, KIND_FILE, u"in.txt");
  AddInfo(p, 14, 11, u"$ID", InfoV2(u"C:\\report"));
  // The plain file "report" stays, and the recycled folder is added beside it under the same name.
  Add(p, 15, 5, KIND_FILE, u"report");
  p.LinkFolders(TRUE);
  DWORD folders = 0;
  for (DWORD c : ChildrenOf(p, 5))
    if (NameOf(p, c) == u"report") ++folders;
  EXPECT_EQ(folders, 2u);  // the file, and the copy placed beside it under the same name
  EXPECT_TRUE(Walk(p, 10, {u"report", u"in.txt"}));
}

TEST_F(RecycleTest, HostilePathsStayInsideTheTree) {
  OwnedPart p;
  MakeBin(p);
  // A folder whose former path leads into itself, and a path of dot parts.
  Add(p, 12, 11, KIND_FOLDER, u"$Rabc");
  Add(p, 13, 12, KIND_FOLDER, u"sub");
  Add(p, 14, 13, KIND_FILE, u"deep.txt");
  // This former path points into the bin's own $Rabc, so a naive rebuild would place a folder
  // inside itself.
  AddInfo(p, 15, 11, u"$Iabc", InfoV2(u"C:\\$RECYCLE.BIN\\S-1-5-21-1\\$Rabc\\sub\\x"));
  Add(p, 16, 11, KIND_FILE, u"$Rdots");
  // "." and ".." parts are dropped rather than resolved, so this entry lands in up\evil.txt at the
  // root.
  AddInfo(p, 17, 11, u"$Idots", InfoV2(u"C:\\..\\.\\up\\..\\evil.txt"));
  Add(p, 18, 11, KIND_FILE, u"$Rdd");
  AddInfo(p, 19, 11, u"$Idd", InfoV2(u"C:\\dir\\.."));
  p.LinkFolders(TRUE);
  EXPECT_TRUE(Walk(p, 5, {u"up", u"evil.txt"}));
  // Every record except the root must have no dot name and no '/', and must reach a top folder,
  // which rules out cycles.
  for (DWORD i = 1; i < p.NextIndex(); ++i) {
    const FileInfo* r = p.GetFile(i);
    if (!r) continue;
    const std::u16string name(r->name);
    if (i != 5) {
      EXPECT_NE(name, u".");
      EXPECT_NE(name, u"..");
    }
    EXPECT_EQ(name.find(u'/'), std::u16string::npos);
    DWORD top;
    if (i != 5) {
      EXPECT_TRUE(p.FindTopFolder(r, &top)) << i;
    }
  }
  // The number of records the rebuild adds has to stay bounded.
  EXPECT_LT(p.NextIndex(), 200u);
}

TEST_F(RecycleTest, RecycledFoldersMergeIntoTheirEmptyFormerPlace) {
  OwnedPart p;
  p.fsCode = FS_EXFAT;
  p.AddStandardFolders();
  Add(p, 10, 5, KIND_FOLDER, u"$RECYCLE.BIN");
  // Trailing arguments are size, created, modified and first LBA, so $R1 starts at LBA 700.
  Add(p, 11, 10, KIND_FOLDER, u"$R1", 0, 0, 0, 700);
  Add(p, 12, 11, KIND_FILE, u"a.txt");
  Add(p, 13, 5, KIND_FOLDER, u"older", 0, 1, 0, 700);
  Add(p, 14, 5, KIND_FOLDER, u"newer", 0, 9, 0, 700);
  Add(p, 15, 5, KIND_FOLDER, u"unknown", 0, 99, 0, 0);
  // Plain exFAT is not rebuilt during linking; the merge runs on its own afterwards.
  p.LinkFolders(FALSE);
  MergeRecycledFolders(p);
  // Of the empty folders sharing LBA 700, the one created later (9 against 1) receives a.txt;
  // "unknown" has a different LBA and stays empty despite its later time.
  EXPECT_TRUE(Walk(p, 14, {u"a.txt"}));
  EXPECT_TRUE(ChildrenOf(p, 13).empty());
  EXPECT_TRUE(ChildrenOf(p, 15).empty());
}

// A FAT32 volume made by mkfs.fat and mtools, listed by the FAT parser, whose folder linking
// runs the rebuild; index entries are read through the files' extents on the image.
class RecycleImageTest : public RecycleTest {};

// Reads whole extents in 512-byte sectors until at least size bytes are gathered, then copies at
// most size; failed extents or a device that won't open read as 0 bytes.
DWORD FatImageReader(const PartInfo& partition, const FileInfo& file, BYTE* buffer, DWORD size) {
  RunExtentList runs;
  if (!GetFatFileExtents(const_cast<PartInfo&>(partition), file, runs)) return 0;
  DeviceHandle device;
  if (!OpenDevice(partition, device)) return 0;
  std::vector<BYTE> data;
  for (const RunExtent& run : runs) {
    if (data.size() >= size) break;
    std::vector<BYTE> chunk(size_t(run.sectorCount) * 512);
    ReadSectors(device, chunk.data(), run.firstSector, DWORD(run.sectorCount));
    data.insert(data.end(), chunk.begin(), chunk.end());
  }
  CloseDevice(device);
  const DWORD n = std::min<DWORD>(size, DWORD(data.size()));
  std::copy_n(data.begin(), n, buffer);
  return n;
}

TEST_F(RecycleImageTest, Fat32VolumeWithRecycledItems) {
  if (!testsupport::HaveTool("mkfs.fat") || !testsupport::HaveTool("mcopy"))
    GTEST_SKIP() << "mkfs.fat or mtools not installed";
  cfgtest::TempDir dir;
  const std::string img = dir / "bin.img";
  const std::string info1 = InfoV2(u"C:\\Users\\Ann\\Documents\\plan.txt");
  const std::string info2 = InfoV1(u"C:\\Users\\Ann\\Pictures\\Trip");
  cfgtest::WriteAll(dir / "data.txt", "recycled data\n");
  cfgtest::WriteAll(dir / "photo.jpg", "jpegish");
  cfgtest::WriteAll(dir / "i1", info1);
  cfgtest::WriteAll(dir / "i2", info2);
  const std::string bin = "$RECYCLE.BIN/S-1-5-21-1-2-3-1001";
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40000K", "-F 32"));
  ASSERT_TRUE(testsupport::FatMkdir(img, {"$RECYCLE.BIN", bin, bin + "/$RTRIP"}));
  ASSERT_TRUE(testsupport::FatCopy(img, {dir / "data.txt"}, bin + "/$RABC123.txt"));
  ASSERT_TRUE(testsupport::FatCopy(img, {dir / "i1"}, bin + "/$IABC123.txt"));
  ASSERT_TRUE(testsupport::FatCopy(img, {dir / "photo.jpg"}, bin + "/$RTRIP/beach.jpg"));
  ASSERT_TRUE(testsupport::FatCopy(img, {dir / "i2"}, bin + "/$ITRIP"));

  OwnedPart p;
  p.devicePath = CString::FromUtf8(img);
  p.kind = PART_KIND_IMAGE;
  p.fsCode = FS_FAT32;
  // 80000 sectors of 512 bytes are the 40000K image made below.
  p.sectorCount = p.deviceSectors = 80000;
  std::ifstream(img, std::ios::binary).read(reinterpret_cast<char*>(p.bootSector), 512);
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  SetRecycleFileReader(FatImageReader);
  ResetParsedFatLbas();
  ScanState state{SCAN_RUNNING};
  // The FAT parse lists the image and, through folder linking, runs the rebuild using
  // FatImageReader.
  ASSERT_TRUE(ParseFat(&state, p));

  const DWORD bin0 = Walk(p, 5, {u"Recycle Bin"});
  ASSERT_TRUE(bin0);
  const DWORD plan = Walk(p, 5, {u"Users", u"Ann", u"Documents", u"plan.txt"});
  ASSERT_TRUE(plan);
  // 14 is the length of "recycled data\n".
  EXPECT_EQ(p.GetFile(plan)->size, 14u);
  EXPECT_EQ(p.GetFile(plan)->Kind(), KIND_DELETED_FILE);
  EXPECT_TRUE(Walk(p, bin0, {u"Users", u"Ann", u"Documents", u"plan.txt"}));
  const DWORD trip = Walk(p, 5, {u"Users", u"Ann", u"Pictures", u"Trip"});
  ASSERT_TRUE(trip);
  EXPECT_EQ(p.GetFile(trip)->Kind(), KIND_DELETED_FOLDER);
  EXPECT_TRUE(Walk(p, trip, {u"beach.jpg"}));
}

}  // namespace
