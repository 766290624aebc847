#include "core/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/scanshared.h"
#include "core/timetext.h"

namespace {

std::atomic<int64_t> g_now{0};
std::atomic<DWORD> g_tick{0};
int64_t FakeNow() { return g_now.load(); }
DWORD FakeTick() { return g_tick.load(); }

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProgress();
    SetProgressClock(&FakeNow, &FakeTick);
    ResetRemainTimeSmoothing();
    ScanStartTime = 1000;
    SectorsDoneAtStart = 0;
    PausedSeconds = 0;
    ScanPaused = 0;
    PauseStartTime = 0;
    ResumedScanSeconds = 0;
    g_now = 1000;
    g_tick = 0;
  }
  void TearDown() override {
    SetProgressClock(nullptr, nullptr);
    ClearProgress();
    ResumedScanSeconds = 0;
  }
};

ProgressRecord MakeRecord(DWORD kind, BYTE fill) {
  ProgressRecord record;
  record.kind = kind;
  std::memset(record.data, fill, sizeof(record.data));
  return record;
}

TEST_F(ProgressTest, PublishWhenEmptyTakeEmpties) {
  ProgressRecord out = MakeRecord(99, 0xEE);
  EXPECT_FALSE(TakeProgress(&out));
  EXPECT_EQ(out.kind, 99u) << "an empty record leaves the copy untouched";

  const ProgressRecord record = MakeRecord(PROGRESS_DEEP_SCAN, 0x5A);
  EXPECT_TRUE(PublishProgress(record));
  EXPECT_EQ(PeekProgressKind(), PROGRESS_DEEP_SCAN);
  ASSERT_TRUE(TakeProgress(&out));
  EXPECT_EQ(std::memcmp(&out, &record, PROGRESS_RECORD_SIZE), 0);
  EXPECT_EQ(PeekProgressKind(), PROGRESS_EMPTY);
  EXPECT_FALSE(TakeProgress(&out));
}

TEST_F(ProgressTest, TextIsDroppedWhileARecordIsUnread) {
  ASSERT_TRUE(PublishProgress(MakeRecord(PROGRESS_DEEP_SCAN, 1)));
  PostProgressText(u"Title", u"Line");
  ProgressRecord out;
  ASSERT_TRUE(TakeProgress(&out));
  EXPECT_EQ(out.kind, PROGRESS_DEEP_SCAN);
  PostProgressText(u"Title", u"Line");
  ASSERT_TRUE(TakeProgress(&out));
  EXPECT_EQ(out.kind, PROGRESS_TEXTS);
}

// A job's last count replaces an older count of its own kind, never another kind's record; and
// a reader of one kind leaves the others for their own readers.
TEST_F(ProgressTest, LastCountReplacesOnlyItsOwnKind) {
  const struct {
    DWORD held;  // PROGRESS_EMPTY: nothing pending
    bool published;
  } cases[] = {{PROGRESS_EMPTY, true}, {PROGRESS_DEEP_SCAN, true}, {PROGRESS_SCAN_WRITE, false}};
  for (const auto& c : cases) {
    ClearProgress();
    if (c.held != PROGRESS_EMPTY) ASSERT_TRUE(PublishProgress(MakeRecord(c.held, 1)));
    const ProgressRecord last = MakeRecord(PROGRESS_DEEP_SCAN, 2);
    EXPECT_EQ(PublishProgressOver(&last), c.published ? TRUE : FALSE) << c.held;
    ProgressRecord out = MakeRecord(99, 0);
    EXPECT_EQ(TakeProgressOfKind(PROGRESS_DEEP_SCAN, &out), c.published ? TRUE : FALSE) << c.held;
    if (c.published) EXPECT_EQ(out.data[0], 2) << "the last count, not the older one";
    EXPECT_EQ(PeekProgressKind(), c.published ? PROGRESS_EMPTY : c.held)
        << "another kind stays for its reader";
  }
}

TEST_F(ProgressTest, ClearEmptiesTheRecord) {
  ASSERT_TRUE(PublishProgress(MakeRecord(PROGRESS_CLONE, 1)));
  ClearProgress();
  ProgressRecord out;
  EXPECT_FALSE(TakeProgress(&out));
}

TEST_F(ProgressTest, TextRecordLayout) {
  PostProgressText(u"Scan", u"Reading sector 12");
  ProgressTextRecord out;
  std::memset(&out, 0xCC, sizeof(out));
  ASSERT_TRUE(TakeProgress(&out));
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&out);
  const BYTE head[8] = {11, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, head, 8), 0);
  EXPECT_EQ(CString(out.title), CString(u"Scan"));
  EXPECT_EQ(CString(out.line1), CString(u"Reading sector 12"));
  for (int i = 4; i < PROGRESS_TITLE_UNITS; ++i) EXPECT_EQ(out.title[i], 0);
  for (int i = 0; i < PROGRESS_LINE_UNITS; ++i) EXPECT_EQ(out.line2[i], 0) << "empty line 2 is all zero";
  EXPECT_EQ(bytes[392], 0);
}

