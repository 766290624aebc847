#include "scan/deepscan.h"

#include <gtest/gtest.h>

#include <future>

#include "core/scanshared.h"
#include "core/uihooks.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "platform/msgdlg.h"
#include "scan/scansave.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "support/jobsource.h"
#include "support/tempdir.h"

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;

std::vector<CString> Messages;
BOOL RecordMessage(const CString& text, const CString&, const CString&) {
  Messages.push_back(text);
  return FALSE;
}

class DeepScan : public testing::Test {
 protected:
  void SetUp() override {
    Messages.clear();
    SetMessageDlgHook(RecordMessage);
    InstallObserver(obs);
    ScanMainWindow = nullptr;
  }
  void TearDown() override {
    SetMessageDlgHook(nullptr);
    RegisterMemoryDevice(path, nullptr);
    ReleaseAllSectorInfo();
  }
  // An image of `sectors` sectors with a PNG start at sector 3 of every block.
  std::shared_ptr<MemoryDevice> MakeDevice(UINT64 sectors) {
    std::vector<uint8_t> bytes(sectors * 512, 0);
    for (UINT64 b = 0; b * kBlock + 3 < sectors; ++b)
      std::memcpy(bytes.data() + (b * kBlock + 3) * 512, "\x89PNG\x0D\x0A\x1A\x0A", 8);
    image = bytes;
    auto dev = std::make_shared<MemoryDevice>(std::move(bytes), "serial-1");
    RegisterMemoryDevice(path, dev);
    PartInfo src = MemorySource(path, sectors);
    job->source = src;
    job->param = DefaultDeepScanParam(src, MODE_DEEP);
    return dev;
  }
  void Start() {
    job->watch = ObserverWatch();
    ASSERT_TRUE(StartDeepScan(job));
  }
  size_t BlocksAnalysedOnce() {
    std::lock_guard<std::mutex> g(obs.lock);
    size_t n = 0;
    for (auto& [first, times] : obs.analysed) {
      EXPECT_EQ(times, 1) << "block " << first;
      ++n;
    }
    return n;
  }

  std::string path = "mem:deepscan";
  std::vector<uint8_t> image;
  ScanObserver obs;
  std::shared_ptr<DeepScanJob> job = std::make_shared<DeepScanJob>();
  ScanState& state = job->state;
};

TEST_F(DeepScan, AnalysesEveryBlockOnceAndFilesItsHits) {
  MakeDevice(5 * kBlock + 100);  // a partial last block too
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(BlocksAnalysedOnce(), 6u);
  EXPECT_EQ(obs.endRuns.load(), 1);
  ASSERT_EQ(testsupport::CurrentRun().records.BlockCount(), 6u);
  for (UINT64 b = 0; b < 6; ++b) {
    ASSERT_TRUE(testsupport::CurrentRun().records.blocks[b]) << b;
    ASSERT_EQ(testsupport::CurrentRun().records.blocks[b]->size(), 1u);
    EXPECT_EQ(testsupport::CurrentRun().records.blocks[b]->front().kind, FT_PNG);
    EXPECT_EQ(testsupport::CurrentRun().records.blocks[b]->front().start, b * kBlock + 3);
  }
  EXPECT_TRUE(Messages.empty());
}

// A second scan in the same run walks the FAT and exFAT structures again, however an earlier
// job left the lists of what was walked.
TEST_F(DeepScan, EveryScanForgetsWhatEarlierJobsWalked) {
  AddParsedFatLba(12345);
  AddParsedExfatLba(23456);
  MakeDevice(kBlock);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_FALSE(IsFatLbaParsed(FALSE, 12345));
  EXPECT_FALSE(IsExfatLbaParsed(23456));
}

// The result views' preview queue points into the file tables that the end of scan rebuilds.
std::atomic<int> PreviewQueueClears{0};
TEST_F(DeepScan, TheEndOfAScanEmptiesThePreviewQueue) {
  UpperLayerHooks hooks;
  hooks.clearPreviewQueue = [] { ++PreviewQueueClears; };
  SetUpperLayerHooks(hooks);
  PreviewQueueClears = 0;
  MakeDevice(kBlock);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(PreviewQueueClears.load(), 1);
}

// One bad sector costs that sector, not its 8 MiB block: the block is read again in pieces,
// analysed with only the bad sectors zeroed, and every unreadable sector is reported.
TEST_F(DeepScan, AFailedBlockLosesOnlyItsUnreadableSectors) {
  auto dev = MakeDevice(5 * kBlock);
  dev->FailSector(2 * kBlock + 50);
  dev->FailSector(2 * kBlock + 51);
  dev->FailSector(4 * kBlock + 9000);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(BlocksAnalysedOnce(), 5u);
  ASSERT_TRUE(testsupport::CurrentRun().records.blocks[2]);
  EXPECT_EQ(testsupport::CurrentRun().records.blocks[2]->front().start, 2 * kBlock + 3);
  EXPECT_EQ(testsupport::CurrentRun().readCounts.unreadableSectors.load(), 3u);
  EXPECT_EQ(Messages.size(), 1u);
}

