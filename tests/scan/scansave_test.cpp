// Saved-scan data files: the stream, the stored records of every payload kind, the header's
// bytes, damaged and truncated files, re-attaching, the save job and its failures, and a real
// deep scan saved and resumed.
#include "scan/scansave.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>

#include "core/config.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "scan/filedetail.h"
#include "scan/foundpayloads.h"
#include "scan/foundsource.h"
#include "scan/mtsfragment.h"
#include "scan/recoverwrite.h"
#include "scan/scanrange.h"
#include "scan/scansavemedium.h"
#include "scan/scansaverecord.h"
#include "scan/scansavestream.h"
#include "scan/videorecords.h"
#include "scansavetestutil.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/imagemarks.h"
#include "sources/mediumprint.h"
#include "support/jobsource.h"
#include "support/loopdevice.h"
#include "support/savedloopdisk.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace {

// The job and run of the scan the tests stand for (each fixture makes one current).
DeepScanJob& Job() { return *CurrentDeepScanJob(); }
ScanRun& CurrentRun() { return Job().run; }

using namespace scansavetest;

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;
constexpr size_t kTimeRecordBytes = SCAN_SAVE_TAG_HEAD_BYTES + SCAN_SAVE_TIME_BYTES;

constexpr int64_t kNow = 1700000000;
int64_t FixedNow() { return kNow; }

// Where the scan a file keeps ends: at its medium records when it has them, else at its end.
size_t ScanEnd(const std::vector<BYTE>& file) {
  if (file.size() < SCAN_SAVE_MEDIUM_AT_BYTES ||
      std::memcmp(file.data() + file.size() - SCAN_SAVE_MEDIUM_AT_BYTES, SCAN_SAVE_MEDIUM_AT_TAG, 4) != 0)
    return file.size();
  UINT64 at = 0;
  for (size_t i = 0; i < 8; ++i) at |= UINT64(file[file.size() - 8 + i]) << (8 * i);
  return size_t(at);
}

// The scan seconds a file keeps: the u64 of its time record, the last before its medium records.
UINT64 StoredSeconds(const std::vector<BYTE>& file) {
  const size_t end = ScanEnd(file);
  UINT64 v = 0;
  for (size_t i = 0; i < 8; ++i) v |= UINT64(file[end - 8 + i]) << (8 * i);
  return v;
}

SectorInfo Rec(DWORD kind, DWORD state, UINT64 start, UINT64 size = 0,
               std::shared_ptr<void> payload = nullptr) {
  SectorInfo r;
  r.kind = BYTE(kind);
  r.state = BYTE(state);
  r.start = start;
  r.size = size;
  r.payload = std::move(payload);
  return r;
}

std::shared_ptr<SampleTableList> Tables(std::initializer_list<std::vector<DWORD>> lists) {
  std::unique_ptr<SampleTableList> l;
  for (const auto& v : lists) SampleTableList::Push(l, MakeSampleTable(v, 1));
  return std::shared_ptr<SampleTableList>(std::move(l));
}

// One record of every payload kind, in block order as the table keeps them.
SectorInfoVector EveryKind() {
  auto moov = std::make_shared<MoovInfo>();
  moov->position = 0x123456789AULL;
  moov->atomSize = 0x3000;
  moov->created = 0x55667788;
  moov->duration = 42;
  moov->samples = std::unique_ptr<SampleTableList>(new SampleTableList);
  moov->samples->tables.push_back(MakeSampleTable({0x8000, 0x9000, 0xA000}, 1));
  auto mdat = std::make_shared<MdatInfo>();
  mdat->position = 0x40000;
  mdat->size = 0x100000001ULL;
  MtsFragmentInfo f;
  f.state = MTS_IN_START_FRAGMENT;
  f.firstSector = 0x30010;
  f.firstOffset = 64;
  f.endPosition = 0x60000;
  f.firstCc = {0, 0, 0, -1};
  f.endSector = 0x30400;
  f.goodBytes = 384;
  f.lastCc = {3, 4, 15, -1};
  auto hit = std::make_shared<FileRecordHit>();
  hit->recordNumber = 77;
  hit->parent = 5;
  hit->created = 0x11112222;
  hit->modified = 0x33334444;
  hit->name = u"report.docx";
  hit->runs = {0x11, 0x20, 0x05, 0x00};
  hit->size = 1234;
  hit->allocated = 4096;
  hit->flags = 1;
  auto resident = std::make_shared<FileRecordHit>();
  resident->name = u"a";
  resident->flags = 5;
  resident->recordBytes = 4096;  // a record of a volume with 4096-byte sectors
  auto midsize = std::make_shared<FileRecordHit>();
  midsize->name = u"b";
  midsize->recordBytes = 2048;  // a record of a volume with 2048-byte sectors
  resident->indexCluster = 1029;
  auto fat = std::make_shared<FatDirHitInfo>(FatDirHitInfo{2, 0x5A5A, 3, 0, 3, 40, 7, 2, 9});
  auto exfat = std::make_shared<ExfatEntrySetBytes>();
  std::iota(exfat->begin(), exfat->end(), BYTE(1));
  auto sector = std::make_shared<SectorCopy>();
  std::iota(sector->begin(), sector->end(), BYTE(7));
  auto detail = MakeFileDetail(u"Writer1", u"", u"Quarterly report", u"2021-03-04");

  SectorInfoVector v;
  v.push_back(Rec(KEY_MBR, 0, 0, 0, sector));
  v.push_back(Rec(36, VALID_OK, 0x10, 5120, detail));
  v.push_back(Rec(53, VALID_NONE, 0x11));
  v.push_back(Rec(KEY_FILE_RECORD, 0, 0x20, 0, hit));
  v.push_back(Rec(KEY_FILE_RECORD, 0, 0x22, 0, resident));
  v.push_back(Rec(KEY_FILE_RECORD, 0, 0x2A, 0, midsize));
  v.push_back(Rec(KEY_DIR_ENTRY, 0, 0x30));
  v.back().payloadValue = 0xDEADBEEF;
  v.push_back(Rec(KEY_FAT_DIR, 0, kBlock + 1, 0, fat));
  v.push_back(Rec(KEY_EXFAT_DIR_ENTRY, VALID_OK, kBlock + 2, 4096, exfat));
  v.push_back(Rec(KEY_FAT32_FAT_TABLE, VALID_OK, kBlock + 3, 0x8000));
  v.push_back(Rec(KEY_GPT, 0, kBlock + 4));
  v.push_back(Rec(KEY_NTFS_DBR, 0, 2 * kBlock, 0, sector));
  v.push_back(Rec(VIDEO_FTYP, 0, 2 * kBlock + 1, 0x20));
  v.push_back(Rec(VIDEO_MOOV, VALID_OK, 2 * kBlock + 2, 0, moov));
  v.push_back(Rec(VIDEO_MOOV, VALID_FAILED, 2 * kBlock + 3));
  v.push_back(Rec(VIDEO_MDAT, VALID_OK, 2 * kBlock + 4, 0, mdat));
  v.push_back(Rec(VIDEO_SAMPLE_SIZE, VALID_OK, 2 * kBlock + 5, 0, Tables({{1, 2, 3}, {9, 8}})));
  v.push_back(Rec(VIDEO_SAMPLE_20, VALID_OK, 2 * kBlock + 6, 0, Tables({{0x20, 0x44}})));
  v.push_back(Rec(VIDEO_SAMPLE_02, VALID_GET_MORE, 2 * kBlock + 7, 0, Tables({{5}})));  // not stored
  v.push_back(
      Rec(MTS_FRAGMENT_START, VALID_FAILED, 3 * kBlock + 0x10, 0, std::make_shared<MtsFragmentInfo>(f)));
  f.state = MTS_IN_FRAGMENT;
  v.push_back(Rec(VIDEO_MTS, VALID_FAILED, 3 * kBlock + 0x500, 0, std::make_shared<MtsFragmentInfo>(f)));
  return v;
}

FileInfo IndxFile(const std::u16string& name, DWORD type, UINT64 size) {
  FileInfo f;
  f.index = 300;
  f.parent = 46;
  f.size = size;
  f.typeId = BYTE(type);
  f.flags = KIND_FILE;
  f.created = 0x4A4B4C4D;
  if (!name.empty()) f.SetName(name.c_str());
  return f;
}

class ScanSaveFile : public ScanSaveFolder {
 protected:
  void SetUp() override {
    ScanSaveFolder::SetUp();
    fs::create_directories(dir);
    part.caption = u"Card";
    part.diskName = u"Reader 1";
    part.devicePath = u"mem:scansave";
    part.deviceSectors = 4 * kBlock;
    part.sectorCount = part.deviceSectors;
    part.kind = PART_KIND_DISK;
    testsupport::UseJobSource(part);
    ForgetExpectedMedia();  // its scan read no medium: its files keep none
    RecoveryMode = MODE_DEEP;
    BeginScanRunSaves(MODE_NONE);
    SetProgressClock(&FixedNow, nullptr);
    RunFor(0);
    ResumedScanSeconds = 0;
  }
  void TearDown() override {
    SetProgressClock(nullptr, nullptr);
    ScanStartTime = 0;
    ResumedScanSeconds = 0;
    SetRecoverWriteFn(nullptr);
    ReleaseAllSectorInfo();
    ResetNtfsScanLists();
    CurrentRun().blockMap.Free();
    CurrentRun().cursor = CurrentRun().rangeStart = CurrentRun().rangeEnd = 0;
    testsupport::UseJobSource(PartInfo());
    RecoveryMode = MODE_NONE;
    ScanSaveFolder::TearDown();
  }
  // The scan state every test starts from: a map, a position, records of every kind, two
  // index-record files and the video records.
  void FillScan() {
    ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), part.deviceSectors));
    SectorInfoVector all = EveryKind();
    ASSERT_TRUE(FileSortedRecords(testsupport::CurrentRun(), nullptr, all));
    SectorInfoVector videos(all.begin() + 12, all.begin() + 18);
    AppendVideoRecords(testsupport::CurrentRun(), videos);
    CurrentRun().blockMap.Allocate(4);
    CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
    CurrentRun().blockMap.Set(1, BLOCK_HANDLED);
    CurrentRun().blockMap.Set(2, BLOCK_QUEUED);
    CurrentRun().cursor = 3 * kBlock;
    CurrentRun().rangeStart = 0;
    CurrentRun().rangeEnd = 4 * kBlock;
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(IndxFile(std::u16string(260, u'n'), 37, 7000));
    IndxFileList.push_back(IndxFile(std::u16string(261, u'l'), 36, 100));
    IndxFileList.push_back(IndxFile(u"", 38, 1));
  }
  // The scan's state, stored: equal bytes mean equal records.
  std::vector<BYTE> StateBytes() {
    std::vector<BYTE> out;
    for (const auto& list : testsupport::CurrentRun().records.blocks)
      if (list)
        for (const SectorInfo& r : *list) AppendSectorInfoRecord(out, r);
    out.push_back(0xFF);
    for (const SectorInfo& r : testsupport::CurrentRun().videos) AppendSectorInfoRecord(out, r);
    out.push_back(0xFF);
    std::lock_guard<std::mutex> g(FsScanListsLock);
    for (const FileInfo& f : IndxFileList) AppendStoredFileInfo(out, f);
    return out;
  }
  void ClearScan() {
    ReleaseAllSectorInfo();
    ResetNtfsScanLists();
    CurrentRun().blockMap.Free();
    CurrentRun().cursor = CurrentRun().rangeStart = CurrentRun().rangeEnd = 0;
    ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), part.deviceSectors));
  }
  // This run has scanned for seconds, without a pause.
  static void RunFor(int64_t seconds) {
    ScanStartTime = kNow - seconds;
    PausedSeconds = 0;
    ScanPaused = 0;
  }
  CString SaveTo(const std::string& name) {
    const CString path = CString::FromUtf8((dir / name).string());
    EXPECT_TRUE(WriteScanSaveFile(path));
    return path;
  }

  PartInfo part;
};

