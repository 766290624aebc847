// A source that goes away, is replaced, or stops reading once the scan has read it: the end of
// the scan says so instead of listing nothing, what was found before is still offered, and a
// recovery from it counts nothing as written that was not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "core/cfgtable.h"
#include "core/config.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "platform/byteorder.h"
#include "platform/msgdlg.h"
#include "scan/recoverjob.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/storetestutil.h"
#include "support/files.h"
#include "support/jobsource.h"
#include "support/tempdir.h"
#include "support/tools.h"

namespace fs = std::filesystem;

namespace {

std::mutex MessagesLock;
std::vector<std::u16string> Messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  std::lock_guard<std::mutex> g(MessagesLock);
  Messages.push_back(text.Str());
  return FALSE;
}

// What happens to the medium once the analysis has ended, before the end of scan lists it.
std::function<void()> AtAnalysisEnd;
bool RunFault(ScanState*) {
  AtAnalysisEnd();
  return true;
}

class LostSource : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"mkfs.fat", "mcopy"})
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
    storetest::LoadConfig();
    InitFileTypeTable();
    SetCfgValue(SoftCfgTable, u"Default-ParseFileSys:", u"1");
    SetCfgValue(LangTable, u"LsSourceLost", u"%s was lost");
    SetCfgValue(LangTable, u"LsVolumesUnreadable", u"%u volumes unreadable");
    LangTableLoaded = TRUE;
    SetMessageDlgHook(RecordMessage);
    Messages.clear();
    ScanMainWindow = nullptr;
    ResetNtfsScanLists();
    testsupport::CurrentRun().knownPartStarts.clear();
    // A FAT16 volume with files in its root.
    const std::string img = (dir.path() / "vol.img").string();
    ASSERT_TRUE(testsupport::MakeFatImage(img, "16M", "-F 16"));
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i) {
      files.push_back((dir.path() / ("f" + std::to_string(i) + ".txt")).string());
      testsupport::WriteAll(files.back(), std::string(3000 + i, char('a' + i)));
    }
    ASSERT_TRUE(testsupport::FatCopy(img, files, ""));
    const std::string text = testsupport::ReadString(img);
    bytes.assign(text.begin(), text.end());
    dev = std::make_shared<MemoryDevice>(bytes, "serial-lost");
    RegisterMemoryDevice(path, dev);
  }
  void TearDown() override {
    SetMessageDlgHook(nullptr);
    RegisterMemoryDevice(path, nullptr);
    ForgetStoredDeepScanParam();
    ReleaseAllSectorInfo();
    TheFileStore().Reset(nullptr, FALSE);
    ResetNtfsScanLists();
    AtAnalysisEnd = nullptr;
  }
  // A whole deep scan with its end, the parsers' own reading only.
  void Scan() {
    job->source = MemorySource(path, bytes.size() / 512);
    job->param = DefaultDeepScanParam(job->source, MODE_DEEP);
    job->param.options[OPT_SHOW_WHILE_SCANNING] = 0;
    job->param.options[OPT_NTFS_SEARCH] = 0;
    job->watch.analysisEnded = &RunFault;
    state = SCAN_RUNNING;
    ASSERT_TRUE(StartDeepScan(job));
    ASSERT_TRUE(WaitScanEnd());
  }
  bool Told(const std::u16string& text) {
    std::lock_guard<std::mutex> g(MessagesLock);
    return std::find(Messages.begin(), Messages.end(), text) != Messages.end();
  }
  // Whether a listed volume holds f0.txt.
  bool VolumeListed() {
    FileStore& store = TheFileStore();
    auto guard = store.Lock();
    for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
      const PartInfo* p = store.SourceRecord(s);
      for (DWORD i = ROOT_FOLDER_INDEX + 1; p && i < p->NextIndex(); ++i)
        if (const FileInfo* f = p->GetFile(i); f && f->name && CString(f->name) == u"f0.txt") return true;
    }
    return false;
  }

  testsupport::TempDir dir{"lostsource"}, target{"lostsource-out"};
  std::string path = "mem:lostsource";
  std::vector<uint8_t> bytes;
  std::shared_ptr<MemoryDevice> dev;
  std::shared_ptr<DeepScanJob> job = std::make_shared<DeepScanJob>();
  ScanState& state = job->state;
};

TEST_F(LostSource, TheSameMediumListsItsVolume) {
  AtAnalysisEnd = [] {};
  Scan();
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(ScanSourceLost.load(), 0u);
  EXPECT_EQ(VolumesUnreadable.load(), 0u);
  EXPECT_TRUE(VolumeListed());
  RecoverJob job;
  EXPECT_TRUE(RecoverAllToFolder(CString::FromUtf8(target.path().string()), job));
  EXPECT_EQ(job.filesWritten, 4u);
}

