/*
 * Tests a tagged heap allocator. MemAlloc puts an 8-byte header (two fixed bytes, the tag's low 16
 * bits, then the 32-bit length) before each block and one 0x4B trailer byte after it, and adds n +
 * 9 to a running total that MemFree takes back. Errors reach a replaceable report sink: SetUp
 * installs one that records into g_reports, and TearDown resets every hook so one test's fake
 * allocator or dialog answer cannot reach the next. Death tests run in a child process whose sink
 * prints to standard error, where EXPECT_EXIT matches the reports.
 */
#include "core/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/report.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"

namespace {

// One sink call as seen, kept in call order so tests can check kind, queued flag and text by
// index.
struct SentReport {
  DWORD type;
  BOOL queued;
  CString text;
};

// Guarded because reports can come from other threads, as in RetryAfterOthersRan's async task.
std::mutex g_reportsLock;
std::vector<SentReport> g_reports;

void RecordReport(DWORD type, BOOL queued, const CString& text) {
  std::lock_guard<std::mutex> lock(g_reportsLock);
  g_reports.push_back({type, queued, text});
}

// In death tests the child's reports go to standard error, where EXPECT_EXIT reads them.
void PrintReport(DWORD type, BOOL queued, const CString& text) {
  // Built whole and sent with one unbuffered write, so a child that ends right after still leaves
  // the full line for EXPECT_EXIT to match.
  std::string line = "REPORT type=" + std::to_string(type) + " queued=" + std::to_string(queued) +
                     " text=" + text.ToUtf8() + "\n";
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

constexpr ULONGLONG kGiB = 1ull << 30;

class MemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the once-per-tag memory, so the first error with a tag in each test is reported
    // again.
    ForgetReportedMemTagsForTest();
    {
      std::lock_guard<std::mutex> lock(g_reportsLock);
      g_reports.clear();
    }
    m_previousSink = SetReportSink(&RecordReport);
  }
  void TearDown() override {
    // Every hook a test may set is reset here, whichever test set it.
    SetReportSink(m_previousSink);
    SetRawAllocFn(nullptr);
    SetMemoryStatusFn(nullptr);
    SetMessageDlgHook(nullptr);
    SetStoreSlotsHook(nullptr);
    SetOsBitsForTest(0);
  }
  std::vector<SentReport> Reports() {
    std::lock_guard<std::mutex> lock(g_reportsLock);
    return g_reports;
  }

 private:
  ReportSink m_previousSink = nullptr;
};

TEST_F(MemoryTest, BlockLayoutAndTotal) {
  // Worked case: MemAlloc(10, 0x1234) writes 34 12 as the tag, 10 as the length, ten zero bytes,
  // and 0x4B at p[10]; the total grows by 8 + 10 + 1 = 19.
  const ULONGLONG before = GetMemTotal();
  auto* p = static_cast<BYTE*>(MemAlloc(10, 0x1234));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
  const BYTE header[8] = {0x43, 0x4B, 0x34, 0x12, 10, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p - 8, header, 8), 0);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(p[10], 0x4B);
  EXPECT_EQ(GetMemTotal(), before + 19);
  EXPECT_TRUE(MemFree(p));
  EXPECT_EQ(GetMemTotal(), before);
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MemoryTest, TagKeepsItsLow16Bits) {
  // Tag 0x12345 keeps only 0x2345: p[-6] is 0x45 and p[-5] is 0x23.
  auto* p = static_cast<BYTE*>(MemAlloc(4, 0x12345));
  EXPECT_EQ(p[-6], 0x45);
  EXPECT_EQ(p[-5], 0x23);
  MemFree(p);
}

// Freeing null counts as success and reports nothing.
TEST_F(MemoryTest, FreeNullIsTrue) { EXPECT_TRUE(MemFree(nullptr)); }

