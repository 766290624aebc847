// Trace sink and worker-thread bookkeeping.
//
// The trace sink is the one entry point for diagnostic text. The program keeps no log: the
// text is discarded, unless VANTOMIR_TRACE=1 is set in the environment, when each text goes
// to standard error as one line. Nothing may depend on trace output.
//
// LiveThreadCount counts the job threads (scan, consumer, enumeration, open and save jobs)
// that are running, so the job start can refuse a new job while an earlier one still runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Job threads that have started (or been reserved by their starter) and not yet ended.
extern std::atomic<int32_t> LiveThreadCount;

// A job thread calls ThreadBegin with its own name first and ThreadEnd last; prefer the
// JobThreadGuard below, which cannot forget the end on an early return or an exception.
void ThreadBegin(const CString& name);
void ThreadEnd(const CString& name);

// The refusal test of the job start without a race: counts one job thread in only when none
// is counted, as one atomic step. On TRUE the starter launches the thread, which adopts the
// count with JobThreadGuard(name, JobThreadGuard::kAdopt); when the launch fails the starter
// gives it back with CancelJobThreadReservation.
BOOL TryReserveJobThread();
// Counts one job thread in before launching it, whatever the count (a job thread starting its
// consumer: the count must not touch 0 between the two).
void ReserveJobThread();
void CancelJobThreadReservation();

class JobThreadGuard {
 public:
  enum AdoptTag { kAdopt };
  explicit JobThreadGuard(const CString& name) : m_name(name) { ThreadBegin(m_name); }
  // The starter already counted this thread in (TryReserveJobThread / ReserveJobThread).
  JobThreadGuard(const CString& name, AdoptTag);
  ~JobThreadGuard() { ThreadEnd(m_name); }
  JobThreadGuard(const JobThreadGuard&) = delete;
  JobThreadGuard& operator=(const JobThreadGuard&) = delete;

 private:
  CString m_name;
};

// Starts body on a detached job thread that is counted from before its launch to after body
// returns (or throws). With onlyWhenIdle the start is refused (FALSE) while any job thread
// is counted. FALSE too when no thread could be started; nothing is left counted then.
BOOL StartJobThread(const CString& name, std::function<void()> body, BOOL onlyWhenIdle);

// Accepts a diagnostic text. The text is never used as a format.
void TraceText(const CString& text);
// "%s   %s   %llu" with the message, the source path and the source line.
void TracePointerError(const CString& message, const CString& path, uint64_t line);
// Formats up to eight 32-bit values. Only the integer conversions (d i u x X o c, with flags,
// width and precision; length letters are ignored, every value is 32 bits) take a value;
// any other conversion is copied as text, so a bad format never reads a missing argument.
void TraceFormat(const char16_t* format, DWORD v1 = 0, DWORD v2 = 0, DWORD v3 = 0, DWORD v4 = 0, DWORD v5 = 0,
                 DWORD v6 = 0, DWORD v7 = 0, DWORD v8 = 0);

// Test seam: every trace text also goes to the installed observer (null removes it).
using TraceObserver = void (*)(const CString& text);
TraceObserver SetTraceObserver(TraceObserver observer);