// A boot sector its disk contradicts (a FAT16 total of 3.4 billion sectors on a 16 MiB medium) is
// told at the scan's end, naming the volume, and its files are still listed; an intact one is not
// told.
TEST_F(LostSource, ABootSectorItsDiskContradictsIsToldAtTheScanEnd) {
  SetCfgValue(LangTable, u"LayoutCorrectedOne", u"%u corrected: %s");
  AtAnalysisEnd = [] {};
  const auto toldCorrected = [] {
    std::lock_guard<std::mutex> g(MessagesLock);
    return std::count_if(Messages.begin(), Messages.end(),
                         [](const std::u16string& m) { return m.rfind(u"1 corrected: ", 0) == 0; });
  };
  Scan();
  EXPECT_EQ(toldCorrected(), 0) << "intact";
  bytes[19] = bytes[20] = 0;
  PutLe32(bytes.data() + 32, 3400000000u);
  dev->Replug(bytes, "serial-lost");
  Messages.clear();
  Scan();
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(toldCorrected(), 1);
  EXPECT_TRUE(VolumeListed());
}

// Gone, replaced by another stick under the same name, or (as a detached loop device) still
// there with 0 bytes: the end of scan never reads it, says the device was lost, and still offers
// the found-files list; a recovery from it fails without writing anything.
TEST_F(LostSource, ASourceGoneOrReplacedAfterTheReadingIsToldAndNeverRead) {
  const struct {
    const char* what;
    std::function<void(MemoryDevice&, const std::vector<uint8_t>&)> fault;
  } cases[] = {
      {"unplugged", [](MemoryDevice& d, const std::vector<uint8_t>&) { d.Unplug(); }},
      {"another medium of the same size",
       [](MemoryDevice& d, const std::vector<uint8_t>& b) {
         d.Replug(std::vector<uint8_t>(b.size(), 0), "serial-other");
       }},
      {"0 bytes long", [](MemoryDevice& d, const std::vector<uint8_t>&) { d.Replug({}, "serial-lost"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Messages.clear();
    dev->Replug(bytes, "serial-lost");
    AtAnalysisEnd = [&] {
      c.fault(*dev, bytes);
      dev->ClearRequests();
    };
    Scan();
    EXPECT_EQ(ScanSourceLost.load(), 1u);
    EXPECT_TRUE(Told(u"mem:lostsource was lost")) << "named by its device";
    EXPECT_TRUE(dev->Requests().empty()) << "the other medium was read";
    EXPECT_FALSE(VolumeListed());
    EXPECT_GT(TheFileStore().SourceCount(), FOUND_FILES_SOURCE) << "what was found is offered";

    RecoverJob job;
    EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.path().string()), job));
    EXPECT_TRUE(job.deviceFailed);
    EXPECT_EQ(job.filesWritten, 0u);
    EXPECT_EQ(job.bytesWritten, 0u);
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_TRUE(dev->Requests().empty());
  }
}

// Recover with the scanned medium gone says so at once, never asking for a folder first; with the
// same medium back it asks.
int FolderAsked = 0;
BOOL CountFolderQuestion(DWORD, UINT64, HWND, CString*, DWORD*, DWORD*, CString*) {
  ++FolderAsked;
  return FALSE;
}

TEST_F(LostSource, RecoverWithTheMediumGoneSaysSoBeforeAskingForAFolder) {
  AtAnalysisEnd = [&] { dev->Unplug(); };
  Scan();
  ASSERT_EQ(ScanSourceLost.load(), 1u);
  RecoverJobHooks hooks;
  hooks.saveParamDlg = &CountFolderQuestion;
  SetRecoverJobHooks(hooks);
  FolderAsked = 0;
  Messages.clear();
  SaveCurrentFile(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX, nullptr);
  EXPECT_EQ(FolderAsked, 0);
  EXPECT_TRUE(Told(u"mem:lostsource was lost"));
  dev->Replug(bytes, "serial-lost");
  Messages.clear();
  SaveCurrentFile(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX, nullptr);
  EXPECT_EQ(FolderAsked, 1) << "the same medium is back";
  EXPECT_FALSE(Told(u"mem:lostsource was lost"));
  SetRecoverJobHooks(RecoverJobHooks());
}

// Sectors that did not read are told once every block read is analysed: the first block's
// analysis is held until the reading is over, so a message the reader gave at its end would come
// while a block is still to be analysed.
std::atomic<int> BlocksAnalysed{0};
std::atomic<int> AnalysedWhenTold{-1};
ScanRun* HeldRun = nullptr;
BOOL NoteAnalysedWhenTold(const CString& text, const CString& first, const CString& second) {
  if (text.Find(u"could not be read") >= 0) AnalysedWhenTold = BlocksAnalysed.load();
  return RecordMessage(text, first, second);
}