TEST_F(ScanSaveFile, EveryPayloadKindSurvivesASaveAndALoad) {
  FillScan();
  const std::vector<BYTE> before = StateBytes();
  RunFor(754);
  PausedSeconds = 40;  // paused time is not scan time
  const CString path = SaveTo("Save_1.dat");
  ClearScan();
  ASSERT_TRUE(ReadScanSaveFile(Job(), path));
  EXPECT_EQ(StateBytes(), before);
  EXPECT_EQ(ResumedScanSeconds.load(), 714u);

  // Saving what was loaded as soon as the resumed run starts gives the same file again, but for
  // the picked block; the run's seconds add to the saved ones.
  RunFor(0);
  std::vector<BYTE> first = ReadAll(path.ToUtf8());
  first[8 + Le32(first.data() + 4) + 4 + 2] = BLOCK_UNREAD;
  EXPECT_EQ(ReadAll(SaveTo("Save_2.dat").ToUtf8()), first);
  RunFor(6);
  EXPECT_EQ(StoredSeconds(ReadAll(SaveTo("Save_3.dat").ToUtf8())), 720u);

  EXPECT_EQ(CurrentRun().cursor.load(), 3 * kBlock);
  EXPECT_EQ(CurrentRun().rangeEnd.load(), 4 * kBlock);
  ASSERT_EQ(CurrentRun().blockMap.size, 4u);
  // A block the saved scan had only picked was never analysed: it is read again.
  EXPECT_EQ(CurrentRun().blockMap.Get(1), BLOCK_HANDLED);
  EXPECT_EQ(CurrentRun().blockMap.Get(2), BLOCK_UNREAD);

  const SectorInfoVector& b0 = *testsupport::CurrentRun().records.blocks[0];
  ASSERT_EQ(b0.size(), 7u);
  EXPECT_EQ(b0[6].payloadValue, 0xDEADBEEFu);
  EXPECT_EQ(FileDetailText(b0[1].Payload<FileDetail>()->text3, 64), CString(u"Quarterly report"));
  EXPECT_EQ(b0[2].payload, nullptr);
  EXPECT_EQ(b0[3].Payload<FileRecordHit>()->name, u"report.docx");
  EXPECT_EQ(b0[3].Payload<FileRecordHit>()->runs, (std::vector<BYTE>{0x11, 0x20, 0x05, 0x00}));
  EXPECT_EQ(b0[3].Payload<FileRecordHit>()->recordBytes, 1024u);
  EXPECT_EQ(b0[4].Payload<FileRecordHit>()->recordBytes, 4096u);
  EXPECT_EQ(b0[4].Payload<FileRecordHit>()->indexCluster, 1029u);
  EXPECT_EQ(b0[5].Payload<FileRecordHit>()->recordBytes, 2048u);
  const SectorInfoVector& b2 = *testsupport::CurrentRun().records.blocks[2];
  EXPECT_EQ(b2[1].size, 0x20u);
  EXPECT_EQ(b2[2].Payload<MoovInfo>()->samples->tables[0]->values,
            (std::vector<DWORD>{0x8000, 0x9000, 0xA000}));
  EXPECT_EQ(b2[7].payload, nullptr);  // a list still waiting for data is not kept
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[3]->at(1).Payload<MtsFragmentInfo>()->lastCc[2], 15);
  ASSERT_EQ(testsupport::CurrentRun().videos.size(), 6u);

  std::lock_guard<std::mutex> g(FsScanListsLock);
  ASSERT_EQ(IndxFileList.size(), 3u);
  EXPECT_EQ(FileNameLength(IndxFileList[0].name), 260u);  // 520 bytes: stored
  EXPECT_EQ(IndxFileList[1].name, nullptr);               // 261 characters: stored without
  EXPECT_EQ(IndxFileList[1].size, 100u);
  EXPECT_EQ(IndxFileList[2].name, nullptr);
}

TEST_F(ScanSaveFile, HeaderAndRecordsAreByteExact) {
  part.diskName = u"Dk";
  part.deviceSectors = 3 * kBlock;
  testsupport::UseJobSource(part);
  ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), part.deviceSectors));
  SectorInfoVector records = {Rec(KEY_DIR_ENTRY, 0, 0x10)};
  records[0].payloadValue = 0xA1B2C3D4;
  FileBlockRecords(testsupport::CurrentRun(), records, 0);
  SectorInfoVector videos = {Rec(VIDEO_MOOV, VALID_FAILED, 0x20, 0, std::make_shared<MoovInfo>())};
  AppendVideoRecords(testsupport::CurrentRun(), videos);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(IndxFile(u"ab", 37, 9));
  }
  CurrentRun().blockMap.Allocate(3);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  CurrentRun().blockMap.Set(2, BLOCK_QUEUED);
  CurrentRun().cursor = 0x4000;
  CurrentRun().rangeEnd = 0xC000;
  ResumedScanSeconds = 0x12300;
  RunFor(0x45);
  const std::vector<BYTE> got = ReadAll(SaveTo("Save_1.dat").ToUtf8());

  BYTE fileInfo[FILEINFO_SAVED_SIZE];
  FileInfo named = IndxFile(u"ab", 37, 9);
  SerializeFileInfo(named, fileInfo);
  FreeFileInfo(&named);
  std::vector<BYTE> want = {
      'Q', 'X',  'D', '4', 4,   0, 0,    0,    'D',  0,    'k', 0,  // magic, device text
      3,   0,    0,   0,   2,   0, 1,                               // block map
      0,   0x40, 0,   0,   0,   0, 0,    0,    0,    0,    0,   0, 0, 0,
      0,   0,                                // position, range start
      0,   0xC0, 0,   0,   0,   0, 0,    0,  // range end
      1,   0,    0,   0,   225, 0, 0x10, 0,    0,    0,    0,   0, 0, 0,
      0,   0,                                                              // one record: kind, state, start,
      0,   0,    0,   0,   0,   0, 0xD4, 0xC3, 0xB2, 0xA1, 1,   0, 0, 0};  // size, parent number; one file
  want.insert(want.end(), fileInfo, fileInfo + FILEINFO_SAVED_SIZE);
  const std::vector<BYTE> tail = {4, 0, 0, 0, 'a', 0, 'b',  0,  // the file's name
                                  1, 0, 0, 0, 201, 5, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), tail.begin(), tail.end());
  const std::vector<BYTE> time = {'T',  'I',  'M', 'E', 8, 0, 0, 0,
                                  0x45, 0x23, 1,   0,   0, 0, 0, 0};  // scan seconds
  want.insert(want.end(), time.begin(), time.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(Le32(got.data() + 36 + 4 + 3), 1u);  // the record count lies at 36 + n + m
}

TEST_F(ScanSaveFile, DeviceTextsAtTheLimits) {
  FillScan();
  Job().source.diskName = CString(std::u16string(300, u'd'));
  const std::vector<BYTE> bytes = ReadAll(SaveTo("Save_1.dat").ToUtf8());
  EXPECT_EQ(Le32(bytes.data() + 4), 512u);  // cut to 256 characters, which the reader takes
  ClearScan();
  EXPECT_TRUE(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "Save_1.dat").string())));

  // 514 bytes of text are refused even when the rest is sound.
  std::vector<BYTE> longer(bytes.begin(), bytes.begin() + 8);
  PutLe32(longer.data() + 4, 514);
  longer.insert(longer.end(), 514, 'x');
  longer.insert(longer.end(), bytes.begin() + 8 + 512, bytes.end());
  WriteAll(dir / "Save_2.dat", longer);
  ClearScan();
  EXPECT_FALSE(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "Save_2.dat").string())));
}

// Cut anywhere before the end of the videos: refused. Cut inside the scan time after them: the
// scan loads without its seconds, as a file saved before they were kept.
TEST_F(ScanSaveFile, ATruncatedFileIsRefusedAndChangesNothing) {
  FillScan();
  RunFor(300);
  const std::vector<BYTE> bytes = ReadAll(SaveTo("Save_1.dat").ToUtf8());
  const size_t videosEnd = bytes.size() - kTimeRecordBytes;
  ClearScan();
  // What a refused load must leave alone.
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().cursor = 77;
  ResumedScanSeconds = 55;
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(IndxFile(u"keep", 37, 1));
  }
  const std::vector<BYTE> state = StateBytes();
  const fs::path cut = dir / "Save_cut.dat";
  for (size_t length = 0; length < videosEnd; ++length) {
    WriteAll(cut, std::vector<BYTE>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
    ASSERT_FALSE(ReadScanSaveFile(Job(), CString::FromUtf8(cut.string()))) << "cut at " << length;
  }
  EXPECT_EQ(StateBytes(), state);
  EXPECT_EQ(CurrentRun().cursor.load(), 77u);
  EXPECT_EQ(CurrentRun().blockMap.Get(0), BLOCK_UNREAD);
  EXPECT_EQ(ResumedScanSeconds.load(), 55u);

  for (size_t length = videosEnd; length < bytes.size(); ++length) {
    ClearScan();
    ResumedScanSeconds = 55;
    WriteAll(cut, std::vector<BYTE>(bytes.begin(), bytes.begin() + std::ptrdiff_t(length)));
    ASSERT_TRUE(ReadScanSaveFile(Job(), CString::FromUtf8(cut.string()))) << "cut at " << length;
    EXPECT_EQ(ResumedScanSeconds.load(), 0u) << "cut at " << length;
    EXPECT_EQ(CurrentRun().cursor.load(), 3 * kBlock) << "cut at " << length;
  }
  ClearScan();
  ASSERT_TRUE(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "Save_1.dat").string())));
  EXPECT_EQ(ResumedScanSeconds.load(), 300u);
}

