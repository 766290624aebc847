// End of a deep scan: record preparation, the found-files source, partitions from found
// structures, index-record files, the save offer, and a whole scan of a tool-made FAT32 image
// recovered back to the original files.
#include "scan/endscan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsearlier.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/runlist.h"
#include "platform/msgdlg.h"
#include "scan/blockanalysis.h"
#include "scan/foundpayloads.h"
#include "scan/foundsource.h"
#include "scan/parserscancalls.h"
#include "scan/recoverjob.h"
#include "scan/scanrange.h"
#include "scantestutil.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

SectorInfo Rec(DWORD kind, UINT64 start, UINT64 size = 0, BYTE state = VALID_NONE) {
  SectorInfo r;
  r.kind = BYTE(kind);
  r.start = start;
  r.size = size;
  r.state = state;
  return r;
}

PartInfo Source(UINT64 first, UINT64 count, DWORD fsCode = FS_NONE) {
  PartInfo p;
  p.firstSector = first;
  p.sectorCount = count;
  p.deviceSectors = first + count;
  p.fsCode = fsCode;
  return p;
}

class EndOfScan : public ::testing::Test {
 protected:
  void SetUp() override {
    storetest::LoadConfig();
    InitFileTypeTable();
    DeepScanParam p;
    for (BYTE& o : p.options) o = 1;
    SetStoredDeepScanParam(p);
    ResetNtfsScanLists();
    testsupport::CurrentRun().knownPartStarts.clear();
  }
  void TearDown() override {
    ForgetStoredDeepScanParam();
    ResetNtfsScanLists();
    RecoveryMode = MODE_DEEP;
  }
  static void SetOption(int option, BYTE on) {
    DeepScanParam p = GetStoredDeepScanParam();
    p.options[option] = on;
    SetStoredDeepScanParam(p);
  }
};

// While the scan runs a block's hits validated at once are listed: only those with a size, those
// inside a volume shown beside them too (the end lists them as well), and the windows learn of it
// by one note.
TEST_F(EndOfScan, BlockFilesListedWhileScanning) {
  FileStore& store = TheFileStore();
  store.Reset(nullptr, FALSE);
  store.TakeFoundFilesChanged();
  const SectorInfoVector block = {
      Rec(46, 100, 5000, VALID_OK),               // listed
      Rec(46, 200, 0, VALID_OK),                  // no size yet: the end of the scan sizes it
      Rec(46, 300, 4000, VALID_FAILED),           // not a file
      Rec(46, 400, 4000, VALID_GET_MORE),         // a later validation lists it
      Rec(46, 40000, 4000, VALID_OK),             // listed, whether or not a volume lists it
      Rec(KEY_FILE_RECORD, 600, 1024, VALID_OK),  // a structure, not a file
      Rec(46, 700, 6000, VALID_OK),               // listed
  };
  ShowBlockFiles(block);
  // Counted once each (the root's count matches what its folders hold).
  EXPECT_EQ(store.SourceRecord(FOUND_FILES_SOURCE)->fileTable.shownCount, 3u);
  EXPECT_EQ(store.ListedFileCount(), 3u);
  EXPECT_TRUE(store.TakeFoundFilesChanged());
  EXPECT_FALSE(store.TakeFoundFilesChanged()) << "one note, taken once";
  ShowBlockFiles({Rec(46, 300, 4000, VALID_FAILED)});
  EXPECT_FALSE(store.TakeFoundFilesChanged()) << "nothing listed, nothing noted";
  ShowCarvedFileWhileScanning(800, 3000, 46, nullptr);
  EXPECT_EQ(store.ListedFileCount(), 4u);
  EXPECT_TRUE(store.TakeFoundFilesChanged());
  store.Reset(nullptr, FALSE);
}