// Folder sectors the file-system walks could not read, and lost volumes left unbuilt, are told
// at the end of the scan.
TEST_F(DeepScan, UnreadableFolderSectorsAreToldAtTheEnd) {
  DirSectorReadFails = 2;
  ScanState finishing{SCAN_RUNNING};
  FinishScanEndWork(&finishing, PartInfo());
  EXPECT_EQ(finishing.load(), SCAN_FINISHED);
  EXPECT_EQ(Messages.size(), 1u);
  DirSectorReadFails = 0;
  FinishScanEndWork(&finishing, PartInfo());
  EXPECT_EQ(Messages.size(), 1u);
  // So are lost exFAT volumes left unbuilt for want of a confirmed cluster size.
  ExfatUnconfirmedVolumes = 1;
  FinishScanEndWork(&finishing, PartInfo());
  EXPECT_EQ(Messages.size(), 2u);
  ExfatUnconfirmedVolumes = 0;
  // And lost FAT volumes seen but not rebuilt.
  FatVolumesNotRebuilt = 1;
  FinishScanEndWork(&finishing, PartInfo());
  EXPECT_EQ(Messages.size(), 3u);
  FatVolumesNotRebuilt = 0;
}

// A source that cannot be opened ends the scan as failed, with a message, not as a finished
// scan that found nothing.
TEST_F(DeepScan, AnUnreadableSourceFailsTheScan) {
  MakeDevice(kBlock);
  RegisterMemoryDevice(path, nullptr);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_STOP);
  EXPECT_EQ(obs.endRuns.load(), 0);
  EXPECT_TRUE(obs.analysed.empty());
  EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(DeepScan, StopWithAFullRingEndsBothThreadsWithoutResults) {
  MakeDevice(12 * kBlock);
  std::atomic<bool> release{false};
  obs.onBlock = [&](UINT64) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  Start();
  // The consumer holds block 0; the reader fills the other seven slots and waits for room.
  ASSERT_TRUE(WaitFor([] { return testsupport::CurrentRun().readCounts.blockReads.load() >= 8; }));
  state = SCAN_STOP;
  release = true;
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_STOP);
  EXPECT_EQ(obs.endRuns.load(), 0);
  EXPECT_LT(obs.analysed.size(), 12u);
}

TEST_F(DeepScan, ReadingThatEndsDuringAPauseStillBuildsTheResultsAfterResume) {
  auto dev = MakeDevice(kBlock);
  dev->Stall(kScanReads);
  Start();
  ASSERT_TRUE(WaitFor([&] { return dev->StalledReads() >= 1; }));
  state = SCAN_PAUSED;  // the user pauses during the last read
  dev->ReleaseStall();
  ASSERT_TRUE(WaitFor([] { return testsupport::CurrentRun().readerFinished.load() == 1; }));
  EXPECT_EQ(state.load(), SCAN_PAUSED);  // the reader never overwrites a pause
  // Nothing is built while paused.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(obs.endRuns.load(), 0);
  state = SCAN_RUNNING;
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(obs.endRuns.load(), 1);
  EXPECT_EQ(BlocksAnalysedOnce(), 1u);
}

TEST_F(DeepScan, AStopGivenWhenReadingEndsIsKept) {
  MakeDevice(kBlock);
  // The stop arrives while the consumer still works on the only block.
  obs.onBlock = [&](UINT64) {
    WaitFor([] { return testsupport::CurrentRun().readerFinished.load() == 1; });
    state = SCAN_STOP;
  };
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_STOP);
  EXPECT_EQ(obs.endRuns.load(), 0);
}

TEST_F(DeepScan, ADeviceThatVanishesIsReadAgainAfterReconnection) {
  auto dev = MakeDevice(3 * kBlock);
  // The main window as the scan sees it: a lost device pauses the scan and waits for the user.
  std::atomic<int> lost{0};
  std::atomic<bool> quit{false};
  std::atomic<HWND> window{nullptr};
  std::thread ui([&] {
    CQueueDispatcher d;
    window = RegisterMessageTarget(
        [&](UINT msg, WPARAM, LPARAM) -> LRESULT {
          if (msg == WM_USB_DEVICE_LOST) {
            ++lost;
            state = SCAN_PAUSED;
          }
          return 0;
        },
        &d);
    while (!quit.load()) d.RunFor(20);
    UnregisterMessageTarget(window.load());
  });
  ASSERT_TRUE(WaitFor([&] { return window.load() != nullptr; }));
  ScanMainWindow = window.load();
  dev->Stall(kScanReads);
  Start();
  ASSERT_TRUE(WaitFor([&] { return dev->StalledReads() >= 1; }));
  dev->Unplug();
  dev->ReleaseStall();
  ASSERT_TRUE(WaitFor([&] { return lost.load() >= 1; }));
  dev->Replug(image, "serial-1");
  state = SCAN_RUNNING;
  ASSERT_TRUE(WaitScanEnd());
  quit = true;
  ui.join();
  ScanMainWindow = nullptr;
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  EXPECT_EQ(BlocksAnalysedOnce(), 3u);  // the interrupted block was read after the resume
}