TEST_F(ScanSaveFile, DamagedFieldsAreRefusedWithoutHugeAllocations) {
  part.diskName = u"Dk";
  testsupport::UseJobSource(part);
  ASSERT_TRUE(MakeSectorInfoTable(testsupport::CurrentRun(), part.deviceSectors));
  CurrentRun().blockMap.Allocate(4);
  RunFor(90);
  const std::vector<BYTE> empty = ReadAll(SaveTo("Save_0.dat").ToUtf8());
  const size_t records = 36 + 4 + 4;  // the record count of this file
  ASSERT_EQ(empty.size(), records + 12 + kTimeRecordBytes);
  const size_t timeAt = records + 12;
  const std::vector<BYTE> noTime(empty.begin(), empty.begin() + std::ptrdiff_t(timeAt));
  auto appended = [](std::vector<BYTE> b, std::vector<BYTE> bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return b;
  };
  const std::vector<BYTE> timeRecord(empty.begin() + std::ptrdiff_t(timeAt), empty.end());

  // A file of one record, one index-record file and no scan time (as saved before it was
  // kept), for damage after the header.
  auto withRecord = [&](const SectorInfo& r, bool file) {
    std::vector<BYTE> b(empty.begin(), empty.begin() + std::ptrdiff_t(records));
    std::vector<BYTE> body = {1, 0, 0, 0};
    AppendSectorInfoRecord(body, r);
    body.insert(body.end(), {BYTE(file ? 1 : 0), 0, 0, 0});
    if (file) {
      FileInfo named = IndxFile(u"ab", 37, 9);
      AppendStoredFileInfo(body, named);
      FreeFileInfo(&named);
    }
    body.insert(body.end(), {0, 0, 0, 0});
    b.insert(b.end(), body.begin(), body.end());
    return b;
  };
  auto patched = [](std::vector<BYTE> b, size_t at, std::vector<BYTE> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + std::ptrdiff_t(at));
    return b;
  };
  auto hit = std::make_shared<FileRecordHit>();
  hit->name = u"x";
  const std::vector<BYTE> hitFile = withRecord(Rec(KEY_FILE_RECORD, 0, 1, 0, hit), false);
  const std::vector<BYTE> listFile = withRecord(Rec(VIDEO_SAMPLE_20, VALID_OK, 1, 0, Tables({{7}})), false);
  MtsFragmentInfo f;
  f.endSector = 1;
  const std::vector<BYTE> mtsFile =
      withRecord(Rec(VIDEO_MTS, 0, 1, 0, std::make_shared<MtsFragmentInfo>(f)), false);
  const std::vector<BYTE> fileFile = withRecord(Rec(KEY_GPT, 0, 1), true);
  const size_t recordAt = records + 4, fileAt = recordAt + 18 + 4;

  const struct {
    const char* what;
    std::vector<BYTE> bytes;
    bool loads;
    DWORD seconds = 0;  // the scan seconds of a loaded file
  } cases[] = {
      {"sound", empty, true, 90},
      {"without scan time", noTime, true},
      {"unknown tag before the time",
       appended(appended(noTime, {'N', 'E', 'W', '1', 2, 0, 0, 0, 7, 7}), timeRecord), true, 90},
      {"longer time record", patched(appended(empty, {9}), timeAt + 4, {9}), true, 90},
      {"time record past the end", patched(empty, timeAt + 4, {9}), true},
      {"time record shorter than its value", patched(appended(empty, {0, 0, 0, 0}), timeAt + 4, {4}), true},
      {"seconds beyond 32 bits", patched(empty, timeAt + 12, {1}), true, 0xFFFFFFFFu},
      {"fourth magic byte", patched(empty, 3, {'9'}), true, 90},
      {"other magic", patched(empty, 2, {'E'}), false},
      {"text length past the end", patched(empty, 4, {0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"map length past the end", patched(empty, 12, {0xF0, 0xFF, 0xFF, 0x7F}), false},
      {"record count past the end", patched(empty, records, {0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"video count past the end", patched(empty, records + 8, {0, 0, 0, 1}), false},
      {"file record", hitFile, true},
      {"file record name past the end", patched(hitFile, recordAt + 18 + 24, {0xFF, 0xFF}), false},
      {"file record runs past the end", patched(hitFile, recordAt + 18 + 26, {0xFF, 0xFF}), false},
      {"sample list", listFile, true},
      {"sample table past the end", patched(listFile, recordAt + 18 + 4, {0xFF, 0xFF, 0xFF, 0x0F}), false},
      {"sample tables past the end", patched(listFile, recordAt + 18, {0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"fragment", mtsFile, true},
      {"fragment counter out of range", patched(mtsFile, recordAt + 18 + 24, {16}), false},
      {"fragment ending before its start", patched(mtsFile, recordAt + 18 + 40, {0}), false},
      {"index-record file", fileFile, true},
      {"file name of 521 bytes", patched(fileFile, fileAt + 67, {0x09, 0x02}), false},
      {"file name past the end", patched(fileFile, fileAt + 67, {0x08, 0x02}), false},
  };
  for (const auto& c : cases) {
    WriteAll(dir / "Save_x.dat", c.bytes);
    ClearScan();
    ResumedScanSeconds = 55;
    EXPECT_EQ(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "Save_x.dat").string())), c.loads) << c.what;
    EXPECT_EQ(ResumedScanSeconds.load(), c.loads ? c.seconds : 55u) << c.what;
  }
  // Not a regular file: refused at once, without waiting for a writer.
  ASSERT_EQ(mkfifo((dir / "Save_fifo.dat").c_str(), 0600), 0);
  EXPECT_FALSE(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "Save_fifo.dat").string())));
  EXPECT_FALSE(ReadScanSaveFile(Job(), CString::FromUtf8((dir / "missing.dat").string())));
}

TEST_F(ScanSaveFile, AStopWhileLoadingFailsAndTakesNothingOver) {
  FillScan();
  const CString path = SaveTo("Save_1.dat");
  ClearScan();
  Job().state = SCAN_STOP;
  EXPECT_FALSE(ReadScanSaveFile(Job(), path));
  Job().state = SCAN_RUNNING;
  EXPECT_EQ(CurrentRun().blockMap.size, 0u);  // nothing was taken over
}

TEST_F(ScanSaveFile, RetargetChangesOnlyTheDeviceText) {
  FillScan();
  const CString source = SaveTo("Save_1.dat");
  const std::vector<BYTE> original = ReadAll(source.ToUtf8());
  const CString target = CString::FromUtf8((dir / "Save_2.dat").string());
  ASSERT_TRUE(RetargetScanSave(source, target, u"Other reader"));
  const std::vector<BYTE> moved = ReadAll(target.ToUtf8());
  EXPECT_EQ(ReadAll(source.ToUtf8()), original);
  ASSERT_EQ(Le32(moved.data() + 4), 24u);
  EXPECT_EQ(moved[8], 'O');
  const size_t oldText = Le32(original.data() + 4);
  EXPECT_TRUE(std::equal(moved.begin() + 8 + 24, moved.end(), original.begin() + 8 + std::ptrdiff_t(oldText),
                         original.end()));
  ClearScan();
  EXPECT_TRUE(ReadScanSaveFile(Job(), target));

  // In place: the file is replaced whole.
  ASSERT_TRUE(RetargetScanSave(target, target, u"D"));
  EXPECT_EQ(Le32(ReadAll(target.ToUtf8()).data() + 4), 2u);

  std::vector<BYTE> small(original.begin(), original.begin() + 511);
  WriteAll(dir / "Save_3.dat", small);
  std::vector<BYTE> minor = original;
  minor[3] = '5';
  WriteAll(dir / "Save_4.dat", minor);
  const char* refused[] = {"Save_3.dat", "Save_4.dat", "Save_missing.dat"};
  for (const char* name : refused) {
    const CString from = CString::FromUtf8((dir / name).string());
    EXPECT_FALSE(RetargetScanSave(from, CString::FromUtf8((dir / "Save_5.dat").string()), u"x")) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "Save_5.dat"));
  EXPECT_EQ(Files(), (std::vector<std::string>{"Save_1.dat", "Save_2.dat", "Save_3.dat", "Save_4.dat"}));
}