TEST_F(ProgressTest, TextsAreCutSoTheNulStays) {
  struct Case {
    CString title, line1, line2;
    int titleUnits, line1Units, line2Units;
  };
  const CString pairAt62 = CString(u'a', 62) + u"\U0001F600";  // the pair would fill units 62-63
  const Case cases[] = {
      {CString(u'a', 100), CString(u'b', 200), CString(u'c', 128), 63, 127, 127},
      {CString(u'a', 63), CString(u'b', 127), CString(u'c', 127), 63, 127, 127},
      {pairAt62, CString(u'b', 126) + u"\U0001F600", u"x", 62, 126, 1},
      {CString(u'a', 61) + u"\U0001F600", u"", u"", 63, 0, 0},
  };
  for (const Case& c : cases) {
    PostProgressText(c.title, c.line1, c.line2);
    ProgressTextRecord out;
    ASSERT_TRUE(TakeProgress(&out));
    EXPECT_EQ(std::char_traits<char16_t>::length(out.title), size_t(c.titleUnits));
    EXPECT_EQ(std::char_traits<char16_t>::length(out.line1), size_t(c.line1Units));
    EXPECT_EQ(std::char_traits<char16_t>::length(out.line2), size_t(c.line2Units));
    EXPECT_EQ(out.title[63], 0);
    EXPECT_EQ(out.line1[127], 0);
    EXPECT_EQ(out.line2[127], 0);
  }
}