TEST_F(EndOfScan, UnsizedFilesMeasureToTheNextNonVideoRecord) {
  const PartInfo src = Source(0, 0x1000000);
  SectorInfoVector r = {Rec(46, 100),       Rec(44, 110),      Rec(54, 200),     Rec(VIDEO_MOOV, 300),
                        Rec(44, 500, 7000), Rec(61, 0x800000), Rec(73, 0xF00000)};
  SizeUnsizedRecords(ScanRun(), src, MODE_DEEP, r);
  EXPECT_EQ(r[0].size, 10u * 512);           // next hit 10 sectors later
  EXPECT_EQ(r[2].size, 300u * 512);          // the video atom is skipped: up to sector 500
  EXPECT_EQ(r[4].size, 7000u);               // sized by its validator
  EXPECT_EQ(r[5].size, UINT64(1800) << 20);  // an archive stops at the largest cap
  EXPECT_EQ(r[6].size, 0x100000u * 512);     // the last one runs to the source's end
  EXPECT_EQ(r[3].size, 0u);                  // video records are never sized here
  SectorInfoVector tail = {Rec(46, 0xFFF000), Rec(44, 0xFFF000)};
  SizeUnsizedRecords(ScanRun(), src, MODE_DEEP, tail);
  EXPECT_EQ(tail[0].size, 0u);  // the end is not after the start
  EXPECT_EQ(tail[1].size, 0x1000u * 512);
}

TEST_F(EndOfScan, AFileWithNothingAfterItStopsAtItsTypesCap) {
  const PartInfo src = Source(0, 0x1000000);  // 8 GiB of nothing after each hit
  const struct {
    DWORD type;
    UINT64 capMiB;
  } cases[] = {{162, 4}, {45, 32}, {46, 64}, {161, 16}, {40, 512}, {73, 1800}, {141, 1800}};
  for (const auto& c : cases) {
    SectorInfoVector r = {Rec(c.type, 16)};
    SizeUnsizedRecords(ScanRun(), src, MODE_DEEP, r);
    EXPECT_EQ(r[0].size, c.capMiB << 20) << "type " << c.type;
    EXPECT_EQ(CarveSizeCapBytes(c.type), c.capMiB << 20) << "type " << c.type;
  }
  EXPECT_EQ(CarveSizeCapBytes(KEY_FILE_RECORD), UINT64(CARVE_CAP_LARGEST_MIB) << 20);
}

TEST_F(EndOfScan, DeletedFilesScanOfNtfsStopsAtTheFirstAllocatedCluster) {
  const PartInfo src = Source(2048, 0x100000, FS_NTFS);
  ScanRun run;
  run.clusterSectors = 8;
  run.dataStart = 2048;
  run.rangeStart = 0;
  run.rangeEnd = 0x100000;
  run.clusterAllocMap.assign(64, 0);
  run.clusterAllocMap[1] = 0x08;  // cluster 11 is allocated
  // A file starting at cluster 8 of unknown size, the next hit far away: cut to clusters 8-10.
  SectorInfoVector r = {Rec(46, 2048 + 8 * 8), Rec(46, 2048 + 400 * 8)};
  SizeUnsizedRecords(run, src, MODE_DELETED, r);
  EXPECT_EQ(r[0].size, 3u * 8 * 512);
  // On FAT the walk does not stop early.
  SectorInfoVector fat = {Rec(46, 2048 + 8 * 8), Rec(46, 2048 + 400 * 8)};
  const PartInfo fatSrc = Source(2048, 0x100000, FS_FAT32);
  SizeUnsizedRecords(run, fatSrc, MODE_DELETED, fat);
  EXPECT_EQ(fat[0].size, 392u * 8 * 512);
}

TEST_F(EndOfScan, NestedValidFilesOfTheSameTypeAreDropped) {
  SectorInfoVector r = {Rec(46, 100, 100 * 512, VALID_OK), Rec(46, 120, 10 * 512, VALID_OK),
                        Rec(44, 130, 5 * 512, VALID_OK), Rec(46, 150, 100 * 512, VALID_OK),
                        Rec(46, 160, 512, VALID_NONE)};
  DropNestedCarvedFiles(r);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].start, 100u);
  EXPECT_EQ(r[1].kind, FT_PNG);  // another type stays
  EXPECT_EQ(r[2].start, 150u);   // runs past the first one's end
  EXPECT_EQ(r[3].start, 160u);   // not validated: stays
}