TEST_F(LostSource, UnreadSectorsAreToldOnceEveryBlockReadIsAnalysed) {
  SetCfgValue(LangTable, u"ScanSectorsUnreadableOne", u"%u sector (%s) could not be read");
  dev->FailSector(5);
  AtAnalysisEnd = [] {};
  BlocksAnalysed = 0;
  AnalysedWhenTold = -1;
  HeldRun = &job->run;
  job->watch.blockAnalysed = [](UINT64) {
    if (BlocksAnalysed.fetch_add(1) != 0) return;
    while (HeldRun->readerFinished.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  SetMessageDlgHook(NoteAnalysedWhenTold);
  Scan();
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(AnalysedWhenTold.load(), int(bytes.size() / 512 / SECTORS_PER_BLOCK));
}

// A block read finds the device gone while nobody is there to reconnect it (the headless tool):
// the scan is told as one that lost its source, even though the end of scan reads again.
TEST_F(LostSource, ADeviceGoneDuringTheReadingIsTold) {
  dev->FailSector(SECTORS_PER_BLOCK + 5, ENODEV);
  AtAnalysisEnd = [] {};
  Scan();
  EXPECT_EQ(ScanSourceLost.load(), 1u);
  EXPECT_TRUE(Told(u"mem:lostsource was lost")) << "named by its device";
}

// Reads of the medium that come back empty before its end (a loop device detached under the scan:
// the node stays, 0 bytes long) are failed reads of a lost medium, found so before any sector is
// read again on its own: during the scan and during a recovery, the source is told lost, the
// recovery fails, and the gone medium is asked only a few times more.
TEST_F(LostSource, AMediumThatReadsEmptyIsLostNotEmpty) {
  const auto after = [&](uint64_t from) {
    size_t n = 0;
    for (const auto& [offset, length] : dev->Requests()) n += offset + length > from ? 1 : 0;
    return n;
  };
  dev->DetachAfterBytes(SCAN_BLOCK_BYTES + 65536);  // early in the second block
  AtAnalysisEnd = [] {};
  Scan();
  EXPECT_EQ(ScanSourceLost.load(), 1u);
  EXPECT_TRUE(Told(u"mem:lostsource was lost"));
  EXPECT_LT(after(SCAN_BLOCK_BYTES), 64u) << "the second block read again sector by sector";
  RecoverJob lost;
  EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.path().string()), lost));
  EXPECT_TRUE(lost.deviceFailed);

  // Scanned whole, then empty from the recovery's first read on.
  Messages.clear();
  dev->Replug(bytes, "serial-lost");
  Scan();
  ASSERT_EQ(ScanSourceLost.load(), 0u);
  ASSERT_TRUE(VolumeListed());
  dev->ClearRequests();
  dev->DetachAfterBytes(0);
  RecoverJob job;
  EXPECT_FALSE(RecoverAllToFolder(CString::FromUtf8(target.path().string()), job));
  EXPECT_TRUE(job.deviceFailed);
  EXPECT_EQ(job.filesWritten, 0u);
  EXPECT_LT(after(0), 64u);
}

// A medium that can no longer give the bytes the scan reads is lost after a few reads, not read
// again in pieces and ended as an empty success: a loop device detached before the scan opened it
// (still there, 0 bytes long, while the source says how long it was), or one whose backing file
// was cut short after the first block (its size stays, every read past the cut fails).
TEST_F(LostSource, AMediumShorterThanTheReadIsLostAfterAFewReads) {
  const struct {
    const char* what;
    std::function<void(MemoryDevice&)> fault;
  } cases[] = {
      {"detached before the scan",
       [&](MemoryDevice& d) {
         d.DetachAfterBytes(0);
         uint8_t sector[512];
         OpenByteSource(path, true, nullptr)->ReadAt(sector, sizeof sector, 0);
       }},
      {"its backing file cut short", [](MemoryDevice& d) { d.CutTo(SCAN_BLOCK_BYTES + 65536); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Messages.clear();
    dev->Replug(bytes, "serial-lost");
    c.fault(*dev);
    dev->ClearRequests();
    AtAnalysisEnd = [] {};
    Scan();
    EXPECT_EQ(ScanSourceLost.load(), 1u);
    EXPECT_TRUE(Told(u"mem:lostsource was lost"));
    EXPECT_LT(dev->Requests().size(), 200u) << "the failed block was read again in pieces";
  }
}

// The medium stays but reads fail once the scan has read it (a dying disk): the volume is counted
// and told as unreadable, not dropped as an empty one. Every sector, or only its root folder.
TEST_F(LostSource, AVolumeThatNoLongerReadsIsCountedAndTold) {
  const BYTE* boot = bytes.data();
  const UINT64 root = UINT64(boot[14] | boot[15] << 8) + UINT64(boot[16]) * (boot[22] | boot[23] << 8);
  const UINT64 rootSectors = UINT64(boot[17] | boot[18] << 8) * 32 / 512;
  const struct {
    const char* what;
    UINT64 first, count;
  } cases[] = {{"every sector", 0, bytes.size() / 512}, {"the root folder", root, rootSectors}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Messages.clear();
    dev->Replug(bytes, "serial-lost");
    AtAnalysisEnd = [&] {
      for (UINT64 s = c.first; s < c.first + c.count; ++s) dev->FailSector(s);
    };
    Scan();
    EXPECT_EQ(ScanSourceLost.load(), 0u);
    EXPECT_EQ(VolumesUnreadable.load(), 1u);
    EXPECT_TRUE(Told(u"1 volumes unreadable"));
    EXPECT_FALSE(VolumeListed());
  }
}

}  // namespace
