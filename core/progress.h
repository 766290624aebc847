// Progress publishing and progress texts.
//
// Workers fill a private ProgressRecord and publish it only while the one shared record is
// empty; the progress dialog and the scan-status panel take it out on their timers and empty
// it. Nothing waits: a publication that finds the record full is dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/scanshared.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr size_t PROGRESS_RECORD_SIZE = 648;

// Record kinds.
enum : DWORD {
  PROGRESS_EMPTY = 0,
  PROGRESS_ANALYSIS = 1,  // counts of listed records (subsystem 3, staging)
  PROGRESS_DEEP_SCAN = 2,
  PROGRESS_FILE_COPY = 3,
  PROGRESS_DEVICE_ENUM = 5,
  PROGRESS_SCAN_LOAD = 7,
  PROGRESS_SCAN_WRITE = 8,
  PROGRESS_VIEW_BUILD = 10,
  PROGRESS_TEXTS = 11,
  PROGRESS_VIDEO = 12,
  PROGRESS_VIDEO_FRAGMENTS = 13,
  PROGRESS_CLONE = 14,
};

// 648 bytes: a u32 kind (0 empty), then 644 bytes whose layout belongs to the kind's writer.
// Readers and writers copy all 648 bytes.
struct ProgressRecord {
  DWORD kind;
  BYTE data[PROGRESS_RECORD_SIZE - sizeof(DWORD)];
};
static_assert(sizeof(ProgressRecord) == PROGRESS_RECORD_SIZE);

// Kind 11: a title and two lines, UTF-16, each NUL-terminated within its field, rest zero.
constexpr int PROGRESS_TITLE_UNITS = 64;
constexpr int PROGRESS_LINE_UNITS = 128;
struct ProgressTextRecord {
  DWORD kind;  // PROGRESS_TEXTS
  DWORD reserved;
  char16_t title[PROGRESS_TITLE_UNITS];
  char16_t line1[PROGRESS_LINE_UNITS];
  char16_t line2[PROGRESS_LINE_UNITS];
};
static_assert(sizeof(ProgressTextRecord) == PROGRESS_RECORD_SIZE);
static_assert(offsetof(ProgressTextRecord, title) == 8);
static_assert(offsetof(ProgressTextRecord, line1) == 136);
static_assert(offsetof(ProgressTextRecord, line2) == 392);

// The publish rule: when the shared record is empty, copies all 648 bytes of record over it
// under ProgressLock; otherwise drops the publication. TRUE when published. Never blocks
// beyond one short copy, never allocates. Any byte-for-byte 648-byte record may be passed.
BOOL PublishProgress(const void* record);
inline BOOL PublishProgress(const ProgressRecord& record) { return PublishProgress(&record); }
// The readers' step: when the shared record is not empty, copies it into out (648 bytes) and
// empties it; FALSE when it was empty (out untouched).
BOOL TakeProgress(void* out);
inline BOOL TakeProgress(ProgressRecord* out) { return TakeProgress(static_cast<void*>(out)); }
// A job's last word on its progress: fills the shared record when it is empty or holds a record
// of the same kind (an older count of the same job, which it replaces); never overwrites
// another kind. TRUE when published.
BOOL PublishProgressOver(const void* record);
// The readers' step for one kind only: a record of another kind stays for its own reader.
BOOL TakeProgressOfKind(DWORD kind, void* out);
// Empties the shared record (opening the progress dialog).
void ClearProgress();
// The kind of the shared record now; 0 when empty. A hint only: it may change at once.
DWORD PeekProgressKind();

// Publishes a kind-11 record: title cut to 63 and each line to 127 UTF-16 units (at a
// character boundary), so the NUL always stays; an empty line2 leaves its field zero.
void PostProgressText(const CString& title, const CString& line1, const CString& line2 = CString());

// This run's scan seconds so far: now - ScanStartTime - PausedSeconds, less the running pause while
// ScanPaused is set. 0 when the clock went backwards past the start.
DWORD GetScanElapsedSeconds();
// What a save keeps: GetScanElapsedSeconds and the seconds of the saved scan this run resumes.
DWORD GetWholeScanSeconds();
// Appends the elapsed time (a resumed scan's with the saved scan's seconds) and, after this
// run's first minute, the remaining time and the rates of this run, then the share of the sectors
// of the job's whole-block reads that were read, for a job at done of total sectors. FALSE (nothing appended)
// while no time has passed.
BOOL GetScanRateText(CString& out, UINT64 done, UINT64 total, BlockReadTally reads = {});
// The percentage of a scan at done of total sectors, on whole MB as the status line counts them
// (on sectors below one MB); every place that shows how far a scan got uses this one figure.
int ScanDonePercent(UINT64 done, UINT64 total);
// Appends the smoothed remaining-time text; nothing when elapsed is 0 or no progress was made.
void GetRemainTimeText(CString& out, DWORD elapsed, UINT64 done, UINT64 total);

// Test seams. The clock gives calendar seconds, the tick milliseconds (wrapping at 2^32);
// null restores time() and GetTickCount().
using ProgressNowFn = int64_t (*)();
using ProgressTickFn = DWORD (*)();
void SetProgressClock(ProgressNowFn now, ProgressTickFn tick);
// Forgets the remaining-time smoothing (RemainTimeShown, RemainTimeTick back to 0).
void ResetRemainTimeSmoothing();
