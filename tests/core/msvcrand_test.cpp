/*
 * Tests the rand/srand replica and the shared scan constants. It checks fixed result sequences
 * after given seeds and that results stay within [0, MSVC_RAND_MAX] when several threads call at
 * once. It also pins the numeric values of the scan state, mode and video scan constants, and
 * checks that the atomics holding them are lock-free.
 */
#include "core/msvcrand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/scanshared.h"

namespace {

TEST(MsvcRand, SequenceOfTheWindowsRuntime) {
  // The expected values are the generator's outputs after seed 1. Each call advances one shared
  // state, so their order matters.
  MsvcSrand(1);
  const int seed1[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int want : seed1) EXPECT_EQ(MsvcRand(), want);
  MsvcSrand(0);
  EXPECT_EQ(MsvcRand(), 38);
  MsvcSrand(1);
  EXPECT_EQ(MsvcRand(), 41) << "srand restarts the sequence";
}

// Four threads share one generator state after a single seed. Interleaving makes each thread's
// sequence unpredictable, so only the range is checked.
TEST(MsvcRand, RangeAndThreads) {
  MsvcSrand(12345);
  std::atomic<int> outOfRange{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        int v = MsvcRand();
        if (v < 0 || v > MSVC_RAND_MAX) ++outOfRange;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(outOfRange.load(), 0);
}

TEST(ScanShared, DesignedValues) {
  // These are static_asserts, so a changed value fails the build rather than the test run.
  static_assert(SCAN_RUNNING == 0 && SCAN_PAUSED == 1 && SCAN_STOP == 2 && SCAN_FINISHED == 3);
  static_assert(MODE_DEEP == 1 && MODE_DELETED == 2 && MODE_FORMATTED == 3 && MODE_USB_CARD == 4);
  static_assert(MODE_RECYCLE_BIN == 5 && MODE_LOST_PART == 6 && MODE_DEVICE_FIRST == 7);
  static_assert(MODE_RECYCLE_VIEW == 8 && MODE_VIDEO == 9 && MODE_WINPE == 10 && MODE_CLONE == 11);
  static_assert(VIDEOSCAN_MP4 == 1 && VIDEOSCAN_MOV == 2 && VIDEOSCAN_MTS == 3);
  static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
  ScanState state{SCAN_RUNNING};
  uint32_t expected = SCAN_RUNNING;
  // compare_exchange_strong moves RUNNING to PAUSED only while the state still reads RUNNING; on
  // success it leaves expected unchanged.
  EXPECT_TRUE(state.compare_exchange_strong(expected, SCAN_PAUSED));  // the exit report's move
  EXPECT_EQ(state.load(), SCAN_PAUSED);
}

}  // namespace