TEST_F(MemoryTest, ForeignPointerIsKeptAndReportedOnce) {
  // The header lacks the fixed bytes, so MemFree refuses it; three tries give one kind-16 report
  // carrying 999 in place of a tag read from the untrusted header.
  BYTE buffer[32] = {};
  std::memcpy(buffer, "XXYY\x04\0\0\0", 8);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(MemFree(buffer + 8));
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 16u);
  EXPECT_TRUE(reports[0].queued);
  EXPECT_EQ(reports[0].text, CString(u"Mem begin err: 999  "));
}

TEST_F(MemoryTest, DamagedTrailerIsReportedAndStillFreedAndCounted) {
  const ULONGLONG before = GetMemTotal();
  // With the trailer overwritten the free still succeeds, reports kind 17 with the header's tag
  // 77, and gives back all 19 bytes.
  auto* p = static_cast<BYTE*>(MemAlloc(16, 77));
  p[16] = 0;
  EXPECT_TRUE(MemFree(p));
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 17u);
  EXPECT_EQ(reports[0].text, CString(u"Mem end err: 77  "));
  EXPECT_EQ(GetMemTotal(), before) << "a damaged trailer still gives back n + 9";
}

TEST_F(MemoryTest, CopyIsClampedAndReportedOncePerTag) {
  // A 20-byte copy into a 16-byte block copies 16 and leaves the trailer; the 17-byte copy clamps
  // again but tag 300 was already reported, so one kind-18 report remains.
  auto* p = static_cast<BYTE*>(MemAlloc(16, 5));
  BYTE source[20];
  for (int i = 0; i < 20; ++i) source[i] = BYTE(i + 1);
  EXPECT_EQ(MemCopy(p, source, 20, 300), p);
  EXPECT_EQ(std::memcmp(p, source, 16), 0);
  EXPECT_EQ(p[16], 0x4B) << "the trailer is not overwritten";
  EXPECT_EQ(MemCopy(p, source, 17, 300), p);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 18u);
  EXPECT_EQ(reports[0].text, CString(u"Mem oper: 300  "));
  EXPECT_TRUE(MemFree(p));
  EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(MemoryTest, CopyOfNothingReportsNothing) {
  // Null destination, null source or zero length return nullptr and are not reported as errors.
  auto* p = static_cast<BYTE*>(MemAlloc(8, 5));
  BYTE source[4] = {1, 2, 3, 4};
  EXPECT_EQ(MemCopy(nullptr, source, 4, 1), nullptr);
  EXPECT_EQ(MemCopy(p, nullptr, 4, 1), nullptr);
  EXPECT_EQ(MemCopy(p, source, 0, 1), nullptr);
  EXPECT_EQ(MemCopy(p, source, 4, 1), p);
  EXPECT_TRUE(Reports().empty());
  MemFree(p);
}

TEST_F(MemoryTest, CopyIntoAForeignBlockReportsTheCallersTag) {
  // A foreign block has no tag to trust, so the caller's tag 41 is reported; MemCopyAt with the
  // same tag adds no second report.
  BYTE buffer[32] = {};
  BYTE source[4] = {1, 2, 3, 4};
  EXPECT_EQ(MemCopy(buffer + 8, source, 4, 41), nullptr);
  EXPECT_EQ(MemCopyAt(buffer + 8, 0, source, 4, 41), nullptr);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 16u);
  EXPECT_EQ(reports[0].text, CString(u"Mem begin err: 41  "));
}

TEST_F(MemoryTest, CopyAtClampCases) {
  // MemCopyAt returns p + offset. Offset 16 equals the length: nothing copied, report 400. Offset
  // 10 with 10 bytes: only 6 fit, written to p[10..15], report 401. Offset 2 with 4 bytes fits
  // silently. 0xFFFFFFFF + 2 wraps to 1 in 32 bits and is refused with report 403.
  auto* p = static_cast<BYTE*>(MemAlloc(16, 5));
  BYTE source[10];
  std::memset(source, 0xAB, sizeof(source));
  EXPECT_EQ(MemCopyAt(p, 16, source, 10, 400), nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_EQ(MemCopyAt(p, 10, source, 10, 401), p + 10);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i < 10 ? 0 : 0xAB) << i;
  EXPECT_EQ(p[16], 0x4B);
  EXPECT_EQ(MemCopyAt(p, 2, source, 4, 402), p + 2);
  EXPECT_EQ(MemCopyAt(p, 0xFFFFFFFFu, source, 2, 403), nullptr) << "offset + len must not wrap";
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].text, CString(u"Mem oper: 400  "));
  EXPECT_EQ(reports[1].text, CString(u"Mem oper: 401  "));
  EXPECT_EQ(reports[2].text, CString(u"Mem oper: 403  "));
  MemFree(p);
}

