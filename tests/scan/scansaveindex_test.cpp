// The saved-scan index: entry layout, the validity test, adding, listing, finding, deleting,
// and data-file names from the index that never lead outside the ScanSave folder.
#include "scan/scansaveindex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "core/progress.h"
#include "core/scanshared.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "scansavetestutil.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

using namespace scansavetest;

// Encodes each UTF-16 code unit as two bytes, low byte first, with no terminator added, to build
// the bytes expected in a text field.
std::vector<BYTE> Utf16(const std::u16string& s) {
  std::vector<BYTE> b;
  for (char16_t c : s) {
    b.push_back(BYTE(c & 0xFF));
    b.push_back(BYTE(c >> 8));
  }
  return b;
}

// Device text "disk0" and path "/dev/sdb" are fixed so that every entry made here matches, apart
// from case, the source names used by the find and ask tests below.
ScanSaveEntry Entry(const std::u16string& caption, const std::u16string& time, const std::u16string& data,
                    DWORD mode = MODE_DEEP, DWORD video = 0) {
  ScanSaveEntry e;
  e.mode = mode;
  e.videoKind = video;
  std::copy(caption.begin(), caption.end(), e.caption);
  std::copy(time.begin(), time.end(), e.saveTime);
  std::copy(data.begin(), data.end(), e.dataFile);
  std::copy_n(u"disk0", 5, e.deviceText);
  std::copy_n(u"/dev/sdb", 8, e.devicePath);
  return e;
}

// The expected image puts mode in bytes 0–3, rangeStart little-endian at 8, rangeSectors at 16 and
// deviceSectors at 24, with zeros in 4–7 and 28–31. The text fields are two bytes per unit: 32 (10
// units), 52 (10), 72 (20), 112 (128), 368, 624 and 880 (128 each), 1140 and 1660 (260 each).
// sourceKind is at 1136 and videoKind at 2180.
TEST(ScanSaveEntryBytes, FieldsLieAtTheirOffsets) {
  ScanSaveEntry e;
  e.mode = 9;
  e.rangeStart = 0x0102030405060708ULL;
  e.rangeSectors = 0x4000;
  e.deviceSectors = 0x11223344;
  std::copy_n(u"98%", 3, e.readSuccess);
  std::copy_n(u"40%", 3, e.scanned);
  std::copy_n(u"2024-05-06 07:08:09", 19, e.saveTime);
  std::copy_n(u"Cap", 3, e.caption);
  std::copy_n(u"Dev", 3, e.deviceText);
  std::copy_n(u"/mnt", 4, e.volumePath);
  std::copy_n(u"/dev/sdb", 8, e.devicePath);
  e.sourceKind = 8;
  std::copy_n(u"/img", 4, e.localPath);
  std::copy_n(u"/x/Save_1.dat", 13, e.dataFile);
  e.videoKind = 3;

  // Every byte not set below must come out as zero, including the unused tail of each text field.
  std::vector<BYTE> want(SCAN_SAVE_ENTRY_BYTES, 0);
  const std::vector<BYTE> head = {9, 0,    0, 0, 0, 0, 0, 0, 8,    7,    6,    5,    4, 3, 2, 1,
                                  0, 0x40, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0};
  std::copy(head.begin(), head.end(), want.begin());
  const struct {
    size_t offset;
    std::u16string text;
  } texts[] = {{32, u"98%"},       {52, u"40%"},    {72, u"2024-05-06 07:08:09"},
               {112, u"Cap"},      {368, u"Dev"},   {624, u"/mnt"},
               {880, u"/dev/sdb"}, {1140, u"/img"}, {1660, u"/x/Save_1.dat"}};
  for (const auto& t : texts) {
    const auto b = Utf16(t.text);
    std::copy(b.begin(), b.end(), want.begin() + std::ptrdiff_t(t.offset));
  }
  want[1136] = 8;
  want[2180] = 3;

  // Starting from 0xEE means any byte that ScanSaveEntryToBytes leaves unwritten would show up as
  // a difference from want's zeros.
  std::vector<BYTE> got(SCAN_SAVE_ENTRY_BYTES, 0xEE);
  ScanSaveEntryToBytes(e, got.data());
  EXPECT_EQ(got, want);

  // Reading the bytes back and writing them again must give the same image, so FromBytes and
  // ToBytes agree field by field.
  std::vector<BYTE> again(SCAN_SAVE_ENTRY_BYTES);
  ScanSaveEntryToBytes(ScanSaveEntryFromBytes(got.data()), again.data());
  EXPECT_EQ(again, want);
}

