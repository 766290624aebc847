#include "core/progress.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/config.h"
#include "core/scanshared.h"
#include "core/timetext.h"
#include "platform/sync.h"

namespace {

// ProgressLock guards every byte of SharedProgress; it is held for one 648-byte copy only.
// SharedKind mirrors SharedProgress.kind, so the publish rule can test for an empty record
// before taking the lock without reading the record's bytes outside it.
std::mutex ProgressLock;
ProgressRecord SharedProgress{};
std::atomic<DWORD> SharedKind{PROGRESS_EMPTY};

int64_t SystemNow() { return int64_t(std::time(nullptr)); }
DWORD SystemTick() { return GetTickCount(); }

std::atomic<ProgressNowFn> g_now{&SystemNow};
std::atomic<ProgressTickFn> g_tick{&SystemTick};

// The remaining-time smoothing; persists across scans within a run. The texts run on the UI
// thread and on the clone's progress builder, so the values are atomics.
std::atomic<DWORD> RemainTimeShown{0};
std::atomic<DWORD> RemainTimeTick{0};

const char16_t* const kFiveBlanks = u"     ";

// Copies at most maxUnits - 1 units of text into field (already zero), never splitting a
// surrogate pair, so the field keeps its NUL.
void CopyCut(char16_t* field, int maxUnits, const CString& text) {
  int n = text.GetLength();
  if (n > maxUnits - 1) {
    n = maxUnits - 1;
    char16_t last = text.GetAt(n - 1);
    if (last >= 0xD800 && last <= 0xDBFF) --n;
  }
  std::memcpy(field, text.GetString(), size_t(n) * sizeof(char16_t));
}

DWORD ClampSeconds(int64_t seconds) {
  if (seconds <= 0) return 0;
  return seconds > int64_t(0xFFFFFFFFu) ? 0xFFFFFFFFu : DWORD(seconds);
}

// now - ScanStartTime - PausedSeconds, never below 0 (a clock stepped backwards).
// No time has passed while the scan clock has not been started (start time 0).
int64_t RawElapsed(int64_t now) {
  const int64_t start = ScanStartTime.load();
  return start == 0 ? 0 : now - start - int64_t(PausedSeconds.load());
}

}  // namespace

BOOL PublishProgress(const void* record) {
  // Step 2 of the rule: a full record drops this publication without taking the lock.
  if (SharedKind.load(std::memory_order_acquire) != PROGRESS_EMPTY) return FALSE;
  DWORD kind;
  std::memcpy(&kind, record, sizeof(kind));
  std::lock_guard<std::mutex> lock(ProgressLock);
  // Another writer may have filled it since the test; its publication is not overwritten.
  if (SharedKind.load(std::memory_order_relaxed) != PROGRESS_EMPTY) return FALSE;
  std::memcpy(&SharedProgress, record, PROGRESS_RECORD_SIZE);
  SharedKind.store(kind, std::memory_order_release);
  return TRUE;
}

BOOL TakeProgress(void* out) {
  if (SharedKind.load(std::memory_order_acquire) == PROGRESS_EMPTY) return FALSE;
  std::lock_guard<std::mutex> lock(ProgressLock);
  if (SharedKind.load(std::memory_order_relaxed) == PROGRESS_EMPTY) return FALSE;
  std::memcpy(out, &SharedProgress, PROGRESS_RECORD_SIZE);
  SharedProgress.kind = PROGRESS_EMPTY;
  SharedKind.store(PROGRESS_EMPTY, std::memory_order_release);
  return TRUE;
}

BOOL PublishProgressOver(const void* record) {
  DWORD kind;
  std::memcpy(&kind, record, sizeof(kind));
  std::lock_guard<std::mutex> lock(ProgressLock);
  const DWORD held = SharedKind.load(std::memory_order_relaxed);
  if (held != PROGRESS_EMPTY && held != kind) return FALSE;
  std::memcpy(&SharedProgress, record, PROGRESS_RECORD_SIZE);
  SharedKind.store(kind, std::memory_order_release);
  return TRUE;
}

BOOL TakeProgressOfKind(DWORD kind, void* out) {
  if (kind == PROGRESS_EMPTY || SharedKind.load(std::memory_order_acquire) != kind) return FALSE;
  std::lock_guard<std::mutex> lock(ProgressLock);
  if (SharedKind.load(std::memory_order_relaxed) != kind) return FALSE;
  std::memcpy(out, &SharedProgress, PROGRESS_RECORD_SIZE);
  SharedProgress.kind = PROGRESS_EMPTY;
  SharedKind.store(PROGRESS_EMPTY, std::memory_order_release);
  return TRUE;
}

void ClearProgress() {
  std::lock_guard<std::mutex> lock(ProgressLock);
  SharedProgress.kind = PROGRESS_EMPTY;
  SharedKind.store(PROGRESS_EMPTY, std::memory_order_release);
}