TEST_F(EndOfScan, RecordsOfSwitchedOffFileSystemsAndTypesAreDropped) {
  const SectorInfoVector all = {Rec(KEY_NTFS_DBR, 1),
                                Rec(KEY_FILE_RECORD, 2),
                                Rec(KEY_DIR_ENTRY, 3),
                                Rec(KEY_FAT16_DBR, 4),
                                Rec(KEY_FAT32_DBR, 5),
                                Rec(KEY_FAT32_FAT_TABLE, 6),
                                Rec(KEY_FAT_DIR, 7),
                                Rec(KEY_EXFAT_DBR, 8),
                                Rec(KEY_EXFAT_DIR_ENTRY, 9),
                                Rec(KEY_MBR, 10),
                                Rec(46, 11),
                                Rec(44, 12)};
  struct Case {
    int option;
    std::vector<UINT64> dropped;
  } cases[] = {{OPT_NTFS, {1, 2, 3}}, {OPT_FAT, {4, 5, 6, 7}}, {OPT_EXFAT, {8, 9}}, {-1, {}}};
  for (const Case& c : cases) {
    SetUp();
    if (c.option >= 0) SetOption(c.option, 0);
    SectorInfoVector r = all;
    FilterRecordsByOptions(GetStoredDeepScanParam(), r);
    std::vector<UINT64> gone;
    for (const SectorInfo& a : all)
      if (std::none_of(r.begin(), r.end(), [&](const SectorInfo& b) { return b.start == a.start; }))
        gone.push_back(a.start);
    EXPECT_EQ(gone, c.dropped) << "option " << c.option;
  }
  SetUp();
  FileTypeTable[FT_JPG].checkState = 0;  // jpg switched off on the file-type page
  SectorInfoVector r = all;
  FilterRecordsByOptions(GetStoredDeepScanParam(), r);
  EXPECT_EQ(r.size(), all.size() - 1);
  EXPECT_TRUE(std::none_of(r.begin(), r.end(), [](const SectorInfo& x) { return x.kind == FT_JPG; }));
}

TEST_F(EndOfScan, FoundFilesSourceFilesByTypeAndTidiesItsFolders) {
  SectorInfoVector r = {Rec(46, 0x1A2B, 5000, VALID_OK),  Rec(36, 0x2000, 9000, VALID_OK),
                        Rec(44, 0x3000, 0, VALID_FAILED), Rec(44, 0x3100, 0, VALID_GET_MORE),
                        Rec(74, 0x4000, 100, VALID_OK),   Rec(54, 0x5000, 700)};
  std::vector<PartInfo> out;
  MakeFindFileSource(u"/dev/x", r, out);
  ASSERT_EQ(out.size(), 1u);
  PartInfo& s = out[0];
  EXPECT_EQ(s.fsCode, FS_FOUNDFILES);
  EXPECT_EQ(s.devicePath, CString(u"/dev/x"));
  std::map<std::u16string, DWORD> parents;
  for (DWORD i = FIRST_FOUND_FILE_INDEX; i < s.NextIndex(); ++i)
    if (const FileInfo* f = s.GetFile(i)) parents[f->name] = f->parent;
  EXPECT_EQ(parents, (std::map<std::u16string, DWORD>{
                         {u"1a2b.jpg", 46}, {u"2000.doc", FT_WORD_GROUP}, {u"5000.mp3", 54}}));
  EXPECT_FALSE(s.GetFile(44));  // only failed or waiting png files: no folder
  ASSERT_TRUE(s.GetFile(46));
  EXPECT_EQ(s.GetFile(FT_JPG)->parent, FileTypeTable[FT_JPG].category);

  // A type folder left empty stops showing; its category becomes a deleted folder.
  PartInfo t;
  t.Reset();
  t.fsCode = FS_FOUNDFILES;
  t.AddStandardFolders();
  t.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
  t.AddTypeFolder(FT_PNG);
  const DWORD category = FileTypeTable[FT_PNG].category;
  ASSERT_TRUE(t.GetFile(44));
  TidyTypeFolders(t);
  EXPECT_FALSE(t.GetFile(44));
  ASSERT_TRUE(t.GetFile(category));
  EXPECT_EQ(t.GetFile(category)->Kind(), KIND_DELETED_FOLDER);
  t.FreeFiles();
  s.FreeFiles();
}