// With no zero unit anywhere, each text stops one unit short of its field. The 128-unit caption
// gives 127, the 260-unit data file 259 and the 10-unit read rate 9.
TEST(ScanSaveEntryBytes, ATextFillingItsFieldEndsInside) {
  std::vector<BYTE> bytes(SCAN_SAVE_ENTRY_BYTES, 0x41);  // 'A' everywhere, no terminator
  const ScanSaveEntry e = ScanSaveEntryFromBytes(bytes.data());
  EXPECT_EQ(ScanSaveText(e.caption).GetLength(), 127);
  EXPECT_EQ(ScanSaveText(e.dataFile).GetLength(), 259);
  EXPECT_EQ(ScanSaveText(e.readSuccess).GetLength(), 9);
}

class ScanSaveIndex : public ScanSaveFolder {
 protected:
  void TearDown() override { ScanSaveFolder::TearDown(); }
  // A data file in the folder, named as the save job names them.
  CString DataFile(const std::string& name) {
    // The fixture does not make the ScanSave folder, so a data file needs it created first.
    fs::create_directories(dir);
    WriteAll(dir / name, {'Q', 'X', 'D', '4'});
    // Returns the absolute path, which is the form the save job stores in an entry's dataFile.
    return CString::FromUtf8((dir / name).string());
  }
  fs::path Index() const { return dir / "ScanSave.idx"; }
};

// A file is valid only when it starts with the eight bytes "KTIDX01" plus a zero and the rest is a
// whole number of entries. So 8 + 2 × SCAN_SAVE_ENTRY_BYTES passes, while one byte more fails.
TEST_F(ScanSaveIndex, ValidityByLengthAndMagic) {
  fs::create_directories(dir);
  const std::vector<BYTE> magic = {'K', 'T', 'I', 'D', 'X', '0', '1', 0};
  auto with = [&](std::vector<BYTE> head, size_t extra) {
    head.resize(head.size() + extra, 0);
    return head;
  };
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    bool valid;
  } cases[] = {
      {"magic only", magic, true},
      {"two entries", with(magic, 2 * SCAN_SAVE_ENTRY_BYTES), true},
      {"one byte over", with(magic, SCAN_SAVE_ENTRY_BYTES + 1), false},
      {"short", {'K', 'T', 'I', 'D', 'X', '0', '1'}, false},
      {"empty", {}, false},
      {"magic not ended", {'K', 'T', 'I', 'D', 'X', '0', '1', '2'}, false},
      {"other magic", {'K', 'T', 'I', 'D', 'X', '0', '2', 0}, false},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same index file, so no earlier case can affect this one.
    WriteAll(Index(), c.bytes);
    EXPECT_EQ(CheckScanSaveIndex(CString::FromUtf8(Index().string())), c.valid) << c.what;
    std::vector<ScanSaveEntry> entries;
    // ReadScanSaveIndex reads the folder set by the fixture and must agree with the check on every
    // case.
    EXPECT_EQ(ReadScanSaveIndex(entries), c.valid) << c.what;
  }
  EXPECT_FALSE(CheckScanSaveIndex(CString::FromUtf8(dir.string())));  // a folder is no index
}

TEST_F(ScanSaveIndex, AddMakesTheFolderAppendsAndReplacesAnInvalidIndex) {
  // The folder is absent at the start, so the first add has to create it.
  ASSERT_FALSE(fs::exists(dir));
  ASSERT_TRUE(AddScanSaveEntry(Entry(u"one", u"2024-01-01 00:00:01", u"/a/Save_1.dat")));
  ASSERT_TRUE(AddScanSaveEntry(Entry(u"two", u"2024-01-01 00:00:02", u"/a/Save_2.dat")));
  // The file is the 8-byte magic followed by the two entries, in the order they were added.
  EXPECT_EQ(fs::file_size(Index()), 8 + 2 * SCAN_SAVE_ENTRY_BYTES);
  std::vector<ScanSaveEntry> entries;
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(ScanSaveText(entries[1].caption), CString(u"two"));
  // The add writes through a temporary file, and no trace of it may remain in the folder
  // afterwards.
  EXPECT_EQ(Files(), std::vector<std::string>{"ScanSave.idx"});  // no temporary file left

  // One extra byte leaves the length off a whole entry, which makes the index invalid.
  std::vector<BYTE> broken = ReadAll(Index());
  broken.push_back(0);
  WriteAll(Index(), broken);
  // Adding to an invalid index starts a new one, so only this entry is left.
  ASSERT_TRUE(AddScanSaveEntry(Entry(u"three", u"2024-01-01 00:00:03", u"/a/Save_3.dat")));
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(ScanSaveText(entries[0].caption), CString(u"three"));
}