// This run's seconds, and with those of a resumed saved scan the whole scan's.
TEST_F(ProgressTest, ElapsedSecondsLessPauses) {
  struct Case {
    int64_t now;
    uint32_t paused;
    uint32_t pauseRunning;
    int64_t pauseStart;
    uint32_t resumed;
    DWORD want, wantWhole;
  };
  const Case cases[] = {
      {1030, 0, 0, 0, 0, 30, 30},
      {1060, 10, 0, 0, 0, 50, 50},
      {1060, 10, 1, 1050, 0, 40, 40},
      {1060, 10, 1, 1070, 0, 50, 50},  // a pause "in the future" (clock stepped back) takes nothing
      {990, 0, 0, 0, 0, 0, 0},         // clock stepped back past the start
      {1005, 10, 0, 0, 0, 0, 0},
      {1060, 10, 1, 1050, 3600, 40, 3640},  // resumed: the saved seconds and this run's, less pauses
      {990, 0, 0, 0, 3600, 0, 3600},        // a clock stepped back takes nothing of the saved seconds
      {1030, 0, 0, 0, 0xFFFFFFF0u, 30, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    g_now = c.now;
    PausedSeconds = c.paused;
    ScanPaused = c.pauseRunning;
    PauseStartTime = c.pauseStart;
    ResumedScanSeconds = c.resumed;
    EXPECT_EQ(GetScanElapsedSeconds(), c.want) << c.now << " resumed " << c.resumed;
    EXPECT_EQ(GetWholeScanSeconds(), c.wantWhole) << c.now << " resumed " << c.resumed;
  }
}

CString ElapsedPart(DWORD seconds) {
  return GetLangText(u"ElapsedTime") + u": " + SecondsToText(seconds) + u"     ";
}
CString RemainPart(DWORD seconds) {
  return GetLangText(u"RemainTime") + u": " + SecondsToText(seconds) + u"     ";
}
CString RatePart(unsigned mbs) {
  return FormatText(u"%s: %u(MB)/%s", GetLangText(u"Rate").GetString(), mbs, GetLangText(u"Sec").GetString());
}
CString MinutePart(unsigned gbm) { return FormatText(u"  %u(GB)/%s", gbm, GetLangText(u"Min").GetString()); }
CString SuccessPart(unsigned percent) {
  return FormatText(u"   %s: %u%%", GetLangText(u"ReadSuccessRate").GetString(), percent);
}

TEST_F(ProgressTest, RateTextNeedsTimeToPass) {
  CString out = u"keep";
  g_now = 1000;
  EXPECT_FALSE(GetScanRateText(out, 100, 200));
  g_now = 900;  // clock stepped back
  EXPECT_FALSE(GetScanRateText(out, 100, 200));
  ScanStartTime = 0;  // the scan clock was never started
  g_now = 1700000000;
  EXPECT_FALSE(GetScanRateText(out, 100, 200));
  EXPECT_EQ(GetScanElapsedSeconds(), 0u);
  EXPECT_EQ(out, CString(u"keep"));
}

TEST_F(ProgressTest, RateTextThresholds) {
  constexpr UINT64 kMiBSectors = 2048;
  struct Case {
    const char* name;
    int64_t elapsed;
    UINT64 base, done, total;
    DWORD reads, fails;
    CString want;
    uint32_t resumed = 0;
  };
  // 61 s at 50 MiB/s, half done: rate 102,400 sectors/s, 61 s left, estimate 61*0.7 + 61*0.3*0.5 = 51.
  const UINT64 done50 = 61 * 50 * kMiBSectors;
  // 61 s at 52 MiB/s: 52*60/1024 = 3 GiB per minute.
  const UINT64 done52 = 61 * 52 * kMiBSectors;
  const Case cases[] = {
      {"30 s: elapsed only", 30, 0, 30 * 50 * kMiBSectors, 100 * 50 * kMiBSectors, 0, 0, ElapsedPart(30)},
      {"60 s is not past the first minute", 60, 0, done50, 2 * done50, 0, 0, ElapsedPart(60)},
      {"61 s", 61, 0, done50, 2 * done50, 0, 0, ElapsedPart(61) + RemainPart(51) + RatePart(50)},
      {"3 GiB/min", 61, 0, done52, done52, 0, 0,
       ElapsedPart(61) + RemainPart(0) + RatePart(52) + MinutePart(3)},
      {"nothing new since the base", 120, done50, done50, 2 * done50, 200, 3,
       ElapsedPart(120) + SuccessPart(98)},
      {"success rate", 30, 0, 10, 20, 200, 3, ElapsedPart(30) + SuccessPart(98)},
      {"more fails than reads", 30, 0, 10, 20, 2, 5, ElapsedPart(30) + SuccessPart(0)},
      // A resumed scan shows the saved seconds too, but its rates and remaining time are this
      // run's sectors over this run's seconds: 61 s at 50 MiB/s from a base of 2 * done50, with
      // 3/4 done the estimate is 61*0.7 + 61*0.3*0.75 = 56.
      {"resumed, not yet run", 0, 2 * done50, 2 * done50, 4 * done50, 0, 0, ElapsedPart(600), 600},
      {"resumed, this run's first minute", 30, 2 * done50, 2 * done50 + 10, 4 * done50, 0, 0,
       ElapsedPart(1030), 1000},
      {"resumed, past this run's first minute", 61, 2 * done50, 3 * done50, 4 * done50, 0, 0,
       ElapsedPart(1061) + RemainPart(56) + RatePart(50), 1000},
  };
  for (const Case& c : cases) {
    ResetRemainTimeSmoothing();
    g_now = 1000 + c.elapsed;
    ResumedScanSeconds = c.resumed;
    SectorsDoneAtStart = c.base;
    CString out;
    // Each failed block stayed unreadable whole.
    const BlockReadTally reads{uint32_t(c.reads), uint32_t(c.fails),
                               UINT64(c.fails) * BlockReadTally::BLOCK_SECTORS};
    EXPECT_TRUE(GetScanRateText(out, c.done, c.total, reads)) << c.name;
    EXPECT_EQ(out, c.want) << c.name << ": " << out.ToUtf8();
  }
}

// The success rate counts sectors: a failed block whose sectors were read again costs only those
// that stayed unreadable (20 KB of a 128 MB card is no 7% loss).
TEST_F(ProgressTest, ReadSuccessCountsTheSectorsRead) {
  const struct {
    BlockReadTally reads;
    uint32_t want;
  } cases[] = {
      {{16, 1, 40}, 99},
      {{16, 0, 0}, 100},
      {{16, 16, 16 * BlockReadTally::BLOCK_SECTORS}, 0},
      {{4, 1, BlockReadTally::BLOCK_SECTORS}, 75},
      {{0, 0, 0}, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.reads.SuccessPercent(), c.want) << c.reads.reads << " " << c.reads.unreadableSectors;
    g_now = 1030;
    SectorsDoneAtStart = 0;
    CString out;
    ASSERT_TRUE(GetScanRateText(out, 10, 20, c.reads));
    EXPECT_EQ(out, ElapsedPart(30) + (c.reads.reads ? SuccessPart(c.want) : CString())) << out.ToUtf8();
  }
}

TEST_F(ProgressTest, RunningPauseCountsAsElapsedInTheRateText) {
  g_now = 1100;
  PausedSeconds = 10;
  ScanPaused = 1;
  PauseStartTime = 1050;
  CString out;
  ASSERT_TRUE(GetScanRateText(out, 0, 2));
  EXPECT_EQ(out, ElapsedPart(90)) << out.ToUtf8();
}

// Drives GetRemainTimeText so that its estimate is exactly seconds: at one sector per second
// after 10^9 seconds, nearly done, the estimate is the plain extrapolation (truncated).
DWORD ShownFor(DWORD seconds) {
  constexpr UINT64 kDone = 1000000000;
  CString out;
  GetRemainTimeText(out, DWORD(kDone), kDone, kDone + seconds + 1);
  for (DWORD shown = 0; shown < 100000; ++shown)
    if (out == RemainPart(shown)) return shown;
  ADD_FAILURE() << "unexpected text " << out.ToUtf8();
  return 0xFFFFFFFF;
}

TEST_F(ProgressTest, RemainTimeSmoothing) {
  g_tick = 5000;
  EXPECT_EQ(ShownFor(100), 100u);
  // 5 % above: kept, and lowered by one second every two seconds.
  g_tick = 6000;
  EXPECT_EQ(ShownFor(105), 100u);
  g_tick = 7001;
  EXPECT_EQ(ShownFor(105), 99u);
  g_tick = 8000;
  EXPECT_EQ(ShownFor(105), 99u);
  g_tick = 9002;
  EXPECT_EQ(ShownFor(105), 98u);
  // 20 % above: replaced at once.
  g_tick = 9100;
  EXPECT_EQ(ShownFor(118), 118u);
  // Any lower estimate: replaced at once.
  EXPECT_EQ(ShownFor(50), 50u);
  // Equal: replaced (not above the shown value), tick renewed.
  g_tick = 9200;
  EXPECT_EQ(ShownFor(50), 50u);
  g_tick = 10000;
  EXPECT_EQ(ShownFor(54), 50u) << "only 800 ms since the equal estimate renewed the tick";
  // 10 % or more above is not inside the band: 50 * 110 / 100 = 55.
  EXPECT_EQ(ShownFor(55), 55u);
}

TEST_F(ProgressTest, RemainTimeTickWraps) {
  g_tick = 0xFFFFFF00u;
  EXPECT_EQ(ShownFor(100), 100u);
  g_tick = 0x00000800u;  // 2304 ms later, across the wrap
  EXPECT_EQ(ShownFor(105), 99u);
}

TEST_F(ProgressTest, RemainTimeNeedsProgress) {
  CString out;
  GetRemainTimeText(out, 0, 100, 200);
  SectorsDoneAtStart = 100;
  GetRemainTimeText(out, 10, 100, 200);
  GetRemainTimeText(out, 10, 105, 200);  // 5 sectors in 10 s: rate 0
  EXPECT_TRUE(out.IsEmpty()) << out.ToUtf8();
}

// Writers publish whole records while a reader takes them: every record taken must be one
// writer's record, never a mix (TSan watches the rest).
TEST_F(ProgressTest, StressPublishersAndReader) {
  constexpr int kWriters = 4, kRounds = 20000;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> published{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kRounds; ++i) {
        if (w == 0) {
          if (i % 100 == 0) {
            PostProgressText(u"T", u"L", u"M");
          }
          continue;
        }
        ProgressRecord record = MakeRecord(PROGRESS_DEEP_SCAN + DWORD(w), BYTE(w * 16 + i % 16));
        if (PublishProgress(record)) ++published;
      }
      --writersLeft;
    });
  }
  int taken = 0, torn = 0;
  threads.emplace_back([&] {
    ProgressRecord out;
    while (writersLeft.load() > 0 || PeekProgressKind() != PROGRESS_EMPTY) {
      if (!TakeProgress(&out)) {
        std::this_thread::yield();
        continue;
      }
      ++taken;
      if (out.kind == PROGRESS_TEXTS) continue;
      const BYTE fill = out.data[0];
      if (BYTE(fill >> 4) != out.kind - PROGRESS_DEEP_SCAN) ++torn;
      for (BYTE b : out.data)
        if (b != fill) {
          ++torn;
          break;
        }
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(taken, 0);
  EXPECT_LE(published.load(), taken);
  EXPECT_EQ(PeekProgressKind(), PROGRESS_EMPTY);
}

}  // namespace

// The one figure of how far a scan got: whole MB of done over whole MB to scan, as the status
// line counts them; on sectors below one MB; never past 100.
TEST(ScanDonePercentTest, OnWholeMegabytes) {
  const struct {
    UINT64 done, total;
    int percent;
  } cases[] = {
      {0, 0, 100},      // nothing to scan is scanned
      {2047, 4096, 0},  // below one MB of done counts none
      {2048 * 38 + 2047, 204800, 38},
      {5000, 4096, 100},  // done past the total
      {3, 4, 75},         // below one MB to scan: on sectors
      {204799, 204800, 99},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ScanDonePercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
}