ssize_t DiskFull(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(ScanSaveFile, TheSaveJobListsOnlyCompleteFiles) {
  FillScan();
  ASSERT_TRUE(SaveScanData());
  std::vector<ScanSaveEntry> entries;
  ASSERT_TRUE(GetScanSaveList(entries));
  ASSERT_EQ(entries.size(), 1u);
  CString path;
  ASSERT_TRUE(ScanSaveDataPath(entries[0], path));
  EXPECT_EQ(ScanSaveText(entries[0].caption), CString(u"Card"));
  EXPECT_EQ(ScanSaveText(entries[0].scanned), CString(u"50%"));
  const std::vector<BYTE> before = StateBytes();
  ClearScan();
  ASSERT_TRUE(ReadScanSaveFile(Job(), path));
  EXPECT_EQ(StateBytes(), before);
  const auto listed = Files();

  // A full disk: reported, and neither a data file nor an entry stays.
  SetRecoverWriteFn(DiskFull);
  EXPECT_FALSE(SaveScanData());
  SetRecoverWriteFn(nullptr);
  EXPECT_EQ(Files(), listed);
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  EXPECT_EQ(entries.size(), 1u);

  // The index cannot be written: the data file goes again.
  fs::rename(dir / "ScanSave.idx", root / "idx");
  fs::create_directories(dir / "ScanSave.idx" / "busy");
  EXPECT_FALSE(SaveScanData());
  EXPECT_EQ(Files().size(), listed.size());

  // Nothing to save without a scan.
  CurrentRun().blockMap.Free();
  EXPECT_FALSE(SaveScanData());
}

// Saved during the scan and again at its end, after the menu moved on to another mode: the run
// is listed once, under the mode it ran in, with the later save's file. A new run adds its own.
TEST_F(ScanSaveFile, ARunIsListedOnceUnderTheModeItRanIn) {
  FillScan();
  BeginScanRunSaves(MODE_DEEP);
  RecoveryMode = MODE_DELETED;
  ASSERT_TRUE(SaveScanData());
  RecoveryMode = MODE_FORMATTED;
  CurrentRun().blockMap.Set(2, BLOCK_HANDLED);
  ASSERT_TRUE(SaveScanData());
  std::vector<ScanSaveEntry> entries;
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].mode, DWORD(MODE_DEEP));
  EXPECT_EQ(ScanSaveText(entries[0].scanned), CString(u"75%"));
  CString path;
  ASSERT_TRUE(ScanSaveDataPath(entries[0], path));
  auto saves = [&] {
    std::vector<std::string> names = Files();
    names.erase(
        std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n.rfind("Save_", 0); }),
        names.end());
    return names;
  };
  EXPECT_EQ(saves(), std::vector<std::string>{fs::path(path.ToUtf8()).filename().string()});

  BeginScanRunSaves(MODE_LOST_PART);
  ASSERT_TRUE(SaveScanData());
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].mode, DWORD(MODE_LOST_PART));
  EXPECT_EQ(saves().size(), 2u);
}

TEST_F(ScanSaveFile, StoppingTheSaveLeavesNothing) {
  FillScan();
  uint32_t word = SCAN_STOP;
  SaveDiskScanDataThread(&word);
  EXPECT_EQ(word, SCAN_STOP);
  EXPECT_TRUE(Files().empty());

  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  EXPECT_FALSE(WriteScanSaveFile(path, &word));
  word = SCAN_RUNNING;
  ASSERT_TRUE(WriteScanSaveFile(path, &word));
  EXPECT_FALSE(WriteScanSaveFile(path, &word));  // an existing saved scan is never overwritten
  EXPECT_EQ(Files(), std::vector<std::string>{"Save_1.dat"});
}

// A pause stops the reads, not the analysis of blocks already read: a save taken then waits for
// the block being filed and holds all of it, or ends at a stop while it waits, writing nothing.
TEST_F(ScanSaveFile, ASaveWaitsForTheBlockBeingFiledAndHoldsAllOfIt) {
  FillScan();
  ScanRun& run = testsupport::CurrentRun();
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  std::unique_lock<std::timed_mutex> work(run.workLock);
  bool saved = false;
  std::thread saver([&] { saved = WriteScanSaveFile(path); });
  // Block 2 filed while the save waits: its records, a video, an index-record file, handled.
  SectorInfoVector block = {Rec(FT_JPG, 1, 2 * kBlock + 9, 4096), Rec(FT_PNG, 1, 2 * kBlock + 40, 512)};
  FileBlockRecords(run, block, 2 * kBlock);
  SectorInfoVector video = {Rec(FT_MP4, 1, 2 * kBlock + 80, 1 << 20)};
  AppendVideoRecords(run, video);
  {
    std::lock_guard<std::mutex> g(FsScanListsLock);
    IndxFileList.push_back(IndxFile(u"late.txt", 37, 10));
  }
  run.blockMap.Set(2, BLOCK_HANDLED);
  const std::vector<BYTE> filed = StateBytes();
  work.unlock();
  saver.join();
  ASSERT_TRUE(saved);
  ClearScan();
  ASSERT_TRUE(ReadScanSaveFile(Job(), path));
  EXPECT_EQ(StateBytes(), filed);
  EXPECT_EQ(CurrentRun().blockMap.Get(2), BLOCK_HANDLED);

  work.lock();
  uint32_t word = SCAN_RUNNING;
  std::thread stopped(
      [&] { saved = WriteScanSaveFile(CString::FromUtf8((dir / "Save_2.dat").string()), &word); });
  std::atomic_ref<uint32_t>(word).store(SCAN_STOP);
  stopped.join();
  work.unlock();
  EXPECT_FALSE(saved);
  EXPECT_EQ(Files(), std::vector<std::string>{"Save_1.dat"});
}

TEST(ScanSavePath, NamedByTheLocalTime) {
  SetScanSaveDirForTest(u"/x/ScanSave");
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 4;
  tm.tm_mday = 6;
  tm.tm_hour = 7;
  tm.tm_min = 8;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  CString path, text;
  GetScanSavePath(mktime(&tm), path, text);
  EXPECT_EQ(path, CString(u"/x/ScanSave/Save_20240506_070809.dat"));
  EXPECT_EQ(text, CString(u"2024-05-06 07:08:09"));
  SetScanSaveDirForTest(CString());
}

TEST(ScanSaveStreamTest, PiecesOfAnySizeCrossTheBuffer) {
  testsupport::TempDir folder("scanstream");
  const fs::path root = folder.path();
  const CString path = CString::FromUtf8((root / "s.dat").string());
  std::vector<BYTE> data(SCAN_SAVE_BUFFER_BYTES * 2 + 12345);
  for (size_t i = 0; i < data.size(); ++i) data[i] = BYTE(i * 131 + (i >> 13));
  const size_t writes[] = {3, SCAN_SAVE_FLUSH_BYTES - 1, 2, SCAN_SAVE_BUFFER_BYTES + 7};
  {
    ScanSaveStream out;
    ASSERT_TRUE(out.Open(path, ScanSaveOpen::CreateNew));
    size_t at = 0;
    for (size_t n : writes) {
      ASSERT_TRUE(out.Write(data.data() + at, n));
      at += n;
    }
    ASSERT_TRUE(out.Write(data.data() + at, data.size() - at));
    EXPECT_FALSE(fs::exists(root / "s.dat"));  // not under its name before it is complete
    ASSERT_TRUE(out.Close());
  }
  ScanSaveStream in;
  ASSERT_TRUE(in.Open(path, ScanSaveOpen::Read));
  std::vector<BYTE> back(data.size());
  const size_t head = SCAN_SAVE_BUFFER_BYTES + 5, skipped = head + SCAN_SAVE_BUFFER_BYTES;
  ASSERT_TRUE(in.Read(back.data(), 1));
  ASSERT_TRUE(in.Read(back.data() + 1, SCAN_SAVE_BUFFER_BYTES - 1));
  ASSERT_TRUE(in.Read(back.data() + SCAN_SAVE_BUFFER_BYTES, 5));
  ASSERT_TRUE(in.Skip(SCAN_SAVE_BUFFER_BYTES));  // past what the buffer holds
  EXPECT_EQ(in.Remaining(), data.size() - skipped);
  ASSERT_TRUE(in.Read(back.data() + skipped, data.size() - skipped));
  EXPECT_TRUE(std::equal(back.begin(), back.begin() + head, data.begin()));
  EXPECT_TRUE(std::equal(back.begin() + skipped, back.end(), data.begin() + skipped));
  BYTE b = 0xAA;
  EXPECT_FALSE(in.Read(&b, 1));
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(in.Skip(1));
  in.Close();
}

// A real deep scan of a memory device, saved with half its blocks handled and resumed.
class ScanSaveResume : public ScanSaveFolder {
 protected:
  void SetUp() override {
    ScanSaveFolder::SetUp();
    InstallObserver(obs);
    ScanMainWindow = nullptr;
    SetLoadSavedScanHook(&LoadSavedScanForSetup);
    std::vector<uint8_t> bytes(4 * kBlock * 512, 0);
    for (UINT64 b = 0; b < 4; ++b)
      std::memcpy(bytes.data() + (b * kBlock + 3) * 512, "\x89PNG\x0D\x0A\x1A\x0A", 8);
    RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(std::move(bytes), "serial-1"));
    source = MemorySource(devicePath, 4 * kBlock);
    source.diskName = u"Memory disk";
  }
  void TearDown() override {
    SetLoadSavedScanHook(nullptr);
    ResumedScanSeconds = 0;
    RegisterMemoryDevice(devicePath, nullptr);
    ReleaseAllSectorInfo();
    testsupport::UseJobSource(PartInfo());
    RecoveryMode = MODE_NONE;
    ScanSaveFolder::TearDown();
  }
  void Scan() {
    job->source = source;
    job->param = DefaultDeepScanParam(source, MODE_DEEP);
    job->watch = ObserverWatch();
    {
      std::lock_guard<std::mutex> g(obs.lock);
      obs.analysed.clear();
    }
    state = SCAN_RUNNING;
    ASSERT_TRUE(StartDeepScan(job));
    ASSERT_TRUE(WaitScanEnd());
  }
  std::vector<UINT64> Analysed() {
    std::lock_guard<std::mutex> g(obs.lock);
    std::vector<UINT64> firsts;
    for (const auto& [first, times] : obs.analysed) firsts.push_back(first);
    return firsts;
  }

  std::string devicePath = "mem:scansave-resume";
  PartInfo source;
  ScanObserver obs;
  std::shared_ptr<DeepScanJob> job = std::make_shared<DeepScanJob>();
  ScanState& state = job->state;
};