FileInfo IndxFile(const char16_t* name, DWORD parent, UINT64 size, BYTE type) {
  FileInfo f;
  f.name = storetest::Name(name);
  f.parent = parent;
  f.size = size;
  f.typeId = type;
  return f;
}

TEST_F(EndOfScan, IndexRecordFilesLendNamesAndLandInDirFolders) {
  SectorInfoVector r = {Rec(46, 0x100, 5000, VALID_OK), Rec(46, 0x200, 7000, VALID_OK)};
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(IndxFile(u"holiday.jpg", 37, 7000, 46));
    IndxFileList.push_back(IndxFile(u"other.jpg", 1024, 5000, 46));
    IndxFileList.push_back(IndxFile(u"nomatch.jpg", 1024, 1234, 46));
  }
  std::vector<PartInfo> out;
  MakeFindFileSource(u"/dev/x", r, out);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    ASSERT_EQ(IndxFileList.size(), 2u);  // the unmatched file is released
  }
  PlaceIndxFiles(u"/dev/x", out);
  ASSERT_EQ(out.size(), 2u);
  PartInfo& other = out[1];
  EXPECT_EQ(other.caption, CString(u"OtherFile"));
  EXPECT_EQ(other.fsCode, FS_NTFS);
  std::map<std::u16string, const FileInfo*> byName;
  for (DWORD i = 1; i < other.NextIndex(); ++i)
    if (const FileInfo* f = other.GetFile(i)) byName[f->name] = f;
  ASSERT_TRUE(byName.count(u"Dir00000037") && byName.count(u"Dir00001024"));
  EXPECT_EQ(byName[u"Dir00000037"]->parent, LOST_FOLDER_INDEX);
  EXPECT_EQ(byName[u"Dir00000037"]->Kind(), KIND_DELETED_FOLDER);
  const FileInfo* holiday = byName[u"holiday.jpg"];
  ASSERT_TRUE(holiday);
  EXPECT_EQ(holiday->parent, byName[u"Dir00000037"]->index);
  EXPECT_EQ(holiday->Kind(), KIND_DELETED_FILE);
  RunExtentList runs;
  ASSERT_TRUE(RunPairsToExtents(*holiday, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].firstSector, 0x200u);
  EXPECT_EQ(runs[0].sectorCount, (7000u + 511) / 512);  // sectors, never bytes
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    EXPECT_TRUE(IndxFileList.empty());
  }
  for (PartInfo& p : out) p.FreeFiles();
}