TEST_F(MemoryTest, OtherKindsUseTheGenericText) {
  // Kind 21 has no own wording and gets the generic text; tag 70000 is kept whole, above 16 bits,
  // and its later kind-18 report is dropped because the tag was already seen.
  ReportMemError(21, 7);
  ReportMemError(16, 7);  // the tag was reported already, whatever the kind
  ReportMemError(16, 70000);
  ReportMemError(18, 70000);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].type, 21u);
  EXPECT_EQ(reports[0].text, CString(u"Mem xxx: 7  "));
  EXPECT_EQ(reports[1].text, CString(u"Mem begin err: 70000  "));
}

TEST_F(MemoryTest, AccountingUnderflowIsReportedAndLeavesTheTotal) {
  auto* p = MemAlloc(10, 5);
  const ULONGLONG saved = GetMemTotal();
  // A total of 5 cannot give back 19: the free still succeeds, the total stays 5, and the kind-19
  // text shows the requested 10 rather than 19. The total is then set to saved - 19 since the
  // block is gone.
  SetMemTotalForTest(5, 0);
  EXPECT_TRUE(MemFree(p));
  EXPECT_EQ(GetMemTotal(), 5u);
  SetMemTotalForTest(saved - 19, 0);
  auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, 19u);
  EXPECT_TRUE(reports[0].queued);
  EXPECT_EQ(reports[0].text, CString(u"Mem size: 5    free size: 10"));
}

// Fake store-slot source: fills up to capacity and reports five slots.
DWORD FiveSources(DWORD* nextIndexes, DWORD capacity) {
  const DWORD values[5] = {0, 0, 0, 6, 9};
  for (DWORD i = 0; i < 5 && i < capacity; ++i) nextIndexes[i] = values[i];
  return 5;
}

// Reports three slots and writes none.
DWORD ThreeSources(DWORD*, DWORD) { return 3; }

TEST_F(MemoryTest, RealPartSummary) {
  EXPECT_EQ(GetRealPartSummary(), CString()) << "no store yet";
  SetStoreSlotsHook(&ThreeSources);
  EXPECT_EQ(GetRealPartSummary(), CString()) << "only the fixed sources";
  SetStoreSlotsHook(&FiveSources);
  // With five slots only the entries after the first three are listed, numbered from 0 with their
  // value: indexes 3 and 4 give [0,6] and [1,9].
  EXPECT_EQ(GetRealPartSummary(), CString(u"RealPartNum: 2  [0,6] [1,9] "));
}