TEST_F(ScanSaveResume, AResumedScanReadsOnlyTheBlocksTheSavedOneLeft) {
  Scan();
  ASSERT_EQ(Analysed().size(), 4u);
  for (UINT64 b = 0; b < 4; ++b)
    ASSERT_TRUE(testsupport::CurrentRun().records.blocks[b] &&
                testsupport::CurrentRun().records.blocks[b]->size() == 1);
  // Saved while blocks 0 and 1 were handled; block 0's record is marked to tell it from a rescan.
  testsupport::CurrentRun().records.blocks[0]->at(0).size = 999;
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  CurrentRun().blockMap.Set(1, BLOCK_HANDLED);
  const CString path = CString::FromUtf8((root / "Save_1.dat").string());
  ResumedScanSeconds = 5000;  // as if this scan had itself resumed one of 5000 s
  ASSERT_TRUE(WriteScanSaveFile(path));
  const UINT64 saved = StoredSeconds(ReadAll(path.ToUtf8()));
  ASSERT_GE(saved, 5000u);
  CurrentRun().blockMap.Free();
  const SectorInfo block3 = testsupport::CurrentRun().records.blocks[3]->at(0);

  fs::create_directories(dir);
  fs::copy_file(root / "Save_1.dat", dir / "Save_1.dat");
  source.savedScanPath = path;  // started from the saved scan: found in the ScanSave folder
  Scan();
  EXPECT_EQ(Analysed(), (std::vector<UINT64>{2 * kBlock, 3 * kBlock}));
  EXPECT_TRUE(Asked.empty());
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[0]);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(0).size, 999u);
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[1] && testsupport::CurrentRun().records.blocks[3]);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[3]->at(0).kind, block3.kind);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[3]->at(0).start, block3.start);
  // Its time goes on from the saved scan's.
  EXPECT_EQ(ResumedScanSeconds.load(), saved);
  EXPECT_GE(GetWholeScanSeconds(), saved);
  CString shown;
  ASSERT_TRUE(GetScanRateText(shown, 0, 4 * kBlock));
  EXPECT_EQ(shown.Find(GetLangText(u"ElapsedTime") + u": 1 " + GetLangText(u"RfHour")), 0) << shown.ToUtf8();

  // A damaged saved scan the user started from: told as a save that cannot be used, and nothing
  // is scanned in its place.
  std::vector<BYTE> bytes = ReadAll(dir / "Save_1.dat");
  bytes.resize(ScanEnd(bytes) - kTimeRecordBytes - 1);
  WriteAll(dir / "Save_1.dat", bytes);
  Scan();
  EXPECT_TRUE(Analysed().empty());
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], FormatText(GetLangText(u"SavedScanUnchecked").GetString(),
                                 CString::FromUtf8((dir / "Save_1.dat").string()).GetString(),
                                 SourceDisplayName(source).GetString()));
  EXPECT_EQ(ResumedScanSeconds.load(), 0u);
}

// The bytes of the scanned medium: a PNG start in each block (at sector 3, or at another sector
// for another medium of the same size and the same empty head and tail).
std::vector<uint8_t> MediumBytes(UINT64 pngSector) {
  std::vector<uint8_t> bytes(4 * kBlock * 512, 0);
  for (UINT64 b = 0; b < 4; ++b)
    std::memcpy(bytes.data() + (b * kBlock + pngSector) * 512, "\x89PNG\x0D\x0A\x1A\x0A", 8);
  return bytes;
}

bool HasRecordAt(UINT64 block, UINT64 start) {
  const auto& list = testsupport::CurrentRun().records.blocks[block];
  if (!list) return false;
  for (const SectorInfo& r : *list)
    if (r.start == start) return true;
  return false;
}

// Another medium of the same size and serial at the scanned one's path (a card swapped in the
// reader, an image file replaced): the saved scan is refused and told, nothing of it is taken
// over, the scan reads the medium there as a new one. The scanned medium back: the scan goes on
// from the save, and its later opens are held to what the saved run read too.
TEST_F(ScanSaveResume, OnlyTheMediumTheScanWasMadeOfTakesTheSavedScan) {
  Scan();
  testsupport::CurrentRun().records.blocks[0]->at(0).size = 999;
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  CurrentRun().blockMap.Set(1, BLOCK_HANDLED);
  fs::create_directories(dir);
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  ASSERT_TRUE(WriteScanSaveFile(path));
  CurrentRun().blockMap.Free();
  source.savedScanPath = path;

  auto other = std::make_shared<MemoryDevice>(MediumBytes(7), "serial-1");
  RegisterMemoryDevice(devicePath, other);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Other);
  EXPECT_EQ(CheckSavedScanMedium(path, source, false), SavedMediumCheck::Other);
  Scan();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked[0], FormatText(GetLangText(u"SavedScanOtherMedium").GetString(), u"mem"));
  EXPECT_TRUE(Analysed().empty()) << "the save asked for was refused: nothing scanned in its place";

  auto scanned = std::make_shared<MemoryDevice>(MediumBytes(3), "serial-1");
  RegisterMemoryDevice(devicePath, scanned);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same);
  Asked.clear();
  Scan();
  EXPECT_TRUE(Asked.empty());
  EXPECT_EQ(Analysed(), (std::vector<UINT64>{2 * kBlock, 3 * kBlock}));
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[0]->at(0).size, 999u);

  // A recovery after the resume reads block 0, which only the saved run read, from a medium
  // changed there alone: the look at what it read finds the change.
  for (const bool changed : {false, true}) {
    std::vector<uint8_t> bytes = MediumBytes(3);
    if (changed) bytes[3 * 512 + 100] = 1;
    RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(bytes, "serial-1"));
    DeviceHandle h;
    ASSERT_TRUE(OpenDevice(source, h));
    ReadTrail trail;
    h.readTrail = &trail;
    trail.Note(0, kBlock);
    EXPECT_EQ(MediumUnchanged(h), changed ? FALSE : TRUE) << (changed ? "changed" : "the same");
    CloseDevice(h);
  }
}

// A save made before media were kept: the device's size and the structures the save holds, read
// again at their places, tell another medium; they never prove the scanned one (twin cards share
// their boot sectors), so such a save is not used even there, and the user is told why.
TEST_F(ScanSaveResume, AnOlderSaveIsRefusedByItsOwnStructuresAndNeverProvedByThem) {
  std::vector<uint8_t> bytes = MediumBytes(3);
  for (int i = 0; i < 440; ++i) bytes[i] = uint8_t(i * 7 + 1);
  bytes[510] = 0x55;
  bytes[511] = 0xAA;
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(bytes, "serial-1"));
  Scan();
  SectorInfo mbr;
  mbr.kind = KEY_MBR;
  mbr.start = 0;
  auto copy = std::make_shared<SectorCopy>();
  std::memcpy(copy->data(), bytes.data(), 512);
  mbr.payload = copy;
  testsupport::CurrentRun().records.blocks[0]->push_back(mbr);
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  fs::create_directories(dir);
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  ASSERT_TRUE(WriteScanSaveFile(path));
  CurrentRun().blockMap.Free();
  // Cut the file before its medium records, as an older program wrote it.
  std::vector<BYTE> file = ReadAll(path.ToUtf8());
  ASSERT_GE(file.size(), SCAN_SAVE_MEDIUM_AT_BYTES);
  ASSERT_EQ(std::memcmp(file.data() + file.size() - SCAN_SAVE_MEDIUM_AT_BYTES, SCAN_SAVE_MEDIUM_AT_TAG, 4),
            0);
  UINT64 at = 0;
  std::memcpy(&at, file.data() + file.size() - 8, 8);
  file.resize(size_t(at));
  WriteAll(path.ToUtf8(), file);

  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Unchecked);
  std::vector<uint8_t> otherHead = bytes;
  otherHead[20] ^= 0xFF;
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    SavedMediumCheck expected;
  } cases[] = {
      {"another boot sector", otherHead, SavedMediumCheck::Other},
      {"another size", std::vector<uint8_t>(bytes.begin(), bytes.end() - kBlock * 512),
       SavedMediumCheck::Other},
      {"the same medium", bytes, SavedMediumCheck::Unchecked},
  };
  for (const auto& c : cases) {
    RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(c.bytes, "serial-9"));
    EXPECT_EQ(CheckSavedScanMedium(path, source, true), c.expected) << c.what;
  }
  source.savedScanPath = path;
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(otherHead, "serial-1"));
  Scan();
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_TRUE(Analysed().empty());
}

// An image this program made ends with its trailer after whole blocks, which is read as no data;
// an earlier build read it as the image's last sector. Its save of the whole file (map, kept
// length, print and samples of the trailer sector, as it wrote them) resumes on that image, with
// no block past the data; the same file holding another medium's image is still refused.
TEST_F(ScanSaveResume, ASaveOfAnImageWithItsTrailerResumesOnTheImage) {
  const UINT64 dataBytes = 2 * IMAGE_BLOCK_BYTES, whole = dataBytes + IMAGE_TRAILER_BYTES;
  const fs::path image = dir / "Disk.img";
  fs::create_directories(dir);
  std::string trailer = std::string(IMAGE_TRAILER_MAGIC) +
                        "   All: 16.00(MB)   OK: 16.00(MB)   Failed: 0(B)     Success Rate: 100%";
  trailer.resize(IMAGE_TRAILER_BYTES, '\0');
  auto writeImage = [&](char tag) {
    std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) out.open(image, std::ios::binary | std::ios::out);
    for (const UINT64 sector : {UINT64(0), UINT64(20000), dataBytes / 512 - 1}) {
      out.seekp(std::streamoff(sector * 512));
      out << std::string(512, char(tag + sector % 7));
    }
    out.seekp(std::streamoff(dataBytes));
    out << trailer;
  };
  writeImage('a');
  ASSERT_EQ(fs::file_size(image), whole);
  PartInfo part;
  part.devicePath = CString::FromUtf8(image.string());
  part.sectorCount = part.deviceSectors = dataBytes / 512;

  // The earlier build's kept medium: the file's whole length, its print places and a sample in
  // the trailer's block hashed from the file as it is.
  KeptMedium kept;
  {
    DeviceHandle h;
    ASSERT_TRUE(OpenDevice(part, h));
    kept.identity = h.handle->Identity();
    CloseDevice(h);
  }
  kept.identity.lengthBytes = whole;
  const std::vector<BYTE> file = ReadAll(image.string());
  for (const uint64_t sector : MediumPrintPlaces(whole, false))
    kept.print.push_back({sector, SectorPrintHash(file.data() + sector * 512)});
  ASSERT_EQ(kept.print.back().sector, dataBytes / 512);
  kept.totalSectors = whole / 512;
  kept.samples.push_back({0, SECTORS_PER_BLOCK, 0, SectorPrintHash(file.data())});
  kept.samples.push_back({dataBytes / 512, 1, 0, SectorPrintHash(file.data() + dataBytes)});
  const CString save = CString::FromUtf8((dir / "Save_1.dat").string());
  {
    ScanSaveStream s;
    ASSERT_TRUE(s.Open(save, ScanSaveOpen::CreateNew));
    const std::vector<BYTE> map{BLOCK_HANDLED, 0, 0};  // three blocks: the trailer's is the third
    const std::u16string text(20, u'd');
    ASSERT_TRUE(s.Write("QXD4", 4) && s.WriteU32(40) && s.Write(text.data(), 40));
    ASSERT_TRUE(s.WriteU32(DWORD(map.size())) && s.Write(map.data(), map.size()));
    ASSERT_TRUE(s.WriteU64(SECTORS_PER_BLOCK) && s.WriteU64(0) && s.WriteU64(2 * SECTORS_PER_BLOCK));
    ASSERT_TRUE(s.WriteU32(0) && s.WriteU32(0) && s.WriteU32(0));
    ASSERT_TRUE(WriteMediumRecords(s, s.Written(), {}, &kept));
    ASSERT_TRUE(s.Close());
  }

  EXPECT_EQ(CheckSavedScanMedium(save, part, true), SavedMediumCheck::Same);
  // Its listing's sectors, the whole file's, are taken as the image's when it is resumed from the list.
  EXPECT_EQ(ImageSectorsForSave(part.devicePath, whole / 512), dataBytes / 512);
  EXPECT_EQ(ImageSectorsForSave(part.devicePath, dataBytes / 512), dataBytes / 512);
  job->source = part;
  SavedMediumCheck refused = SavedMediumCheck::Same;
  ASSERT_TRUE(ReadScanSaveFile(*job, save, &refused));
  EXPECT_EQ(job->run.blockMap.size, 2u);
  EXPECT_LE(job->run.rangeEnd, 2 * SECTORS_PER_BLOCK);
  ASSERT_TRUE(job->resumedMedium);
  EXPECT_EQ(job->resumedMedium->identity.lengthBytes, dataBytes);
  for (const SectorPrint& p : job->resumedMedium->print) EXPECT_LT(p.sector, dataBytes / 512);
  DeviceHandle h;
  ASSERT_TRUE(OpenDevice(part, h));
  EXPECT_TRUE(MatchesKeptMedium(h, *job->resumedMedium, true));
  CloseDevice(h);
  job->run.blockMap.Free();

  // The same file, now the image of another medium of the same size.
  writeImage('k');
  ASSERT_EQ(fs::file_size(image), whole);
  EXPECT_EQ(CheckSavedScanMedium(save, part, true), SavedMediumCheck::Other);
  EXPECT_FALSE(ReadScanSaveFile(*job, save, &refused));
  EXPECT_EQ(refused, SavedMediumCheck::Other);
}