TEST_F(ScanSaveIndex, AFailedRewriteKeepsTheOldIndex) {
  ASSERT_TRUE(AddScanSaveEntry(Entry(u"one", u"2024-01-01 00:00:01", u"/a/Save_1.dat")));
  // The index is kept byte for byte so the failed add can be shown to leave it untouched.
  const auto before = ReadAll(Index());
  // No temporary file can be made in a read-only folder (root passes permissions, so the
  // second half replaces the index by a folder, which no rename can overwrite).
  fs::permissions(dir, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  // Root ignores the write bits, so this half runs only when the folder is really unwritable.
  if (access(dir.c_str(), W_OK) != 0) {
    EXPECT_FALSE(AddScanSaveEntry(Entry(u"two", u"2024-01-01 00:00:02", u"/a/Save_2.dat")));
    EXPECT_EQ(ReadAll(Index()), before);
  }
  // Write access comes back so a temporary file can be made. The failure then has to come from the
  // rename onto a non-empty folder.
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  fs::remove(Index());
  fs::create_directories(Index() / "inside");
  EXPECT_FALSE(AddScanSaveEntry(Entry(u"two", u"2024-01-01 00:00:02", u"/a/Save_2.dat")));
  // The folder is left in place, and the temporary file made for the rewrite has been removed.
  EXPECT_TRUE(fs::is_directory(Index()));
  EXPECT_EQ(Files(), std::vector<std::string>{"ScanSave.idx"});
}

// Only the stored name after the last '/' or '\\' counts, and it is joined to the folder. It must
// begin with "Save_", and SAVE_1.DAT shows that case is ignored. A final "..", a name without the
// prefix, or an empty field is refused.
TEST_F(ScanSaveIndex, DataFilesResolveInsideTheFolderOnly) {
  const struct {
    std::u16string stored;
    const char* resolved;  // null: refused
  } cases[] = {
      {u"/old/place/ScanSave/Save_20240101_000000.dat", "Save_20240101_000000.dat"},
      {u"C:\\Program\\ScanSave\\SAVE_1.DAT", "SAVE_1.DAT"},
      {u"../../../etc/Save_x.dat", "Save_x.dat"},
      {u"/etc/passwd", nullptr},
      {u"/tmp/Save_x.dat/..", nullptr},
      {u"/tmp/evil.dat", nullptr},
      {u"Save_.dat", "Save_.dat"},
      {u"Save.dat", nullptr},
      {u"", nullptr},
  };
  for (const auto& c : cases) {
    ScanSaveEntry e;
    std::copy(c.stored.begin(), c.stored.end(), e.dataFile);
    CString path;
    EXPECT_EQ(ScanSaveDataPath(e, path), c.resolved != nullptr) << CString(c.stored).ToUtf8();
    if (c.resolved) {
      EXPECT_EQ(path.ToUtf8(), (dir / c.resolved).string());
    }
  }
}

// Save_2.dat does not exist and Save_4.dat is a folder, so only the entries for Save_1 and Save_3
// are listed. Stored paths elsewhere still resolve by name.
TEST_F(ScanSaveIndex, ListKeepsEntriesWithADataFileAndSortsNewestFirst) {
  DataFile("Save_1.dat");
  DataFile("Save_3.dat");
  fs::create_directories(dir / "Save_4.dat");  // a folder is no data file
  std::vector<ScanSaveEntry> written = {
      Entry(u"old", u"2023-12-31 23:59:59", u"/elsewhere/Save_1.dat"),
      Entry(u"gone", u"2024-06-01 00:00:00", u"/elsewhere/Save_2.dat"),
      Entry(u"new", u"2024-02-01 10:00:00", u"Save_3.dat"),
      Entry(u"dir", u"2024-02-01 10:00:00", u"Save_4.dat"),
  };
  ASSERT_TRUE(WriteScanSaveIndex(written));
  std::vector<ScanSaveEntry> list;
  ASSERT_TRUE(GetScanSaveList(list));
  ASSERT_EQ(list.size(), 2u);
  // The list keeps index order, so "old" stays first until the list is sorted.
  EXPECT_EQ(ScanSaveText(list[0].caption), CString(u"old"));
  SortScanSaveEntries(list);
  // After sorting, the newest save time comes first: 2024-02-01 sorts before 2023-12-31.
  EXPECT_EQ(ScanSaveText(list[0].caption), CString(u"new"));
  EXPECT_EQ(ScanSaveText(list[1].caption), CString(u"old"));

  // With no index the call fails and leaves the list empty, not keeping the earlier result.
  fs::remove(Index());
  EXPECT_FALSE(GetScanSaveList(list));
  EXPECT_TRUE(list.empty());
}

// Caption, disk name and device path match regardless of case (CAP against cap, /DEV/SDB against
// /dev/sdb). The mode must be equal, and the video kind is compared only in MODE_VIDEO.
TEST_F(ScanSaveIndex, FindsTheSourceByTextsModeAndVideoKind) {
  PartInfo source;
  source.caption = u"CAP";
  source.diskName = u"DISK0";
  source.devicePath = u"/DEV/SDB";
  const std::vector<ScanSaveEntry> entries = {
      Entry(u"cap", u"t", u"Save_1.dat", MODE_DELETED),
      Entry(u"cap", u"t", u"Save_2.dat", MODE_VIDEO, VIDEOSCAN_MP4),
      Entry(u"cap", u"t", u"Save_3.dat", MODE_VIDEO, VIDEOSCAN_MOV),
      Entry(u"other", u"t", u"Save_4.dat", MODE_DEEP),
      Entry(u"cap", u"t", u"Save_5.dat", MODE_DEEP, VIDEOSCAN_MOV),
  };
  const struct {
    int mode, video;
    int found;  // -1: none
  } cases[] = {
      {MODE_DELETED, VIDEOSCAN_NONE, 0},    {MODE_VIDEO, VIDEOSCAN_MOV, 2}, {MODE_VIDEO, VIDEOSCAN_MTS, -1},
      {MODE_DEEP, VIDEOSCAN_NONE, 4},  // outside video mode the kind is not compared
      {MODE_LOST_PART, VIDEOSCAN_NONE, -1},
  };
  for (const auto& c : cases) {
    // Set to 99 so that an index the call failed to write would show.
    size_t i = 99;
    EXPECT_EQ(FindScanSaveForSource(entries, source, c.mode, c.video, &i), c.found >= 0)
        << c.mode << "/" << c.video;
    if (c.found >= 0) {
      EXPECT_EQ(i, size_t(c.found));
    }
  }
  // A caption longer than the field is compared as the field keeps it.
  source.caption = CString(std::u16string(300, u'x'));
  ScanSaveEntry longer = Entry(u"", u"t", u"Save_6.dat", MODE_DEEP);
  std::fill_n(longer.caption, 127, u'X');
  EXPECT_TRUE(FindScanSaveForSource({longer}, source, MODE_DEEP, VIDEOSCAN_NONE, nullptr));
}

// A medium that came back under another /dev name, with another mount point as its caption, is
// still found by its serial; another medium with the old names is not. Entries of older files
// (no key) and media without a serial are still found by their names.
TEST_F(ScanSaveIndex, SourcesAreRecognisedByTheirMediumNotTheirNames) {
  // Each device is 1 MiB, which is 2048 sectors of 512 bytes. The third has an empty serial.
  auto stick = std::make_shared<MemoryDevice>(std::vector<uint8_t>(1 << 20, 0), "SERIAL-A");
  auto other = std::make_shared<MemoryDevice>(std::vector<uint8_t>(1 << 20, 0), "SERIAL-B");
  auto bare = std::make_shared<MemoryDevice>(std::vector<uint8_t>(1 << 20, 0), "");
  RegisterMemoryDevice("mem:sdb", stick);
  RegisterMemoryDevice("mem:sdc", other);
  RegisterMemoryDevice("mem:sdd", bare);
  // first gives a partition start, and the sector count shrinks to match so the partition still
  // ends at the end of the device.
  auto source = [](const char16_t* path, const char16_t* caption, UINT64 first = 0) {
    PartInfo s;
    s.devicePath = path;
    s.caption = caption;
    s.diskName = u"disk0";
    s.deviceSectors = 2048;
    s.firstSector = first;
    s.sectorCount = 2048 - first;
    return s;
  };
  ScanSaveEntry saved = Entry(u"/media/a", u"t", u"Save_1.dat");
  std::copy_n(u"mem:sdb", 8, saved.devicePath);
  saved.deviceSectors = 2048;
  // The key is taken while the stick is registered at mem:sdb, and it must be non-zero for the
  // medium-based cases to mean anything.
  saved.deviceKey = SourceIdentityKey(source(u"mem:sdb", u"/media/a"));
  ASSERT_NE(saved.deviceKey, 0u);
  // A zero key stands for an entry from an older index, which can only be matched by names.
  ScanSaveEntry legacy = saved;
  legacy.deviceKey = 0;
  // The stick moved from mem:sdb to mem:sdc's place: mem:sdc now holds it.
  RegisterMemoryDevice("mem:sdc", stick);
  RegisterMemoryDevice("mem:sdb", other);
  const struct {
    const char* name;
    const ScanSaveEntry* entry;
    PartInfo source;
    bool same;
  } cases[] = {
      {"same medium, new node and caption", &saved, source(u"mem:sdc", u"/media/a1"), true},
      {"other medium, old node and caption", &saved, source(u"mem:sdb", u"/media/a"), false},
      {"same medium, other partition", &saved, source(u"mem:sdc", u"/media/a", 63), false},
      {"older entry: by names", &legacy, source(u"mem:sdb", u"/media/a"), true},
      {"older entry: names differ", &legacy, source(u"mem:sdc", u"/media/a1"), false},
      {"no serial: by names", &saved, source(u"mem:sdd", u"/media/a"), false},
  };
  for (const auto& c : cases) {
    // The key is computed from each source as the devices are registered now. A moved medium
    // therefore keeps its key, and a different partition start on the same medium does not match.
    EXPECT_EQ(ScanSaveEntryIsSource(*c.entry, c.source, SourceIdentityKey(c.source)), c.same) << c.name;
  }
  // The key survives the index file.
  ASSERT_TRUE(WriteScanSaveIndex({saved}));
  std::vector<ScanSaveEntry> back;
  ASSERT_TRUE(ReadScanSaveIndex(back));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].deviceKey, saved.deviceKey);
  EXPECT_TRUE(
      FindScanSaveForSource(back, source(u"mem:sdc", u"/media/a1"), MODE_DEEP, VIDEOSCAN_NONE, nullptr));
  // Unregisters the memory devices so later tests do not see these nodes.
  for (const char* path : {"mem:sdb", "mem:sdc", "mem:sdd"}) RegisterMemoryDevice(path, nullptr);
}