// Index-record files whose data the scan matched lie in one partition: they go to a volume of
// that partition (its earlier volume first), never to another partition's; past the live
// volume's records, to a source of their own. One whose data runs past its volume's end is
// listed by name only.
TEST_F(EndOfScan, IndexRecordFilesStayWithThePartitionTheirDataLiesIn) {
  auto ntfs = [](UINT64 first, const RunExtentList& mft) {
    PartInfo p;
    p.Reset();
    p.fsCode = FS_NTFS;
    p.devicePath = u"/dev/x";
    p.firstSector = first;
    p.sectorCount = 12288;
    p.AddStandardFolders();
    FileInfo holder;
    RunExtentsToRunPairs(holder, mft);
    p.mftRuns = holder.extra;
    p.mftRunCount = DWORD(mft.size());
    return p;
  };
  auto run = [](UINT64 first, UINT64 count) {
    RunExtent r;
    r.firstSector = first;
    r.sectorCount = count;
    return r;
  };
  // The first partition's earlier volume (its first records hidden) and the second's live one
  // of 64 records.
  std::vector<PartInfo> out = {ntfs(2048, {run(UINT64(RUN_SPARSE_DELTA), 128), run(2048 + 160, 64)}),
                               ntfs(14336, {run(14336 + 32, 128)})};
  ASSERT_TRUE(IsEarlierNtfsPart(out[0]));
  ASSERT_FALSE(IsEarlierNtfsPart(out[1]));
  auto entry = [](const char16_t* name, DWORD index, DWORD parent, UINT64 firstLba) {
    FileInfo f = IndxFile(name, parent, 7000, 46);
    f.index = index;
    f.firstLba = firstLba;
    return f;
  };
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(entry(u"first.jpg", 100, 70, 4000));
    IndxFileList.push_back(entry(u"cut.jpg", 101, 70, 2048 + 12288 - 4));
    IndxFileList.push_back(entry(u"second.jpg", 30, 70, 20000));
    IndxFileList.push_back(entry(u"past.jpg", 200, 71, 20000));
  }
  PlaceIndxFiles(u"/dev/x", out);
  ASSERT_EQ(out.size(), 3u);
  auto files = [](const PartInfo& p) {
    std::map<std::u16string, const FileInfo*> byName;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < p.NextIndex(); ++i)
      if (const FileInfo* f = p.GetFile(i); f && f->name && f->IsFile()) byName[f->name] = f;
    return byName;
  };
  const auto earlier = files(out[0]), live = files(out[1]), other = files(out[2]);
  EXPECT_EQ(earlier.size(), 2u);
  ASSERT_TRUE(earlier.count(u"first.jpg") && earlier.count(u"cut.jpg"));
  EXPECT_EQ(earlier.at(u"first.jpg")->firstLba, 4000u);
  EXPECT_TRUE(earlier.at(u"cut.jpg")->flags & FILE_NO_DATA);
  EXPECT_FALSE(earlier.at(u"cut.jpg")->flags & FILE_RUNPAIRS);
  EXPECT_EQ(live.size(), 1u);
  EXPECT_TRUE(live.count(u"second.jpg"));
  EXPECT_EQ(out[2].caption, CString(u"OtherFile"));
  EXPECT_EQ(other.size(), 1u);
  EXPECT_TRUE(other.count(u"past.jpg"));
  for (PartInfo& p : out) p.FreeFiles();
}

PartInfo PartWithEntries(DWORD files) {
  PartInfo p;
  p.Reset();
  p.fsCode = FS_FAT32;
  p.AddStandardFolders();
  for (DWORD k = 0; k < files; ++k) storetest::Add(p, 6 + k, ROOT_FOLDER_INDEX, KIND_FILE, u"f.txt", 10);
  p.LinkFolders(FALSE);
  return p;
}

TEST_F(EndOfScan, ThinPartitionsGoOnlyBeyondEightSources) {
  for (size_t n : {8u, 9u}) {
    std::vector<PartInfo> out;
    for (size_t k = 0; k + 1 < n; ++k) out.push_back(PartWithEntries(2));
    out.push_back(PartWithEntries(0));  // only its two standard folders
    DropThinPartitions(out);
    EXPECT_EQ(out.size(), 8u) << n;  // eight: nothing dropped; nine: the thin one goes
    if (n == 9) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const PartInfo& p) { return p.NextIndex() > 6; }));
    }
    for (PartInfo& p : out) p.FreeFiles();
  }
  // Small volumes of one file each (an extended partition of six, a camera card) are not thin.
  std::vector<PartInfo> small;
  for (int k = 0; k < 10; ++k) {
    small.push_back(PartWithEntries(1));
    // A parsed volume with nothing lost keeps its lost-files folder hidden.
    small.back().GetFile(LOST_FOLDER_INDEX, TRUE)->flags |= FILE_HIDDEN;
  }
  DropThinPartitions(small);
  EXPECT_EQ(small.size(), 10u);
  for (PartInfo& p : small) p.FreeFiles();
}

