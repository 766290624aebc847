/*
 * Tests the thread tracing and job-thread counting in core/trace. Each test sends trace texts to a
 * recording observer, drives ThreadBegin/ThreadEnd, JobThreadGuard, the reservation calls or
 * StartJobThread, and then checks LiveThreadCount and the recorded texts. The fixture swaps the
 * observer in SetUp and restores it in TearDown. Both also check that no job thread is counted, so
 * every test must leave the count at zero. The recorded list is shared with worker threads and is
 * read and cleared only under its mutex.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sync.h"

namespace {

// Guards g_traces, because traces arrive from worker threads as well as from the test thread.
std::mutex g_tracesLock;
std::vector<CString> g_traces;

// The observer the fixture installs. It appends each text under the lock, so concurrent
// ThreadBegin/ThreadEnd calls from several threads keep every entry.
void RecordTrace(const CString& text) {
  std::lock_guard<std::mutex> lock(g_tracesLock);
  g_traces.push_back(text);
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A count left above zero by an earlier test would put every count check below off by one, so
    // the test stops here instead.
    ASSERT_EQ(LiveThreadCount.load(), 0);
    {
      std::lock_guard<std::mutex> lock(g_tracesLock);
      g_traces.clear();
    }
    // Keeps the observer that was installed before, so TearDown can put it back.
    m_previous = SetTraceObserver(&RecordTrace);
  }
  void TearDown() override {
    SetTraceObserver(m_previous);
    EXPECT_EQ(LiveThreadCount.load(), 0);
  }
  // Returns a copy taken under the lock, so callers can iterate over it while worker threads keep
  // appending.
  std::vector<CString> Traces() {
    std::lock_guard<std::mutex> lock(g_tracesLock);
    return g_traces;
  }

 private:
  TraceObserver m_previous = nullptr;
};

TEST_F(TraceTest, TwoJobThreadsCountTwoThenZero) {
  // bothIn is set only by the second job to enter, so the main thread checks the count only after
  // both jobs have called ThreadBegin.
  CEvent bothIn(false, true), release(false, true);
  std::atomic<int> entered{0};
  auto job = [&] {
    ThreadBegin(u"DiskScanAndViewThread");
    // The increment is atomic, so exactly one of the two jobs sees 2 and signals.
    if (++entered == 2) bothIn.SetEvent();
    // Holding both jobs here keeps them counted while the main thread checks for 2.
    release.Wait();
    ThreadEnd(u"DiskScanAndViewThread");
  };
  std::thread a(job), b(job);
  ASSERT_TRUE(bothIn.Wait(10000));
  EXPECT_EQ(LiveThreadCount.load(), 2);
  release.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(LiveThreadCount.load(), 0);
  // A successful reservation itself counts a job thread, so it is cancelled to bring the count
  // back to zero for TearDown.
  EXPECT_TRUE(TryReserveJobThread()) << "a new job may start";
  CancelJobThreadReservation();
}

TEST_F(TraceTest, ThreadTextsCarryNameIdAndCount) {
  ThreadBegin(u"SaveAllToDirThread");
  ThreadEnd(u"SaveAllToDirThread");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  // The expected texts embed the calling thread's id in decimal, because ThreadBegin and ThreadEnd
  // ran on this thread.
  const CString id = FormatText(u"%u", unsigned(GetCurrentThreadId()));
  // The count shown is the one after the call: 1 after begin, 0 after end.
  EXPECT_EQ(traces[0], u"SaveAllToDirThread     Thread " + id + u" begin! Thread num=1  ");
  EXPECT_EQ(traces[1], u"SaveAllToDirThread     Thread " + id + u" end! Thread num=0  ");
}

TEST_F(TraceTest, ThreadTextIsCutTo135Units) {
  // A 200-unit name makes each trace text longer than the cap, so both texts must come back cut to
  // exactly 135 units.
  CString longName(u'n', 200);
  ThreadBegin(longName);
  ThreadEnd(longName);
  for (const CString& text : Traces()) EXPECT_EQ(text.GetLength(), 135);
}

// Returns -1 if the guard did not count this thread as the single live job and 1 on the early
// return; otherwise it throws. On both exits the guard's destructor must end the count.
int GuardedJob(bool returnEarly) {
  JobThreadGuard guard(u"QuickOpenFileThread");
  if (LiveThreadCount.load() != 1) return -1;
  if (returnEarly) return 1;
  throw std::runtime_error("job failed");
}

TEST_F(TraceTest, GuardEndsTheCountOnEarlyReturnAndException) {
  EXPECT_EQ(GuardedJob(true), 1);
  EXPECT_EQ(LiveThreadCount.load(), 0);
  // The throw unwinds through the guard, so the count must fall back to zero with no explicit end
  // call.
  EXPECT_THROW(GuardedJob(false), std::runtime_error);
  EXPECT_EQ(LiveThreadCount.load(), 0);
}

TEST_F(TraceTest, ReservationRefusesASecondStartAndIsAdoptedByTheThread) {
  // The reservation counts one before any thread exists.
  ASSERT_TRUE(TryReserveJobThread());
  EXPECT_EQ(LiveThreadCount.load(), 1);
  EXPECT_FALSE(TryReserveJobThread()) << "the refusal test sees the reserved thread";
  // kAdopt takes over the reservation's count instead of adding another. The reservation writes no
  // trace of its own, so the only two traces are this guard's begin at 1 and end at 0.
  std::thread worker([] { JobThreadGuard guard(u"GetAllPartInfoThread", JobThreadGuard::kAdopt); });
  worker.join();
  EXPECT_EQ(LiveThreadCount.load(), 0);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_NE(traces[0].Find(u"begin! Thread num=1"), -1) << traces[0].ToUtf8();
  EXPECT_NE(traces[1].Find(u"end! Thread num=0"), -1) << traces[1].ToUtf8();
}

TEST_F(TraceTest, StartJobThreadCountsBeforeLaunchAndRefusesWhileBusy) {
  CEvent release(false, true), done(false, true);
  // The job blocks on release, so it stays counted while the second start is tried.
  ASSERT_TRUE(StartJobThread(
      u"DiskScanAndViewThread",
      [&] {
        release.Wait();
        done.SetEvent();
      },
      TRUE));
  // Counted already, whether or not the thread has run yet.
  EXPECT_EQ(LiveThreadCount.load(), 1);
  // A second start while a job is live is refused and must leave the count unchanged.
  EXPECT_FALSE(StartJobThread(
      u"SaveCurrFileThread", [] {}, TRUE));
  EXPECT_EQ(LiveThreadCount.load(), 1);
  release.SetEvent();
  ASSERT_TRUE(done.Wait(10000));
  // The thread's last touch of this test is its "end!" trace, after the count went down: wait for
  // that, or the test's trace list may be gone at exit while the thread still writes to it.
  auto ended = [this] {
    for (const CString& t : Traces())
      if (t.Find(u"end! Thread num=0") != -1) return true;
    return false;
  };
  for (int i = 0; i < 1000 && !ended(); ++i) Sleep(5);
  EXPECT_TRUE(ended());
  EXPECT_EQ(LiveThreadCount.load(), 0);
}

TEST_F(TraceTest, TraceTextNeverFormats) {
  // The text carries format specifiers, including %n, and must come out literally rather than
  // being used as a format.
  TraceText(u"%d%n%s%ls 100%");
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], CString(u"%d%n%s%ls 100%"));
}

TEST_F(TraceTest, PointerErrorText) {
  // The expected text is the message, three spaces, the path, three spaces, and then the number in
  // decimal.
  TracePointerError(u"Pointer error ********************************",
                    u"parsefilesystem\\parsentfs\\parsentfs", 1234567890123ull);
  auto traces = Traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0], CString(u"Pointer error ********************************   "
                               u"parsefilesystem\\parsentfs\\parsentfs   1234567890123"));
}

TEST_F(TraceTest, TraceFormatFeedsOnlyIntegerConversions) {
  struct Case {
    const char16_t* format;
    // Eight values match TraceFormat's eight value parameters; entries a case does not list are
    // zero.
    DWORD values[8];
    const char16_t* want;
  };
  // Only integer conversions take values. %s, %ls, %S and %n are copied as written, %% becomes %,
  // conversions past the eighth value print 0, and %* and a trailing % stay literal. DWORD(-3)
  // under %5d prints as signed, giving "   -3".
  const Case cases[] = {
      {u"%u-%X-%5d|%-4x|", {7, 255, DWORD(-3), 10}, u"7-FF-   -3|a   |"},
      {u"%s %ls %S %n %lu %I64d %%", {9, 8}, u"%s %ls %S %n 9 8 %"},
      {u"%d %d %d %d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7, 8}, u"1 2 3 4 5 6 7 8 0 0"},
      {u"%08.3u|%c|%*d|trailing %", {5, u'A', 4}, u"     005|A|%*d|trailing %"},
  };
  for (const Case& c : cases) {
    {
      // Cleared for each case, so each case sees exactly its own one trace.
      std::lock_guard<std::mutex> lock(g_tracesLock);
      g_traces.clear();
    }
    TraceFormat(c.format, c.values[0], c.values[1], c.values[2], c.values[3], c.values[4], c.values[5],
                c.values[6], c.values[7]);
    auto traces = Traces();
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0], CString(c.want)) << traces[0].ToUtf8();
  }
}

// Many job threads counting in and out at once, and starters racing for the idle slot.
TEST_F(TraceTest, StressCountInAndOut) {
  // Replaces the recording observer with nullptr for the stress rounds; TearDown puts the saved
  // observer back.
  SetTraceObserver(nullptr);
  constexpr int kThreads = 8, kRounds = 2000;
  std::atomic<int> holders{0}, maxHolders{0}, reservations{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Even-numbered threads count in and out with a guard, while odd-numbered ones race to
        // reserve the slot and then adopt it.
        if (t % 2 == 0) {
          JobThreadGuard guard(u"SaveDiskScanDataThread");
          // Other threads may hold counts too, so only a lower bound holds here.
          EXPECT_GE(LiveThreadCount.load(), 1);
        } else if (TryReserveJobThread()) {
          // holders counts odd threads that are between a won reservation and the adopting guard.
          // The compare-exchange loop raises maxHolders to now, retrying until it stores now or
          // sees a value at least as high.
          int now = ++holders;
          int seen = maxHolders.load();
          while (now > seen && !maxHolders.compare_exchange_weak(seen, now)) {
          }
          ++reservations;
          --holders;
          // The adopting guard ends the reserved count when it leaves scope at the end of this
          // branch.
          JobThreadGuard adopted(u"DiskFileScanHandThread", JobThreadGuard::kAdopt);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(LiveThreadCount.load(), 0);
  // A reservation is held until it is adopted, and another reservation is refused while one is
  // held, so at most one odd thread is ever between reserve and adopt; the maximum is 0 only if no
  // reservation ever succeeded.
  EXPECT_EQ(maxHolders.load(), reservations.load() ? 1 : 0) << "two starters passed the refusal test at once";
}

}  // namespace