// Moving a save onto another device keeps that device's identity, so it is found and resumed
// there; the content decides whether it may move at all.
TEST_F(ScanSaveResume, AMovedSaveResumesOnTheDeviceItWasMovedTo) {
  source.diskName = CString(std::u16string(200, u'd').c_str());  // a file long enough to be moved
  Scan();
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  fs::create_directories(dir);
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  ASSERT_TRUE(WriteScanSaveFile(path));
  CurrentRun().blockMap.Free();
  // The same content on a disk with another serial: a copy of the scanned one.
  const std::string clonePath = "mem:scansave-clone";
  RegisterMemoryDevice(clonePath, std::make_shared<MemoryDevice>(MediumBytes(3), "serial-2"));
  PartInfo clone = MemorySource(clonePath, 4 * kBlock);
  EXPECT_EQ(CheckSavedScanMedium(path, clone, true), SavedMediumCheck::Absent) << "another device";
  EXPECT_EQ(CheckSavedScanMedium(path, clone, false), SavedMediumCheck::Same) << "its content";
  DeviceHandle h;
  ASSERT_TRUE(OpenPresentDevice(clone, h));
  const DeviceIdentity identity = h.identity;
  CloseDevice(h);
  const CString moved = CString::FromUtf8((dir / "Save_2.dat").string());
  ASSERT_TRUE(RetargetScanSave(path, moved, u"A much longer device description", &identity));
  EXPECT_EQ(CheckSavedScanMedium(moved, clone, true), SavedMediumCheck::Same);
  EXPECT_EQ(CheckSavedScanMedium(moved, source, true), SavedMediumCheck::Absent);
  RegisterMemoryDevice(clonePath, nullptr);
}

// The scan of the registered medium, saved while blocks 0 and 1 were handled.
CString SaveHalfScan(const fs::path& dir) {
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  CurrentRun().blockMap.Set(1, BLOCK_HANDLED);
  fs::create_directories(dir);
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  EXPECT_TRUE(WriteScanSaveFile(path));
  CurrentRun().blockMap.Free();
  return path;
}

// A card without a file system, its pictures found by carving only: a save cut anywhere inside its
// medium records (a full disk, a crash while saving), and a save of the previous version (cut
// where they begin), is refused by every check on another card of the same size and serial; on
// its own card it is taken once its findings' prints are whole, and before that refused as a save
// that cannot be checked.
TEST_F(ScanSaveResume, ASaveCutInItsMediumRecordsIsCheckedByItsFindings) {
  Scan();
  const CString path = SaveHalfScan(dir);
  const std::vector<BYTE> whole = ReadAll(path.ToUtf8());
  const size_t first = ScanEnd(whole);
  ASSERT_LT(first, whole.size());
  ASSERT_EQ(std::memcmp(whole.data() + first, "MFND", 4), 0) << "the findings lead the medium records";
  const size_t printsEnd = first + SCAN_SAVE_TAG_HEAD_BYTES + Le32(whole.data() + first + 4);
  const auto other = std::make_shared<MemoryDevice>(MediumBytes(7), "serial-1");
  const auto own = std::make_shared<MemoryDevice>(MediumBytes(3), "serial-1");
  const CString cut = CString::FromUtf8((dir / "Save_2.dat").string());
  for (size_t length = first; length < whole.size(); ++length) {
    WriteAll(cut.ToUtf8(), std::vector<BYTE>(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
    const std::string at =
        "cut at " + std::to_string(length - first) + " of " + std::to_string(whole.size() - first);
    RegisterMemoryDevice(devicePath, other);
    EXPECT_EQ(CheckSavedScanMedium(cut, source, true), SavedMediumCheck::Other) << at;
    EXPECT_EQ(CheckSavedScanMedium(cut, source, false), SavedMediumCheck::Other) << at;
    SavedMediumCheck refused = SavedMediumCheck::Same;
    EXPECT_FALSE(ReadScanSaveFile(*job, cut, &refused)) << at;
    EXPECT_EQ(refused, SavedMediumCheck::Other) << at;
    RegisterMemoryDevice(devicePath, own);
    const bool proved = length >= printsEnd;
    EXPECT_EQ(CheckSavedScanMedium(cut, source, true),
              proved ? SavedMediumCheck::Same : SavedMediumCheck::Unchecked)
        << at;
    EXPECT_EQ(ReadScanSaveFile(*job, cut, &refused), proved) << at;
    if (HasFailure()) break;
  }
  // A byte of the medium records damaged (a length, a count, a hash, the pointer) never lets the
  // other card through.
  RegisterMemoryDevice(devicePath, other);
  for (size_t at = first; at < whole.size() && !HasFailure(); ++at) {
    std::vector<BYTE> damaged = whole;
    damaged[at] ^= 0xFF;
    WriteAll(cut.ToUtf8(), damaged);
    EXPECT_NE(CheckSavedScanMedium(cut, source, true), SavedMediumCheck::Same) << "byte " << at - first;
    EXPECT_NE(CheckSavedScanMedium(cut, source, false), SavedMediumCheck::Same) << "byte " << at - first;
  }
}

// Two cards alike in size, serial, head, tail and every block's sampled sector; only the pictures'
// bytes after their first bytes differ. A whole save of one is refused on the other by every road
// (the load's check, Continue's, Change device's), and taken on its own.
TEST_F(ScanSaveResume, ATwinCardWithOtherPicturesIsRefused) {
  const auto card = [](uint8_t picture) {
    std::vector<uint8_t> bytes = MediumBytes(3);
    for (UINT64 b = 0; b < 4; ++b) {
      std::memset(bytes.data() + (b * kBlock + 3) * 512 + 64, picture, 7 * 512 - 64);
      std::memset(bytes.data() + (b * kBlock + kBlock - 1) * 512, 0x5A, 100);  // alike on both
    }
    return bytes;
  };
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(card(1), "serial-1"));
  Scan();
  const CString path = SaveHalfScan(dir);
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(card(2), "serial-1"));
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Other);
  EXPECT_EQ(CheckSavedScanMedium(path, source, false), SavedMediumCheck::Other);
  SavedMediumCheck refused = SavedMediumCheck::Same;
  EXPECT_FALSE(ReadScanSaveFile(*job, path, &refused));
  EXPECT_EQ(refused, SavedMediumCheck::Other);
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(card(1), "serial-1"));
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same);
  EXPECT_TRUE(ReadScanSaveFile(*job, path));
}

// Two cards alike in size, layout and every block's sampled sector, only the pictures' bytes
// differ, read as a read-only loop device over one backing file: the first card scanned and saved,
// then the second card's bytes at the same path and node. The load's check, Continue's and Change
// device's refuse the save and leave it as it was; the first card back, it is taken.
TEST_F(ScanSaveResume, ATwinCardAtTheSameLoopDeviceIsRefused) {
  const auto card = [](uint8_t picture) {
    std::vector<uint8_t> bytes = MediumBytes(3);
    for (UINT64 b = 0; b < 4; ++b) {
      std::memset(bytes.data() + (b * kBlock + 3) * 512 + 64, picture, 7 * 512 - 64);
      std::memset(bytes.data() + (b * kBlock + kBlock - 1) * 512, 0x5A, 100);
    }
    return bytes;
  };
  const fs::path backing = root / "card.img";
  WriteAll(backing.string(), card(1));
  testsupport::LoopDevice loop(backing.string(), true, 512);
  if (loop.node.empty()) GTEST_SKIP() << "no loop device can be made here";
  source = MemorySource(loop.node, 4 * kBlock);
  source.diskName = u"Card reader";
  Scan();
  const CString path = SaveHalfScan(dir);
  const std::vector<BYTE> saved = ReadAll(path.ToUtf8());
  const auto put = [&](uint8_t picture) {
    const std::vector<uint8_t> bytes = card(picture);
    std::fstream out(backing, std::ios::in | std::ios::out | std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    testsupport::Shell("blockdev --flushbufs '" + loop.node + "'");
  };
  put(2);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Other) << "Continue";
  EXPECT_EQ(CheckSavedScanMedium(path, source, false), SavedMediumCheck::Other) << "Change device";
  SavedMediumCheck refused = SavedMediumCheck::Same;
  EXPECT_FALSE(ReadScanSaveFile(*job, path, &refused)) << "the device page's question";
  EXPECT_EQ(refused, SavedMediumCheck::Other);
  EXPECT_EQ(ReadAll(path.ToUtf8()), saved) << "the save as it was";
  put(1);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same);
  EXPECT_TRUE(ReadScanSaveFile(*job, path));
}