TEST_F(EndOfScan, FoundPartitionsKeptByRangeAndOption) {
  auto parts = [] {
    std::vector<PartInfo> v = {Source(0, 100, FS_FAT32), Source(63, 100, FS_NTFS),
                               Source(0x600000, 100, FS_EXFAT), Source(0x900000, 100, FS_FAT16)};
    return v;
  };
  auto firsts = [](const std::vector<PartInfo>& v) {
    std::vector<UINT64> f;
    for (const PartInfo& p : v) f.push_back(p.firstSector);
    return f;
  };
  std::vector<PartInfo> v = parts();
  FilterFoundPartitions(Source(2048, 0x700000), GetStoredDeepScanParam(),
                        v);  // starts below 2 GiB: earlier ones kept
  EXPECT_EQ(firsts(v), (std::vector<UINT64>{0, 63, 0x600000}));
  v = parts();
  FilterFoundPartitions(Source(0x500000, 0x500000), GetStoredDeepScanParam(), v);
  EXPECT_EQ(firsts(v), (std::vector<UINT64>{0x600000, 0x900000}));
  SetOption(OPT_FAT, 0);
  v = parts();
  FilterFoundPartitions(Source(0, 0x1000000), GetStoredDeepScanParam(), v);
  EXPECT_EQ(firsts(v), (std::vector<UINT64>{63, 0x600000}));
}

TEST_F(EndOfScan, ParsedStructuresAreMarkedAtTheirSectors) {
  SectorInfoVector r = {Rec(KEY_FILE_RECORD, 10),    Rec(46, 12),          Rec(KEY_FILE_RECORD, 12),
                        Rec(KEY_DIR_ENTRY, 20),      Rec(KEY_FAT_DIR, 30), Rec(KEY_NTFS_DBR, 40),
                        Rec(KEY_EXFAT_DIR_ENTRY, 41)};
  MarkRecordsAtSectors(r, {41, 12, 40, 30, 5});
  std::vector<DWORD> kinds;
  for (const SectorInfo& x : r) kinds.push_back(x.kind);
  EXPECT_EQ(kinds, (std::vector<DWORD>{KEY_FILE_RECORD, FT_JPG, FILE_TYPE_NONE, KEY_DIR_ENTRY, FILE_TYPE_NONE,
                                       KEY_NTFS_DBR, FILE_TYPE_NONE}));
}

// ---- The save offer ----

int g_asked = 0, g_saved = 0, g_told = 0;
// Yes to the question; the box after it tells of the save.
BOOL AnswerYes(const CString&, const CString&, const CString&) {
  ++(g_asked > g_told ? g_told : g_asked);
  return TRUE;
}
BOOL SaveOk() {
  ++g_saved;
  return TRUE;
}

TEST_F(EndOfScan, SaveOfferNeedsAMinuteAndThirteenHandledBlocks) {
  const fs::path img = fs::temp_directory_path() / ("offer-" + std::to_string(getpid()) + ".img");
  std::ofstream(img).put('x');
  PartInfo src = Source(0, 1000 * SECTORS_PER_BLOCK);
  src.devicePath = CString::FromUtf8(img.string());
  src.kind = PART_KIND_IMAGE;
  ScanBlockMapT& map = testsupport::UseJobSource(src)->run.blockMap;
  MessageDlgHook old = SetMessageDlgHook(AnswerYes);
  SetSaveScanDataFn(SaveOk);
  // A resumed scan counts the seconds of the scan it resumed.
  struct Case {
    int seconds;
    UINT64 handled;
    int asked;
    uint32_t resumed = 0;
  } cases[] = {{59, 20, 0}, {60, 12, 0}, {60, 13, 1}, {400, 13, 1}, {20, 13, 1, 40}, {20, 13, 0, 39}};
  for (const Case& c : cases) {
    g_asked = g_saved = g_told = 0;
    ResumedScanSeconds = c.resumed;
    map.Allocate(40);
    for (UINT64 b = 0; b < c.handled; ++b) map.Set(b, BLOCK_HANDLED);
    map.Set(30, BLOCK_QUEUED);
    ScanStartTime = int64_t(time(nullptr)) - c.seconds;
    PausedSeconds = 0;
    ScanPaused = 0;
    OfferToSaveScanData(CurrentDeepScanJob()->run, false);
    EXPECT_EQ(g_asked, c.asked) << c.seconds << " s, " << c.handled << " blocks, " << c.resumed
                                << " s before";
    EXPECT_EQ(g_saved, c.asked);
    EXPECT_EQ(g_told, c.asked) << "the save says it was made";
    // A queued block is read again on resume, whether or not the user was asked.
    if (c.seconds + c.resumed >= 60) {
      EXPECT_EQ(map.Get(30), BLOCK_UNREAD);
    }
  }
  ResumedScanSeconds = 0;
  SetSaveScanDataFn(nullptr);
  SetMessageDlgHook(old);
  map.Free();
  fs::remove(img);
}