DWORD PeekProgressKind() { return SharedKind.load(std::memory_order_acquire); }

void PostProgressText(const CString& title, const CString& line1, const CString& line2) {
  ProgressTextRecord record{};
  record.kind = PROGRESS_TEXTS;
  CopyCut(record.title, PROGRESS_TITLE_UNITS, title);
  CopyCut(record.line1, PROGRESS_LINE_UNITS, line1);
  if (!line2.IsEmpty()) CopyCut(record.line2, PROGRESS_LINE_UNITS, line2);
  PublishProgress(&record);
}

DWORD GetScanElapsedSeconds() {
  const int64_t now = g_now.load()();
  int64_t elapsed = RawElapsed(now);
  if (ScanPaused.load()) {
    int64_t pause = now - PauseStartTime.load();
    if (pause > 0) elapsed -= pause;
  }
  return ClampSeconds(elapsed);
}

DWORD GetWholeScanSeconds() {
  return ClampSeconds(int64_t(ResumedScanSeconds.load()) + int64_t(GetScanElapsedSeconds()));
}

BOOL GetScanRateText(CString& out, UINT64 done, UINT64 total, BlockReadTally blockReads) {
  // A running pause counts as elapsed time here, as designed.
  const DWORD elapsed = ClampSeconds(RawElapsed(g_now.load()()));
  // A resumed scan shows its whole time; the rates below stay this run's sectors over this run's
  // seconds, as the sector base is where this run began.
  const DWORD shown = ClampSeconds(int64_t(ResumedScanSeconds.load()) + int64_t(elapsed));
  if (shown == 0) return FALSE;
  out += GetLangText(u"ElapsedTime") + u": " + SecondsToText(shown) + kFiveBlanks;

  const UINT64 base = SectorsDoneAtStart.load();
  if (elapsed > 60 && done > base) {
    const UINT64 newSectors = done - base;
    if (newSectors / elapsed != 0) GetRemainTimeText(out, elapsed, done, total);
    const UINT64 mibPerSecond = (newSectors >> 11) / elapsed;  // 2048 sectors to the MiB
    out.AppendFormat(u"%s: %llu(MB)/%s", GetLangText(u"Rate").GetString(), mibPerSecond,
                     GetLangText(u"Sec").GetString());
    const UINT64 gibPerMinute = mibPerSecond * 60 / 1024;
    if (gibPerMinute > 2) out.AppendFormat(u"  %llu(GB)/%s", gibPerMinute, GetLangText(u"Min").GetString());
  }

  if (blockReads.reads != 0)
    out.AppendFormat(u"   %s: %u%%", GetLangText(u"ReadSuccessRate").GetString(),
                     blockReads.SuccessPercent());
  return TRUE;
}

int ScanDonePercent(UINT64 done, UINT64 total) {
  if (total == 0) return 100;
  done = std::min(done, total);
  const UINT64 doneMb = done >> 11, totalMb = total >> 11;  // 2048 sectors to the MB
  return totalMb == 0 ? int(done * 100 / total) : int(doneMb * 100 / totalMb);
}

void GetRemainTimeText(CString& out, DWORD elapsed, UINT64 done, UINT64 total) {
  if (elapsed == 0) return;
  const UINT64 base = SectorsDoneAtStart.load();
  if (done <= base) return;
  const UINT64 rate = (done - base) / elapsed;
  if (rate == 0) return;
  const UINT64 remain = total > done ? (total - done) / rate : 0;
  const double doneShare = (total == 0 || done >= total) ? 1.0 : double(done) / double(total);
  // Early in a scan about 70 % of the plain extrapolation, at the end all of it.
  const double estimateSeconds = double(remain) * 0.7 + double(remain) * 0.3 * doneShare;
  const DWORD estimate = estimateSeconds >= 4294967295.0 ? 0xFFFFFFFFu : DWORD(estimateSeconds);

  const DWORD tick = g_tick.load()();
  DWORD shown = RemainTimeShown.load();
  if (shown < estimate && UINT64(estimate) < UINT64(shown) * 110 / 100) {
    // Slightly above what is shown: keep it, and count it down by one second every 2 s.
    if (DWORD(tick - RemainTimeTick.load()) > 2000) {
      RemainTimeTick.store(tick);
      if (shown != 0) RemainTimeShown.store(--shown);
    }
  } else {
    shown = estimate;
    RemainTimeShown.store(shown);
    RemainTimeTick.store(tick);
  }
  out += GetLangText(u"RemainTime") + u": " + SecondsToText(shown) + kFiveBlanks;
}

void SetProgressClock(ProgressNowFn now, ProgressTickFn tick) {
  g_now.store(now ? now : &SystemNow);
  g_tick.store(tick ? tick : &SystemTick);
}

void ResetRemainTimeSmoothing() {
  RemainTimeShown.store(0);
  RemainTimeTick.store(0);
}