TEST_F(ScanSaveIndex, AskUseSaveDataOffersTheNewestScanOfTheSource) {
  const CString older = DataFile("Save_1.dat");
  const CString newer = DataFile("Save_2.dat");
  ASSERT_TRUE(WriteScanSaveIndex({Entry(u"cap", u"2024-01-01 00:00:00", older.GetString()),
                                  Entry(u"cap", u"2024-03-01 00:00:00", newer.GetString())}));
  PartInfo source;
  source.caption = u"cap";
  source.diskName = u"disk0";
  source.devicePath = u"/dev/sdb";
  CString path;
  // With the hook answering no, the call declines and asks exactly once.
  Answer = FALSE;
  EXPECT_FALSE(AskUseSaveData(source, MODE_DEEP, VIDEOSCAN_NONE, path));
  ASSERT_EQ(Asked.size(), 1u);
  Answer = TRUE;
  ASSERT_TRUE(AskUseSaveData(source, MODE_DEEP, VIDEOSCAN_NONE, path));
  // Of the two matching entries, the newer save time (2024-03-01) is offered.
  EXPECT_EQ(path, newer);

  // Started from a saved scan: no question, and the path is kept inside the folder.
  Asked.clear();
  // A source started from a saved scan is not asked about. Its path is reduced to the name and
  // resolved in the folder, so Save_1.dat gives the older file.
  source.savedScanPath = u"/somewhere/else/Save_1.dat";
  ASSERT_TRUE(AskUseSaveData(source, MODE_DEEP, VIDEOSCAN_NONE, path));
  EXPECT_EQ(path, older);
  // A name without the Save_ prefix still returns true, but with an empty path and still no
  // question asked.
  source.savedScanPath = u"/etc/shadow";
  ASSERT_TRUE(AskUseSaveData(source, MODE_DEEP, VIDEOSCAN_NONE, path));
  EXPECT_TRUE(path.IsEmpty());
  EXPECT_TRUE(Asked.empty());
}