TEST_F(EndOfScan, SaveFolderOnTheScannedDeviceIsRefused) {
  const fs::path dir = fs::temp_directory_path();
  PartInfo image = Source(0, 100);
  image.kind = PART_KIND_IMAGE;
  image.devicePath = CString::FromUtf8((dir / "no-such-image.img").string());
  EXPECT_TRUE(CanSaveScanDataTo(CString::FromUtf8(dir.string()), image));
  EXPECT_FALSE(CanSaveScanDataTo(CString(), image));
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // The folder's own block device as the scanned source.
  char sysPath[64];
  std::snprintf(sysPath, sizeof(sysPath), "/sys/dev/block/%u:%u", major(st.st_dev), minor(st.st_dev));
  std::error_code ec;
  fs::path real = fs::canonical(sysPath, ec);
  if (ec) GTEST_SKIP() << "the temporary folder lies on no block device";
  PartInfo dev = Source(0, UNKNOWN_END_SECTORS);
  dev.kind = PART_KIND_VOLUME;
  dev.devicePath = CString::FromUtf8("/dev/" + real.filename().string());
  EXPECT_FALSE(CanSaveScanDataTo(CString::FromUtf8(dir.string()), dev));
}

// ---- A whole scan of a tool-made FAT32 image ----

using testsupport::ReadString;
using testsupport::Shell;

TEST_F(EndOfScan, Fat32ImageScannedAndRecoveredByPathAndContent) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  testsupport::TempDir folder("endscan");
  const fs::path dir = folder.path();
  fs::create_directories(dir / "orig");
  fs::create_directories(dir / "out");
  const std::string d = dir.string(), img = d + "/fat.img";
  std::map<std::string, std::string> files;  // path inside the volume -> content
  for (int k = 0; k < 6; ++k) {
    std::string content;
    for (int i = 0; i < 3000 * (k + 1); ++i) content += char('a' + (i * 7 + k) % 26);
    files[(k < 3 ? "docs/f" : "pics/g") + std::to_string(k) + ".txt"] = content;
  }
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40M", "-F 32 -g 255/63 -s 1"));
  ASSERT_TRUE(testsupport::FatMkdir(img, {"docs", "pics"}));
  for (const auto& [path, content] : files) {
    const fs::path local = dir / "orig" / fs::path(path).filename();
    std::ofstream(local, std::ios::binary) << content;
    ASSERT_TRUE(testsupport::FatCopy(img, {local.string()}, path));
  }
  ASSERT_TRUE(testsupport::FatDelete(img, "pics/g4.txt"));

  ScanObserver obs;
  ScanState state{SCAN_RUNNING};
  ASSERT_TRUE(RunImageDeepScan(img, obs, state));
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  ASSERT_GT(TheFileStore().SourceCount(), FIRST_PART_SOURCE);

  RecoverJob job;
  RecoverAllToFolder(CString::FromUtf8((dir / "out").string()), job);
  EXPECT_EQ(job.filesFailed, 0u);
  std::multimap<std::string, std::string> recovered;  // content -> path
  for (const auto& e : fs::recursive_directory_iterator(dir / "out"))
    if (e.is_regular_file()) recovered.emplace(ReadString(e.path()), e.path().string());
  for (const auto& [path, content] : files) {
    auto [lo, hi] = recovered.equal_range(content);
    bool byPath = false;
    for (auto it = lo; it != hi; ++it) {
      const std::string& p = it->second;
      byPath =
          byPath || (p.size() >= path.size() && p.compare(p.size() - path.size(), path.size(), path) == 0);
    }
    if (path == "pics/g4.txt")
      EXPECT_NE(lo, hi) << "deleted file with intact clusters";
    else
      EXPECT_TRUE(byPath) << path;
  }
  ReleaseAllSectorInfo();
  TheFileStore().Reset(nullptr, FALSE);
}