TEST_F(MemoryTest, MemBigReportsFrom8GiBOnOncePerLevel) {
  SetStoreSlotsHook(&FiveSources);
  const ULONGLONG saved = GetMemTotal();
  // Starts 100 bytes under 8 GiB; +50 stays under, +100 crosses and reports 8192 MB, +1000 stays
  // in that level, each further GiB reports, and the 2 GiB jump from 11 to 13 GiB gives one report
  // at 13312.
  SetMemTotalForTest(8 * kGiB - 100, 0);
  BYTE block[8];
  const MemBlockHeader header{MEM_BLOCK_MAGIC, 77, 1000};
  std::memcpy(block, &header, sizeof(header));

  AddMemTotal(block, 50);        // still below 8 GiB
  AddMemTotal(block, 100);       // 8 GiB + 50
  AddMemTotal(block, 1000);      // same level: nothing
  AddMemTotal(block, kGiB);      // 9
  AddMemTotal(block, kGiB);      // 10
  AddMemTotal(block, kGiB);      // 11
  AddMemTotal(block, 2 * kGiB);  // 13: one report for the jump
  SetMemTotalForTest(saved, 0);

  auto reports = Reports();
  ASSERT_EQ(reports.size(), 5u);
  const CString tail = FormatText(u"   Line: 77  Size: %s  ", GetSizeText(1000).GetString());
  const CString summary = u"   RealPartNum: 2  [0,6] [1,9] ";
  EXPECT_EQ(reports[0].text, CString(u"Mem big: 8192(MB)") + summary + tail);
  EXPECT_EQ(reports[1].text, CString(u"Mem big: 9216(MB)") + summary + tail);
  EXPECT_EQ(reports[2].text, CString(u"Mem big: 10240(MB)") + summary + tail);
  // Only the first three reports carry the slot summary; the last two end with the line and size
  // alone.
  EXPECT_EQ(reports[3].text, CString(u"Mem big: 11264(MB)") + tail);
  EXPECT_EQ(reports[4].text, CString(u"Mem big: 13312(MB)") + tail);
  for (const auto& r : reports) {
    EXPECT_EQ(r.type, 20u);
    EXPECT_TRUE(r.queued);
  }
}

TEST_F(MemoryTest, MemoryStatusOfThisMachine) {
  // Runs against the real machine, so only bounds are checked.
  DWORD total = 0, avail = 0;
  ASSERT_TRUE(GetMemoryStatusMB(&total, &avail));
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
}

TEST_F(MemoryTest, NeedOs64TestsTheSystemBitsAndTheTotal) {
  const ULONGLONG saved = GetMemTotal();
  struct Case {
    DWORD bits;
    ULONGLONG total;
    BOOL want;
  };
  // 1048576001 is the smallest 32-bit total that wants a 64-bit system; exactly 1048576000 does
  // not, and a 64-bit system gives FALSE even at 4 GiB.
  const Case cases[] = {
      {32, 1048576001ull, TRUE},
      {32, 1048576000ull, FALSE},
      {64, 4 * kGiB, FALSE},
  };
  for (const Case& c : cases) {
    SetOsBitsForTest(c.bits);
    SetMemTotalForTest(c.total, 0);
    EXPECT_EQ(IsNeedOs64(), c.want) << c.bits << " " << c.total;
  }
  SetMemTotalForTest(saved, 0);
}

struct FakePartInfo {
  // Element size 1110 makes the count limit checkable by hand.
  BYTE bytes[1110];
};

TEST_F(MemoryTest, MallocatorLimitAndBlocks) {
  Mallocator<FakePartInfo> alloc;
  // 3869339 × 1110 = 4294966290 fits in 32 bits; 3869340 × 1110 = 4294967400 does not, so that
  // count must throw length_error.
  EXPECT_EQ(Mallocator<FakePartInfo>::kMaxCount, 3869339u);
  EXPECT_EQ(alloc.allocate(0), nullptr);
  try {
    alloc.allocate(3869340);
    FAIL() << "no length error";
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Mallocator<T>::allocate() - Integer overflow.");
  }
  const ULONGLONG before = GetMemTotal();
  {
    std::vector<FakePartInfo, Mallocator<FakePartInfo>> parts(3);
    auto* data = reinterpret_cast<BYTE*>(parts.data());
    EXPECT_EQ(data[-6], 67) << "tag 67";
    // Three elements cost 3330 bytes plus the 9 of header and trailer, and the header's tag byte
    // reads 67.
    EXPECT_EQ(GetMemTotal(), before + 3 * 1110 + 9);
  }
  EXPECT_EQ(GetMemTotal(), before);
}

// --- Allocation failure ---