TEST_F(ScanSaveIndex, DeleteRemovesTheEntryAndItsFileOrNothing) {
  const CString a = DataFile("Save_1.dat");
  DataFile("Save_3.dat");
  // A folder holding a subfolder cannot be unlinked, so deleting entry 2 ("stuck") fails.
  fs::create_directories(dir / "Save_4.dat" / "busy");  // cannot be unlinked
  // The file sits beside the folder, not in it, to show that a delete never reaches it.
  const fs::path outside = root / "Save_9.dat";
  WriteAll(outside, {1});
  ASSERT_TRUE(WriteScanSaveIndex({
      Entry(u"a", u"t", a.GetString()),
      Entry(u"missing", u"t", u"Save_2.dat"),
      Entry(u"stuck", u"t", u"Save_4.dat"),
      Entry(u"evil", u"t", u"/tmp/passwd"),
      Entry(u"outside", u"t", CString::FromUtf8(outside.string()).GetString()),
  }));
  // The read result is ignored, and an unreadable index gives an empty list.
  auto captions = [] {
    std::vector<ScanSaveEntry> e;
    ReadScanSaveIndex(e);
    std::vector<std::string> out;
    for (const auto& x : e) out.push_back(ScanSaveText(x.caption).ToUtf8());
    return out;
  };
  // Index 9 is past the five entries. Index 3's stored path has no Save_ name, and index 2's file
  // cannot be removed. Each of these fails and leaves all five entries.
  EXPECT_FALSE(DeleteScanSave(9));
  EXPECT_FALSE(DeleteScanSave(3));  // no saved-scan file name: nothing changes
  EXPECT_FALSE(DeleteScanSave(2));  // the file stays, so does its entry
  EXPECT_EQ(captions().size(), 5u);

  ASSERT_TRUE(DeleteScanSave(0));
  EXPECT_FALSE(fs::exists(dir / "Save_1.dat"));
  // After the first delete, index 0 is "missing", whose file never existed. The entry is still
  // removed.
  ASSERT_TRUE(DeleteScanSave(0));  // its data file was already gone
  // The entry names a file outside the folder: the one inside of that name is meant.
  ASSERT_TRUE(DeleteScanSave(2));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dir / "Save_3.dat"));
  EXPECT_EQ(captions(), (std::vector<std::string>{"stuck", "evil"}));
}