// With files shown while scanning, the volume is parsed during the scan and again into the
// emptied store at its end: the second parse must not skip what the first one walked.
TEST_F(EndOfScan, VolumeShownWhileScanningKeepsItsFilesAtTheEnd) {
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
  testsupport::TempDir dir("endscan-show");
  const std::string img = dir / "fat.img";
  ASSERT_TRUE(testsupport::MakeFatImage(img, "40M", "-F 32 -s 1"));
  for (const char* name : {"alpha.txt", "beta.txt"}) {
    std::ofstream(dir / name) << std::string(7000, name[0]);
    ASSERT_TRUE(testsupport::FatCopy(img, {dir / name}, name));
  }
  ScanObserver obs;
  InstallObserver(obs);
  PartInfo src = MemorySource(img, fs::file_size(img) / 512);
  src.kind = PART_KIND_IMAGE;
  src.diskNumber = IMAGE_DISK_NUMBER;
  auto job = MakeScanJob(src, MODE_DEEP);
  job->param.options[OPT_SHOW_WHILE_SCANNING] = 1;
  ScanState& state = job->state;
  ASSERT_TRUE(RunScanJob(job) && WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  std::set<std::u16string> names;
  {
    FileStore& store = TheFileStore();
    auto lock = store.Lock();
    for (DWORD id = FIRST_PART_SOURCE; id < store.SourceCount(); ++id)
      if (PartInfo* p = store.SourceRecord(id))
        for (DWORD i = 1; i < p->NextIndex(); ++i)
          if (const FileInfo* f = p->GetFile(i, TRUE); f && f->name) names.insert(f->name);
  }
  EXPECT_TRUE(names.count(u"alpha.txt"));
  EXPECT_TRUE(names.count(u"beta.txt"));
  ReleaseAllSectorInfo();
  TheFileStore().Reset(nullptr, FALSE);
}

}  // namespace

TEST_F(EndOfScan, CarvedFilesListedByAPartitionAreDroppedWhenAsked) {
  auto run = [](DWORD partitionFiles, BYTE option) {
    SetOption(OPT_NO_DUPLICATES, option);
    std::vector<PartInfo> out;
    SectorInfoVector r = {Rec(46, 1000, 5000, VALID_OK), Rec(46, 1005, 5000, VALID_OK),
                          Rec(44, 1010, 700, VALID_OK)};
    MakeFindFileSource(u"/dev/x", r, out);
    PartInfo p;
    p.Reset();
    p.fsCode = FS_FAT32;
    p.AddStandardFolders();
    for (DWORD k = 0; k < partitionFiles; ++k) {
      std::u16string name = u"f" + std::u16string(1, char16_t(u'a' + k)) + u".jpg";
      storetest::Add(p, 6 + k, ROOT_FOLDER_INDEX, KIND_FILE, name.c_str(), 5000, 0, 0, 1000 + 10 * k);
    }
    p.LinkFolders(FALSE);
    out.push_back(p);
    DropDuplicateCarvedFiles(GetStoredDeepScanParam(), out);
    std::set<std::u16string> shown;
    for (DWORD i = FIRST_FOUND_FILE_INDEX; i < out[0].NextIndex(); ++i)
      if (const FileInfo* f = out[0].GetFile(i)) shown.insert(f->name);
    for (PartInfo& s : out) s.FreeFiles();
    return shown;
  };
  // Same first sector and type: gone; another sector, or the same sector as another type: kept.
  EXPECT_EQ(run(12, 1), (std::set<std::u16string>{u"3ed.jpg", u"3f2.png"}));
  EXPECT_EQ(run(12, 0).size(), 3u);
  EXPECT_EQ(run(11, 1).size(), 3u);  // too few listed files to bother
}