std::atomic<int> g_failuresLeft{0};
// Fails for the first g_failuresLeft calls, then returns zeroed memory, so a retry can succeed.
void* FailingAlloc(size_t length) {
  if (g_failuresLeft.load() > 0) {
    --g_failuresLeft;
    return nullptr;
  }
  return std::calloc(1, length);
}
void* AlwaysFail(size_t) { return nullptr; }

// 16 GiB of memory, 4 GiB free: the retry is offered for small requests.
BOOL TightMemory(DWORD* total, DWORD* avail) {
  *total = 16384;
  *avail = 4096;
  // 4096 of 16384 MB free: tight enough that a small request gets the Retry/Exit prompt.
  return TRUE;
}
// Plenty free: no retry, the one-button notice.
BOOL RoomyMemory(DWORD* total, DWORD* avail) {
  *total = 16384;
  *avail = 12000;
  // 12000 MB free: the failure is shown with no buttons and no retry.
  return TRUE;
}

struct BoxCall {
  CString text, first, second;
};
std::mutex g_boxLock;
std::vector<BoxCall> g_boxes;

BOOL AnswerRetry(const CString& text, const CString& first, const CString& second) {
  std::lock_guard<std::mutex> lock(g_boxLock);
  g_boxes.push_back({text, first, second});
  // TRUE is taken as the Retry button.
  return TRUE;
}

TEST_F(MemoryTest, RetryPromptThenSuccess) {
  {
    std::lock_guard<std::mutex> lock(g_boxLock);
    g_boxes.clear();
  }
  SetMemoryStatusFn(&TightMemory);
  SetMessageDlgHook(&AnswerRetry);
  g_failuresLeft = 2;
  SetRawAllocFn(&FailingAlloc);
  // Two failures give two prompts and the third attempt succeeds; the prompt shows
  // GetSizeText(19), the whole block, not the 10 asked for.
  auto* p = static_cast<BYTE*>(MemAlloc(10, 9));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[10], 0x4B);
  MemFree(p);
  std::lock_guard<std::mutex> lock(g_boxLock);
  ASSERT_EQ(g_boxes.size(), 2u);
  const CString want =
      GetLangText(u"AllocMemFailed") + u": " + GetSizeText(19) + u"  " + GetLangText(u"CloseOtherProgram");
  EXPECT_EQ(g_boxes[0].text, want);
  EXPECT_EQ(g_boxes[0].first, GetLangText(u"Retry"));
  EXPECT_EQ(g_boxes[0].second, GetLangText(u"Exit"));
  EXPECT_TRUE(Reports().empty()) << "a resolved failure sends nothing";
}

// While the prompt waits for the user, other threads allocate, free and report freely.
std::atomic<bool> g_otherThreadsOk{false};
BOOL RetryAfterOthersRan(const CString&, const CString&, const CString&) {
  // If the allocator held its lock while the prompt waits, this task would block, the 10-second
  // wait would time out and the flag would stay false.
  auto other = std::async(std::launch::async, [] {
    void* q = MemAlloc(100, 11);
    BYTE src[200] = {};
    MemCopy(q, src, 200, 12);  // reports kind 18
    ReportMemError(16, 13);
    MemFree(q);
    return GetMemTotal() < (1ull << 62);
  });
  g_otherThreadsOk = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready && other.get();
  return TRUE;
}

TEST_F(MemoryTest, NoLockIsHeldWhileThePromptWaits) {
  SetMemoryStatusFn(&TightMemory);
  SetMessageDlgHook(&RetryAfterOthersRan);
  g_failuresLeft = 1;
  SetRawAllocFn(&FailingAlloc);
  void* p = MemAlloc(10, 9);
  EXPECT_TRUE(g_otherThreadsOk.load());
  MemFree(p);
}

// Exits with 42 so the expected code 1 fails if a prompt opens.
BOOL BoxMustNotOpen(const CString&, const CString&, const CString&) { _exit(42); }

BOOL PrintBoxAndExit(const CString& text, const CString& first, const CString& second) {
  // Prints the button labels for EXPECT_EXIT, then answers Exit.
  PrintReport(999, 0, u"BOX [" + first + u"][" + second + u"]");
  return FALSE;
}