TEST_F(ScanSaveIndex, MakeEntryFromTheScanState) {
  PartInfo part;
  part.caption = u"Card (E: exFAT)";
  part.diskName = u"USB Card Reader";
  part.devicePath = u"/dev/sdc1";
  part.volumePath = u"/media/card";
  part.kind = PART_KIND_VOLUME;
  part.deviceSectors = 10 * SECTORS_PER_BLOCK;
  // Installs part as the current job's source in video mode. MakeScanSaveEntry reads this job and
  // its run.
  const std::shared_ptr<DeepScanJob> job = testsupport::UseJobSource(part, MODE_VIDEO);
  job->videoKind = VIDEOSCAN_MOV;
  ScanRun& run = job->run;
  run.rangeStart = 2 * SECTORS_PER_BLOCK;
  run.rangeEnd = 6 * SECTORS_PER_BLOCK;
  run.readCounts.blockReads = 50;
  run.readCounts.blockReadFails = 1;
  run.readCounts.unreadableSectors = SECTORS_PER_BLOCK;
  // Ten blocks, matching the device's ten blocks of sectors.
  run.blockMap.Allocate(10);
  run.blockMap.Set(2, BLOCK_HANDLED);
  run.blockMap.Set(3, BLOCK_QUEUED);
  run.blockMap.Set(5, BLOCK_HANDLED);
  // In the range [2, 6) blocks 2 and 5 are handled and 3 is only queued. That is 2 of 4 blocks,
  // which is the 50% expected below.
  run.blockMap.Set(6, BLOCK_HANDLED);  // the range end's own block is not counted

  ScanSaveEntry e;
  MakeScanSaveEntry(e, u"/x/Save_1.dat", u"2024-05-06 07:08:09");
  EXPECT_EQ(e.mode, DWORD(MODE_VIDEO));
  EXPECT_EQ(e.videoKind, DWORD(VIDEOSCAN_MOV));
  EXPECT_EQ(e.rangeStart, 2u * SECTORS_PER_BLOCK);
  // rangeSectors is rangeEnd − rangeStart, giving 4 blocks' worth.
  EXPECT_EQ(e.rangeSectors, 4u * SECTORS_PER_BLOCK);
  EXPECT_EQ(e.deviceSectors, 10u * SECTORS_PER_BLOCK);
  EXPECT_EQ(ScanSaveText(e.scanned), CString(u"50%"));
  // 50 block reads with one block's sectors unreadable leaves 49 of 50 blocks' sectors read, which
  // is 98%.
  EXPECT_EQ(ScanSaveText(e.readSuccess), CString(u"98%"));
  EXPECT_EQ(ScanSaveText(e.caption), part.caption);
  EXPECT_EQ(ScanSaveText(e.deviceText), part.diskName);
  EXPECT_EQ(ScanSaveText(e.volumePath), part.volumePath);
  EXPECT_EQ(e.sourceKind, DWORD(PART_KIND_VOLUME));
  EXPECT_EQ(ScanSaveText(e.saveTime), CString(u"2024-05-06 07:08:09"));

  // Counted in sectors: a failed block costs the sectors that stayed unreadable.
  const struct {
    uint32_t reads, fails;
    UINT64 unreadable;
    const char16_t* text;
  } rates[] = {{0, 0, 0, u"100%"},
               {3, 4, 4 * SECTORS_PER_BLOCK, u"0%"},
               {3, 3, 3 * SECTORS_PER_BLOCK, u"0%"},
               {3, 1, SECTORS_PER_BLOCK, u"66%"},
               {3, 1, 40, u"99%"}};
  for (const auto& r : rates) {
    run.readCounts.blockReads = r.reads;
    run.readCounts.blockReadFails = r.fails;
    run.readCounts.unreadableSectors = r.unreadable;
    MakeScanSaveEntry(e, u"Save_1.dat", u"t");
    EXPECT_EQ(ScanSaveText(e.readSuccess), CString(r.text));
  }
  // Once the scan has counted, the list gives the status panel's figure: a deleted-files scan
  // counts the blocks it is to read (3 here), not every block of its range (4).
  run.NoteCount(3 * SECTORS_PER_BLOCK, 1 * SECTORS_PER_BLOCK);
  MakeScanSaveEntry(e, u"Save_1.dat", u"t");
  EXPECT_EQ(ScanSaveText(e.scanned),
            FormatText(u"%d%%", ScanDonePercent(SECTORS_PER_BLOCK, 3 * SECTORS_PER_BLOCK)));
  EXPECT_EQ(ScanSaveText(e.scanned), CString(u"33%"));
  run.NoteCount(3 * SECTORS_PER_BLOCK, 3 * SECTORS_PER_BLOCK);
  MakeScanSaveEntry(e, u"Save_1.dat", u"t");
  EXPECT_EQ(ScanSaveText(e.scanned), CString(u"100%"));
  // An empty range with zero counts gives 0%. Freeing the block map afterwards gives 100%.
  run.NoteCount(0, 0);
  run.rangeEnd = run.rangeStart.load();
  MakeScanSaveEntry(e, u"Save_1.dat", u"t");
  EXPECT_EQ(ScanSaveText(e.scanned), CString(u"0%"));
  run.blockMap.Free();
  MakeScanSaveEntry(e, u"Save_1.dat", u"t");
  EXPECT_EQ(ScanSaveText(e.scanned), CString(u"100%"));
  // A whole disk has no caption: the list names it by its disk and device.
  part.kind = PART_KIND_DISK;
  part.caption.Empty();
  part.devicePath = u"/dev/sdc";
  testsupport::UseJobSource(part);
  MakeScanSaveEntry(e, u"Save_1.dat", u"t");
  EXPECT_EQ(ScanSaveText(e.caption), CString(u"USB Card Reader (sdc)"));
  // Resets the job source to an empty PartInfo so later tests do not inherit this one.
  testsupport::UseJobSource(PartInfo());
}

}  // namespace