// JPEGs made by ImageMagick, one per seed from `seed` on, each as its whole file.
std::vector<std::vector<BYTE>> Pictures(const fs::path& dir, int seed, int count, const std::string& size) {
  std::vector<std::vector<BYTE>> pictures;
  for (int i = 0; i < count; ++i) {
    const std::string file = (dir / ("p" + std::to_string(seed + i) + ".jpg")).string();
    if (!testsupport::Shell("convert -seed " + std::to_string(seed + i) + " -size " + size +
                            " plasma:fractal -quality 90 '" + file + "'"))
      return {};
    pictures.push_back(ReadAll(file));
  }
  return pictures;
}

// pictures laid on a blank medium of four blocks, each at its sector.
std::vector<uint8_t> WithPictures(const std::vector<std::vector<BYTE>>& pictures,
                                  const std::vector<UINT64>& sectors) {
  std::vector<uint8_t> bytes(4 * kBlock * 512, 0);
  for (size_t i = 0; i < pictures.size() && i < sectors.size(); ++i)
    std::memcpy(bytes.data() + sectors[i] * 512, pictures[i].data(), pictures[i].size());
  return bytes;
}

// A card without a file system and its twin, of the same size and serial, with other pictures
// at the same places (two cards filled by one camera). Whatever cut of the save, from its scan
// time on, and whatever single damaged byte of its time and medium records, the twin never takes
// it, by any road; the whole save is taken on its own card, also under another node.
TEST_F(ScanSaveResume, ATwinCardWithOtherPicturesNeverTakesACutOrDamagedSave) {
  const std::vector<UINT64> places{3, 5000, kBlock + 3, kBlock + 5000, 2 * kBlock + 3, 3 * kBlock + 3};
  const auto ownPictures = Pictures(root, 1, 6, "160x120"), twinPictures = Pictures(root, 101, 6, "160x120");
  if (ownPictures.empty() || twinPictures.empty()) GTEST_SKIP() << "ImageMagick is not here";
  const auto own = std::make_shared<MemoryDevice>(WithPictures(ownPictures, places), "serial-1");
  const auto twin = std::make_shared<MemoryDevice>(WithPictures(twinPictures, places), "serial-1");
  RegisterMemoryDevice(devicePath, own);
  Scan();
  ASSERT_TRUE(HasRecordAt(0, 3) && HasRecordAt(0, 5000) && HasRecordAt(1, kBlock + 3));
  const CString path = SaveHalfScan(dir);
  const std::vector<BYTE> whole = ReadAll(path.ToUtf8());
  const size_t first = ScanEnd(whole), time = first - kTimeRecordBytes;
  ASSERT_EQ(std::memcmp(whole.data() + time, SCAN_SAVE_TIME_TAG, 4), 0);
  ASSERT_EQ(std::memcmp(whole.data() + first, SCAN_SAVE_FINDINGS_TAG, 4), 0);
  const size_t printsEnd = first + SCAN_SAVE_TAG_HEAD_BYTES + Le32(whole.data() + first + 4);

  // Continue's check, Change device's and the device page's load.
  const auto takenOnTwin = [&](const CString& save) {
    RegisterMemoryDevice(devicePath, twin);
    return CheckSavedScanMedium(save, source, true) == SavedMediumCheck::Same ||
           CheckSavedScanMedium(save, source, false) == SavedMediumCheck::Same ||
           ReadScanSaveFile(*job, save);
  };
  EXPECT_FALSE(takenOnTwin(path));
  const CString cut = CString::FromUtf8((dir / "Save_2.dat").string());
  for (size_t length = time; length < whole.size() && !HasFailure(); ++length) {
    WriteAll(cut.ToUtf8(), std::vector<BYTE>(whole.begin(), whole.begin() + std::ptrdiff_t(length)));
    EXPECT_FALSE(takenOnTwin(cut)) << "cut at " << length - time;
    // On its own card: taken once its findings' prints are whole, else told it cannot be checked.
    RegisterMemoryDevice(devicePath, own);
    EXPECT_EQ(CheckSavedScanMedium(cut, source, true),
              length >= printsEnd ? SavedMediumCheck::Same : SavedMediumCheck::Unchecked)
        << "cut at " << length - time;
  }
  for (size_t at = time; at < whole.size() && !HasFailure(); ++at)
    for (const BYTE value : {BYTE(whole[at] ^ 0xFF), BYTE(whole[at] ^ 1), BYTE(0), BYTE(0xFF)}) {
      if (value == whole[at]) continue;
      std::vector<BYTE> damaged = whole;
      damaged[at] = value;
      WriteAll(cut.ToUtf8(), damaged);
      EXPECT_FALSE(takenOnTwin(cut)) << "byte " << at - time << " made " << int(value);
    }

  RegisterMemoryDevice(devicePath, own);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same);
  EXPECT_TRUE(ReadScanSaveFile(*job, path));
  const std::string otherNode = "mem:scansave-other-node";
  RegisterMemoryDevice(otherNode,
                       std::make_shared<MemoryDevice>(WithPictures(ownPictures, places), "serial-1"));
  job->source = MemorySource(otherNode, 4 * kBlock);
  EXPECT_EQ(CheckSavedScanMedium(path, job->source, true), SavedMediumCheck::Same);
  EXPECT_TRUE(ReadScanSaveFile(*job, path));
  job->run.blockMap.Free();
  RegisterMemoryDevice(otherNode, nullptr);
}

// A blank card scanned halfway and saved (nothing found, its samples and print all zeros): a card
// of the same size and serial holding pictures in the blocks the save marks done refuses it by
// every road; its own blank card takes it.
TEST_F(ScanSaveResume, ABlankCardsSaveIsRefusedOnACardWithPicturesWhereItWasDone) {
  const std::vector<uint8_t> blank(4 * kBlock * 512, 0);
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(blank, "serial-1"));
  Scan();
  const CString path = SaveHalfScan(dir);
  const auto pictures = Pictures(root, 1, 12, "800x600");
  if (pictures.empty()) GTEST_SKIP() << "ImageMagick is not here";
  // Laid one after the other from 3 MiB on, as a camera writes them.
  std::vector<UINT64> sectors{6144};
  for (size_t i = 1; i < pictures.size(); ++i)
    sectors.push_back(sectors.back() + (pictures[i - 1].size() + 32767) / 32768 * 64);
  ASSERT_LT(sectors.back() + pictures.back().size() / 512, 2 * kBlock) << "all in the blocks done";
  RegisterMemoryDevice(devicePath,
                       std::make_shared<MemoryDevice>(WithPictures(pictures, sectors), "serial-1"));
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Other);
  EXPECT_EQ(CheckSavedScanMedium(path, source, false), SavedMediumCheck::Other);
  SavedMediumCheck refused = SavedMediumCheck::Same;
  EXPECT_FALSE(ReadScanSaveFile(*job, path, &refused));
  EXPECT_EQ(refused, SavedMediumCheck::Other);
  RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(blank, "serial-1"));
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same);
  EXPECT_TRUE(ReadScanSaveFile(*job, path));
  job->run.blockMap.Free();
}

// A blank card's save (nothing found, every sample blank) paused after 1, 2 and 10 of its 11
// blocks, and one whose map was damaged to "all done", loaded on a card of the same size and
// serial with small pictures (below the 128 KiB between the sectors a check reads again) in the
// blocks it had done: refused, or every picture found by the resumed scan.
TEST_F(ScanSaveResume, ABlankCardsSaveNeverHidesSmallPicturesInTheBlocksItHadDone) {
  constexpr UINT64 kBlocks = 11;
  const auto pictures = Pictures(root, 1, 10, "160x120");
  if (pictures.empty()) GTEST_SKIP() << "ImageMagick is not here";
  // One picture in each of blocks 0 to 9, clear of the sectors 128 + 256 k a check reads and of
  // the block's last sector (its sample).
  std::vector<UINT64> sectors;
  std::vector<uint8_t> withPictures(kBlocks * kBlock * 512, 0);
  for (UINT64 b = 0; b < pictures.size(); ++b) {
    ASSERT_LT(pictures[b].size(), 120u * 512) << "a picture between two sectors read";
    sectors.push_back(b * kBlock + 256 * (b + 3) + 130);
    std::memcpy(withPictures.data() + sectors.back() * 512, pictures[b].data(), pictures[b].size());
  }
  const auto blank =
      std::make_shared<MemoryDevice>(std::vector<uint8_t>(kBlocks * kBlock * 512, 0), "serial-1");
  const auto card = std::make_shared<MemoryDevice>(std::move(withPictures), "serial-1");
  source = MemorySource(devicePath, kBlocks * kBlock);
  source.diskName = u"Memory disk";
  fs::create_directories(dir);
  const CString path = CString::FromUtf8((dir / "Save_1.dat").string());
  const struct {
    UINT64 done;
    bool damagedMap;
  } cases[] = {{1, false}, {2, false}, {10, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) +
                 (c.damagedMap ? " blocks, the map damaged to all done" : " blocks"));
    RegisterMemoryDevice(devicePath, blank);
    fs::remove(path.ToUtf8());
    testsupport::WriteWholeScanSave(path, devicePath, kBlocks * kBlock, c.done);
    ASSERT_FALSE(HasFatalFailure());
    if (c.damagedMap) {
      std::vector<BYTE> bytes = ReadAll(path.ToUtf8());
      std::fill_n(bytes.begin() + 412, kBlocks, BYTE(BLOCK_HANDLED));  // after the device text
      WriteAll(path.ToUtf8(), bytes);
    }
    RegisterMemoryDevice(devicePath, card);
    if (CheckSavedScanMedium(path, source, true) != SavedMediumCheck::Same) continue;  // refused
    source.savedScanPath = path;
    Scan();
    source.savedScanPath = CString();
    EXPECT_TRUE(Asked.empty()) << "the save was taken";
    for (UINT64 b = 0; b < sectors.size(); ++b)
      EXPECT_TRUE(HasRecordAt(b, sectors[b])) << "the picture in block " << b;
    ReleaseAllSectorInfo();
    Asked.clear();
  }
}