TEST_F(DeepScan, AResumedMapSkipsHandledBlocksAndCountsThemDone) {
  MakeDevice(4 * kBlock);
  SetLoadSavedScanHook([](DeepScanJob& job) {
    job.run.blockMap.Free();
    job.run.blockMap.Allocate(4);
    job.run.blockMap.Set(1, BLOCK_HANDLED);
    job.run.blockMap.Set(2, BLOCK_HANDLED);
    return SavedScanLoad::Loaded;
  });
  std::atomic<UINT64> doneAtStart{~UINT64(0)};
  Start();
  ASSERT_TRUE(WaitScanEnd());
  SetLoadSavedScanHook(nullptr);
  doneAtStart = SectorsDoneAtStart.load();
  EXPECT_EQ(doneAtStart.load(), 2 * kBlock);
  EXPECT_EQ(BlocksAnalysedOnce(), 2u);
  EXPECT_EQ(obs.analysed.count(0), 1u);
  EXPECT_EQ(obs.analysed.count(3 * kBlock), 1u);
}

// Saved while paused, the scan keeps every block it had read, also those still waiting for their
// analysis: the file's map and the figure it lists hold them, and a resume reads none again.
TEST_F(DeepScan, ASaveWhilePausedHoldsEveryBlockReadBeforeIt) {
  MakeDevice(6 * kBlock);
  std::atomic<bool> held{false}, release{false};
  // The analysis sits in block 0 while the reader fills the ring with the other five.
  obs.onBlock = [&](UINT64 first) {
    if (first != 0) return;
    held = true;
    while (!release.load()) std::this_thread::yield();
  };
  Start();
  ASSERT_TRUE(WaitFor([&] { return held.load() && job->run.readerFinished.load() == 1; }));
  state = SCAN_PAUSED;
  testsupport::TempDir dir("pausedsave");
  const CString path = CString::FromUtf8(dir / "Save_1.dat");
  ScanSaveCount count;
  auto saved =
      std::async(std::launch::async, [&] { return WriteScanSaveFile(path, nullptr, nullptr, &count); });
  // A save that copies at once shows itself here; one that waits for the analysis is let go.
  saved.wait_for(std::chrono::milliseconds(300));
  release = true;
  ASSERT_TRUE(saved.get());
  EXPECT_EQ(count.done, 6 * kBlock);
  EXPECT_EQ(count.scanned.ToUtf8(), "100%");
  state = SCAN_RUNNING;
  ASSERT_TRUE(WaitScanEnd());

  auto resumed = std::make_shared<DeepScanJob>();
  resumed->source = job->source;
  ASSERT_TRUE(ReadScanSaveFile(*resumed, path));
  for (UINT64 b = 0; b < 6; ++b) EXPECT_EQ(resumed->run.blockMap.Get(b), BLOCK_HANDLED) << "block " << b;
  obs.onBlock = nullptr;
}

// The started job is the current one, which the recovery jobs pause and resume by plain calls;
// whoever holds it waits for both its threads, and may run it again.
TEST_F(DeepScan, TheCurrentJobPausesAndItsHolderWaitsForBothThreads) {
  auto dev = MakeDevice(3 * kBlock);
  dev->Stall(kScanReads);
  Start();
  ASSERT_TRUE(WaitFor([&] { return dev->StalledReads() >= 1; }));
  EXPECT_EQ(CurrentDeepScanJob(), job);
  EXPECT_TRUE(PauseCurrentDeepScan());
  EXPECT_FALSE(PauseCurrentDeepScan()) << "only a running scan is paused";
  EXPECT_EQ(CurrentDeepScanState(), DWORD(SCAN_PAUSED));
  ResumeCurrentDeepScan();
  EXPECT_EQ(state.load(), SCAN_RUNNING);
  dev->ReleaseStall();
  job->Wait();
  EXPECT_EQ(LiveThreadCount.load(), 0);
  EXPECT_EQ(obs.endRuns.load(), 1);
  EXPECT_EQ(state.load(), SCAN_FINISHED);
  state = SCAN_RUNNING;
  Start();
  job->Wait();
  EXPECT_EQ(LiveThreadCount.load(), 0);
  EXPECT_EQ(obs.endRuns.load(), 2);
  EXPECT_EQ(state.load(), SCAN_FINISHED);
}

TEST_F(DeepScan, ADeviceWithoutBlocksIsRefusedWithoutEndingTheProgram) {
  MakeDevice(kBlock);
  job->source = MemorySource(path, 0);
  Start();
  ASSERT_TRUE(WaitScanEnd());
  EXPECT_EQ(state.load(), SCAN_STOP);
  EXPECT_EQ(Messages.size(), 1u);
}

}  // namespace
