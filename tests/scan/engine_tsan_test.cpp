// The reader and consumer threads under a user who pauses, resumes and stops from another thread
// while a third thread takes the progress records, a few rounds over a memory device. Meant for
// the ThreadSanitizer build, where any unguarded shared state shows; in the other builds it checks
// that every round ends with the blocks analysed at most once (exactly once when not stopped).
#include <gtest/gtest.h>

#include <random>

#include "core/progress.h"
#include "scan/deepscan.h"
#include "scantestutil.h"
#include "sources/device.h"
#include "support/jobsource.h"

namespace {

constexpr UINT64 kBlock = SECTORS_PER_BLOCK;
constexpr UINT64 kSectors = 4 * kBlock + 100;

// The scan-status panel: every change of state is a compare-and-swap, as the user's buttons act
// only on a running or paused scan.
bool Move(ScanState& state, uint32_t from, uint32_t to) { return state.compare_exchange_strong(from, to); }

TEST(EngineThreads, PauseResumeAndStopFromAnotherThread) {
  const std::string path = "mem:engine-tsan";
  std::vector<uint8_t> bytes(kSectors * 512, 0);
  for (UINT64 b = 0; b * kBlock + 3 < kSectors; ++b)
    std::memcpy(bytes.data() + (b * kBlock + 3) * 512, "\x89PNG\x0D\x0A\x1A\x0A", 8);
  RegisterMemoryDevice(path, std::make_shared<MemoryDevice>(bytes, "serial-tsan"));
  ScanMainWindow = nullptr;
  std::mt19937 rng(7);

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const bool stopRound = round % 2 == 1;
    ScanObserver obs;
    InstallObserver(obs);
    auto job = MakeScanJob(MemorySource(path, kSectors), MODE_DEEP, ObserverWatch());
    ScanState& state = job->state;
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    const unsigned seed = rng();

    ASSERT_TRUE(StartDeepScan(job));
    std::thread user([&] {
      std::mt19937 r(seed);
      for (int i = 0; i < 6 && !done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(r() % 3000));
        if (Move(state, SCAN_RUNNING, SCAN_PAUSED)) {
          ScanPaused = 1;
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 3000));
          ScanPaused = 0;
          Move(state, SCAN_PAUSED, SCAN_RUNNING);
        }
      }
      if (stopRound) stopped = Move(state, SCAN_RUNNING, SCAN_STOP) || Move(state, SCAN_PAUSED, SCAN_STOP);
    });
    std::thread progress([&] {
      ProgressRecord rec;
      while (!done.load()) {
        TakeProgress(&rec);
        std::this_thread::yield();
      }
    });
    user.join();
    ASSERT_TRUE(WaitScanEnd());
    done = true;
    progress.join();

    std::lock_guard<std::mutex> g(obs.lock);
    for (const auto& [first, times] : obs.analysed) EXPECT_EQ(times, 1) << "block " << first;
    if (stopped.load()) {
      EXPECT_EQ(state.load(), SCAN_STOP);
    } else {
      EXPECT_EQ(state.load(), SCAN_FINISHED);
      EXPECT_EQ(obs.analysed.size(), 5u);
      EXPECT_EQ(obs.endRuns.load(), 1);
      ASSERT_EQ(testsupport::CurrentRun().records.BlockCount(), 5u);
      for (UINT64 b = 0; b < 5; ++b) {
        ASSERT_TRUE(testsupport::CurrentRun().records.blocks[b]) << b;
        EXPECT_EQ(testsupport::CurrentRun().records.blocks[b]->front().start, b * kBlock + 3);
      }
    }
    ReleaseAllSectorInfo();
  }
  RegisterMemoryDevice(path, nullptr);
}

}  // namespace