// A save whose findings' prints, or whose kept samples, lie past the medium's end was made of a
// longer medium: refused by every road, whether its other records are whole or cut, and nothing
// is read past the end.
TEST_F(ScanSaveResume, ASaveThatPointsPastTheEndIsRefusedWithoutReadingThere) {
  const auto card = std::make_shared<MemoryDevice>(MediumBytes(3), "serial-1");
  RegisterMemoryDevice(devicePath, card);
  Scan();
  const CString path = SaveHalfScan(dir);
  const std::vector<BYTE> whole = ReadAll(path.ToUtf8());
  const size_t first = ScanEnd(whole);
  ASSERT_EQ(std::memcmp(whole.data() + first, SCAN_SAVE_FINDINGS_TAG, 4), 0);
  const size_t prints = Le32(whole.data() + first + 8);
  const size_t printsEnd = first + SCAN_SAVE_TAG_HEAD_BYTES + Le32(whole.data() + first + 4);
  ASSERT_GT(prints, 0u);
  const UINT64 end = 4 * kBlock;
  std::vector<BYTE> findingsPast = whole;
  for (size_t i = 0; i < prints; ++i) {
    const UINT64 sector = end + 8 * i;
    std::memcpy(findingsPast.data() + first + 12 + 20 * i, &sector, 8);
  }
  // The last sample's block: u64 block, u32 sectors, u32 offset, u64 hash before the pointer.
  std::vector<BYTE> samplePast = whole;
  const UINT64 sampleBlock = end;
  std::memcpy(samplePast.data() + whole.size() - SCAN_SAVE_MEDIUM_AT_BYTES - 24, &sampleBlock, 8);
  const struct {
    const char* what;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"findings past the end", findingsPast},
      {"findings past the end, the rest cut",
       std::vector<BYTE>(findingsPast.begin(), findingsPast.begin() + std::ptrdiff_t(printsEnd))},
      {"a sample past the end", samplePast},
  };
  const CString save = CString::FromUtf8((dir / "Save_2.dat").string());
  for (const auto& c : cases) {
    WriteAll(save.ToUtf8(), c.bytes);
    card->ClearRequests();
    EXPECT_EQ(CheckSavedScanMedium(save, source, true), SavedMediumCheck::Other) << c.what;
    EXPECT_EQ(CheckSavedScanMedium(save, source, false), SavedMediumCheck::Other) << c.what;
    SavedMediumCheck refused = SavedMediumCheck::Same;
    EXPECT_FALSE(ReadScanSaveFile(*job, save, &refused)) << c.what;
    EXPECT_EQ(refused, SavedMediumCheck::Other) << c.what;
    for (const auto& [offset, length] : card->Requests())
      EXPECT_LE(offset + length, end * 512) << c.what << ": read at " << offset;
  }
}

// A save keeps what its own scan expects of its medium, whatever the expectations of the
// process hold by then (another source chosen since forgets them).
TEST_F(ScanSaveResume, ASaveKeepsTheMediumItsOwnScanExpects) {
  Scan();
  ForgetExpectedMedia();
  const CString path = SaveHalfScan(dir);
  SavedMedium medium;
  SectorInfoVector findings;
  UINT64 mapBlocks = 0;
  ASSERT_TRUE(ReadScanSaveMedium(path, medium, findings, mapBlocks));
  EXPECT_TRUE(medium.hasIdentity && medium.hasPrint && !medium.damaged);
  EXPECT_EQ(medium.kept.identity.serial, "serial-1");
  EXPECT_EQ(medium.kept.samples.size(), 4u) << "one per block the scan read";
}

// A save that keeps nothing a medium can be checked by (cut before its medium records, of a scan
// that had found nothing) is used on no medium, and the user is told why; a whole one is checked
// by its print.
TEST_F(ScanSaveResume, ASaveWithNothingToCheckItByIsNotUsed) {
  RegisterMemoryDevice(devicePath,
                       std::make_shared<MemoryDevice>(std::vector<uint8_t>(4 * kBlock * 512, 0), "serial-1"));
  Scan();
  const CString path = SaveHalfScan(dir);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Same) << "whole";
  std::vector<BYTE> file = ReadAll(path.ToUtf8());
  file.resize(ScanEnd(file));
  WriteAll(path.ToUtf8(), file);
  EXPECT_EQ(CheckSavedScanMedium(path, source, true), SavedMediumCheck::Unchecked);
  EXPECT_EQ(CheckSavedScanMedium(path, source, false), SavedMediumCheck::Unchecked);
  job->source = source;
  job->source.savedScanPath = path;
  job->mode = MODE_DEEP;
  EXPECT_EQ(LoadSavedScanForSetup(*job), SavedScanLoad::Refused);
  ASSERT_EQ(Asked.size(), 1u);
  // No entry lists it: named by its path.
  EXPECT_EQ(Asked[0], FormatText(GetLangText(u"SavedScanUnchecked").GetString(), path.GetString(), u"mem"));
}

// A load the user stops (Back, Stop) leaves the save as it was: it is not told as damaged, and it
// still loads afterwards.
TEST_F(ScanSaveResume, ALoadStoppedByTheUserIsNotToldAsADamagedSave) {
  Scan();
  const CString path = SaveHalfScan(dir);
  job->source = source;
  job->source.savedScanPath = path;
  job->mode = MODE_DEEP;
  state = SCAN_STOP;
  EXPECT_EQ(LoadSavedScanForSetup(*job), SavedScanLoad::Refused);
  EXPECT_TRUE(Asked.empty()) << Asked.front().ToUtf8();
  state = SCAN_RUNNING;
  EXPECT_EQ(LoadSavedScanForSetup(*job), SavedScanLoad::Loaded);
  EXPECT_TRUE(Asked.empty());
}

// The save a resumed scan came from is deleted (the finished scan's save declined) or replaced (a
// new save) only on the medium it was made of: a twin card put in after the load keeps it.
TEST_F(ScanSaveResume, TheSaveAResumedScanCameFromGoesOnlyOnItsOwnMedium) {
  Scan();
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  CurrentRun().NoteCount(0, 0);
  BeginScanRunSaves(MODE_DEEP);
  uint32_t word = SCAN_RUNNING;
  SaveDiskScanDataThread(&word);
  ASSERT_EQ(word, SCAN_FINISHED);
  std::vector<ScanSaveEntry> entries;
  ASSERT_TRUE(ReadScanSaveIndex(entries) && entries.size() == 1);
  CString path;
  ASSERT_TRUE(ScanSaveDataPath(entries[0], path));
  std::vector<uint8_t> twin = MediumBytes(3);
  for (UINT64 b = 0; b < 4; ++b) twin[(b * kBlock + 3) * 512 + 200] = 9;
  const struct {
    const char* what;
    bool twin, saveAgain;
    size_t entries;
    bool kept;
  } cases[] = {
      {"twin, the finished scan's save declined", true, false, 1, true},
      {"twin, saved again", true, true, 2, true},
      {"its own card, the finished scan's save declined", false, false, 1, false},
  };
  for (const auto& c : cases) {
    RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(MediumBytes(3), "serial-1"));
    BeginScanRunSaves(MODE_DEEP);
    job->source = source;
    job->source.savedScanPath = path;
    job->mode = MODE_DEEP;
    ASSERT_EQ(LoadSavedScanForSetup(*job), SavedScanLoad::Loaded) << c.what;
    if (c.twin) RegisterMemoryDevice(devicePath, std::make_shared<MemoryDevice>(twin, "serial-1"));
    ResumedScanSeconds = 2 * SAVE_OFFER_MIN_SECONDS;
    CurrentRun().blockMap.Allocate(40);
    for (UINT64 b = 0; b < 40; ++b) CurrentRun().blockMap.Set(b, BLOCK_HANDLED);
    if (c.saveAgain) {
      word = SCAN_RUNNING;
      SaveDiskScanDataThread(&word);
      EXPECT_EQ(word, SCAN_FINISHED) << c.what;
    } else {
      Answer = FALSE;
      OfferToSaveScanData(CurrentRun(), true);
    }
    ASSERT_TRUE(ReadScanSaveIndex(entries));
    EXPECT_EQ(entries.size(), c.entries) << c.what;
    EXPECT_EQ(fs::exists(path.ToUtf8()), c.kept) << c.what;
  }
  CurrentRun().blockMap.Free();
}

BOOL SaveFails() { return FALSE; }

// The save a finished scan resumed would be offered to continue a scan that is over: it goes when
// the user declines to save the whole scan, and stays when the save the user asked for failed.
TEST_F(ScanSaveResume, TheSaveAFinishedScanResumedGoesUnlessItsOwnSaveFailed) {
  Scan();
  CurrentRun().blockMap.Allocate(4);
  CurrentRun().blockMap.Set(0, BLOCK_HANDLED);
  // The map set by hand is the scan's state: the count of the scan above no longer holds.
  CurrentRun().NoteCount(0, 0);
  BeginScanRunSaves(MODE_DEEP);
  uint32_t word = SCAN_RUNNING;
  SaveDiskScanDataThread(&word);
  ASSERT_EQ(word, SCAN_FINISHED);
  std::vector<ScanSaveEntry> entries;
  ASSERT_TRUE(ReadScanSaveIndex(entries));
  ASSERT_EQ(entries.size(), 1u);
  CString path;
  ASSERT_TRUE(ScanSaveDataPath(entries[0], path));
  SetSaveScanDataFn(SaveFails);
  for (const BOOL yes : {TRUE, FALSE}) {
    job->source = source;
    job->source.savedScanPath = path;
    job->mode = MODE_DEEP;
    ASSERT_EQ(LoadSavedScanForSetup(*job), SavedScanLoad::Loaded);
    // Enough time and blocks for the offer to be made.
    ResumedScanSeconds = 2 * SAVE_OFFER_MIN_SECONDS;
    CurrentRun().blockMap.Allocate(40);
    for (UINT64 b = 0; b < 40; ++b) CurrentRun().blockMap.Set(b, BLOCK_HANDLED);
    Asked.clear();
    Answer = yes;
    OfferToSaveScanData(CurrentRun(), true);
    ASSERT_FALSE(Asked.empty());
    EXPECT_EQ(Asked[0], GetLangText(u"IfSaveWholeScan"));
    ASSERT_TRUE(ReadScanSaveIndex(entries));
    EXPECT_EQ(entries.size(), yes ? 1u : 0u) << (yes ? "the save failed" : "declined");
    EXPECT_EQ(fs::exists(path.ToUtf8()), bool(yes));
  }
  SetSaveScanDataFn(nullptr);
  CurrentRun().blockMap.Free();
}

}  // namespace