int g_boxCount = 0;
BOOL OneBoxOnly(const CString&, const CString&, const CString&) {
  // A second prompt ends the child with 43, failing the expected code 1.
  if (++g_boxCount > 1) _exit(43);
  return FALSE;
}

// The failure report queues a packet, and queuing allocates; that allocation fails too.
void QueueingSink(DWORD type, BOOL queued, const CString& text) {
  PrintReport(type, queued, text);
  // The extra allocation inside a kind-19 report fails again under AlwaysFail; the test needs one
  // prompt and a normal fatal exit.
  if (type == 19) MemAlloc(1104, 293);
}

using MemoryDeathTest = MemoryTest;

TEST_F(MemoryDeathTest, ZeroBytesEndTheProgramWithoutPrompt) {
  // The threadsafe style starts a fresh process for the child, so hooks set inside the block touch
  // only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        SetMessageDlgHook(&BoxMustNotOpen);
        MemAlloc(0, 12);
      },
      ::testing::ExitedWithCode(1),
      "REPORT type=19 queued=0 text=line: 12  AllMem: [0-9]+  Free: [0-9]+  Use: .*  Alloc: 0.*"
      "REPORT type=1 queued=0 text=Exception: Alloc mem failed!");
}

TEST_F(MemoryDeathTest, RequestWhoseBlockLengthWrapsIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        SetMessageDlgHook(&BoxMustNotOpen);
        MemAlloc(MEM_MAX_REQUEST + 1, 12);
      },
      ::testing::ExitedWithCode(1), "Exception: Alloc mem failed!");
}

TEST_F(MemoryDeathTest, ExitAnswerEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        SetMemoryStatusFn(&TightMemory);
        SetMessageDlgHook(&PrintBoxAndExit);
        SetRawAllocFn(&AlwaysFail);
        MemAlloc(10, 8);
      },
      ::testing::ExitedWithCode(1),
      "BOX \\[.*\\]\\[.*\\].*REPORT type=19 queued=0 text=line: 8  AllMem: 16384  Free: 4096  .*"
      "REPORT type=1 queued=0 text=Exception: Alloc mem failed!");
}

TEST_F(MemoryDeathTest, NoRetryOfferedShowsTheOneButtonNotice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        SetMemoryStatusFn(&RoomyMemory);
        SetMessageDlgHook(&PrintBoxAndExit);
        SetRawAllocFn(&AlwaysFail);
        MemAlloc(10, 8);
      },
      ::testing::ExitedWithCode(1), "BOX \\[\\]\\[\\].*Exception: Alloc mem failed!");
}

TEST_F(MemoryDeathTest, FailureWhileReportingTheFailureDoesNotRecurse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&QueueingSink);
        SetMemoryStatusFn(&TightMemory);
        SetMessageDlgHook(&OneBoxOnly);
        SetRawAllocFn(&AlwaysFail);
        MemAlloc(10, 8);
      },
      ::testing::ExitedWithCode(1),
      "REPORT type=19.*REPORT type=1 queued=0 text=Exception: Alloc mem failed!");
}

TEST_F(MemoryDeathTest, FatalExitSendsTheRunIdAndEndsWithTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        SetFatalExitRunId(u"ID: 4242 ");
        FatalExit(3, u"Dev size failed!");
      },
      ::testing::ExitedWithCode(3), "REPORT type=1 queued=0 text=ID: 4242 Exception: Dev size failed!");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        FatalExit(0, u"Get config failed!");
      },
      ::testing::ExitedWithCode(0), "text=Exception: Get config failed!");
}

TEST_F(MemoryDeathTest, FatalExitFromAWorkerThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetReportSink(&PrintReport);
        std::thread([] { FatalExit(1, u"Must update!"); }).join();
      },
      ::testing::ExitedWithCode(1), "Exception: Must update!");
}

}  // namespace
