/*
 * Routes diagnostic text to an optional observer and, only when VANTOMIR_TRACE is exactly "1", to
 * standard error, and keeps LiveThreadCount for job threads. StartJobThread counts a thread in
 * before launching it; the thread's JobThreadGuard adopts that count without adding to it, and its
 * destructor gives it back through ThreadEnd. TraceFormat builds its text by feeding the given
 * values only to integer conversions and copying every other specification as written.
 */
#include "core/trace.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sync.h"

std::atomic<int32_t> LiveThreadCount{0};

namespace {

std::atomic<TraceObserver> g_observer{nullptr};

bool TraceToStderr() {
  // Read once per process; a later change of the variable has no effect.
  static const bool enabled = [] {
    const char* value = std::getenv("VANTOMIR_TRACE");
    return value && std::strcmp(value, "1") == 0;
  }();
  return enabled;
}

// ThreadBegin and ThreadEnd format into 136 characters, as designed.
constexpr int kThreadTextUnits = 135;

void TraceThreadText(const char16_t* format, const CString& name, int32_t count) {
  // The second %d is the thread id, the third the count.
  CString text = FormatText(format, name.GetString(), int(GetCurrentThreadId()), int(count));
  if (text.GetLength() > kThreadTextUnits) text = text.Left(kThreadTextUnits);
  TraceText(text);
}

bool IsIntConversion(char16_t c) {
  return c == u'd' || c == u'i' || c == u'u' || c == u'x' || c == u'X' || c == u'o' || c == u'c';
}

}  // namespace

void ThreadBegin(const CString& name) {
  // fetch_add returns the count before the increment, so +1 gives the count including this thread.
  int32_t count = LiveThreadCount.fetch_add(1) + 1;
  TraceThreadText(u"%s     Thread %d begin! Thread num=%d  ", name, count);
}

void ThreadEnd(const CString& name) {
  int32_t count = LiveThreadCount.fetch_sub(1) - 1;
  TraceThreadText(u"%s     Thread %d end! Thread num=%d  ", name, count);
}

BOOL TryReserveJobThread() {
  int32_t expected = 0;
  // Succeeds only while the count is exactly 0, moving it to 1; any other count leaves it
  // unchanged.
  return LiveThreadCount.compare_exchange_strong(expected, 1) ? TRUE : FALSE;
}

void ReserveJobThread() { LiveThreadCount.fetch_add(1); }

void CancelJobThreadReservation() { LiveThreadCount.fetch_sub(1); }

JobThreadGuard::JobThreadGuard(const CString& name, AdoptTag) : m_name(name) {
  // The count is not changed here: the reservation already holds this thread, so the traced number
  // may include other running job threads.
  TraceThreadText(u"%s     Thread %d begin! Thread num=%d  ", m_name, LiveThreadCount.load());
}

BOOL StartJobThread(const CString& name, std::function<void()> body, BOOL onlyWhenIdle) {
  if (onlyWhenIdle) {
    if (!TryReserveJobThread()) return FALSE;
  } else {
    ReserveJobThread();
  }
  try {
    StartDetachedThread([name, body = std::move(body)] {
      JobThreadGuard guard(name, JobThreadGuard::kAdopt);
      body();
    });
  } catch (...) {  // std::system_error: no thread could be had
    // Gives back the reservation, so a failed launch leaves the count as it was.
    CancelJobThreadReservation();
    return FALSE;
  }
  return TRUE;
}

void TraceText(const CString& text) {
  // The observer gets the text even when standard error output is off.
  if (TraceObserver observer = g_observer.load()) observer(text);
  if (!TraceToStderr()) return;
  std::string line = text.ToUtf8();
  line += '\n';
  // One write per text, so lines of different threads do not interleave.
  ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  (void)ignored;
}

void TracePointerError(const CString& message, const CString& path, uint64_t line) {
  TraceText(FormatText(u"%s   %s   %llu", message.GetString(), path.GetString(),
                       static_cast<unsigned long long>(line)));
}

void TraceFormat(const char16_t* format, DWORD v1, DWORD v2, DWORD v3, DWORD v4, DWORD v5, DWORD v6, DWORD v7,
                 DWORD v8) {
  // A null format traces nothing at all.
  if (!format) return;
  const DWORD values[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
  int next = 0;
  CString out;
  const char16_t* p = format;
  while (*p) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    if (p[1] == u'%') {
      out += u'%';
      p += 2;
      continue;
    }
    // %[flags][width][.precision][length]conversion, digits only (no '*': it would read an argument).
    const char16_t* start = p++;
    std::u16string spec = u"%";
    while (*p && std::u16string_view(u"-+ #0").find(*p) != std::u16string_view::npos) spec += *p++;
    while (*p >= u'0' && *p <= u'9') spec += *p++;
    if (*p == u'.') {
      spec += *p++;
      while (*p >= u'0' && *p <= u'9') spec += *p++;
    }
    // Length letters are dropped from spec: "%08lx" is formatted as "%08x" with a 32-bit value.
    while (*p == u'h' || *p == u'l' || *p == u'I' || *p == u'3' || *p == u'2' || *p == u'6' || *p == u'4' ||
           *p == u'z' || *p == u'w')
      ++p;
    if (*p && IsIntConversion(*p)) {
      spec += *p++;
      // Conversions beyond the eighth get 0.
      DWORD value = next < 8 ? values[next] : 0;
      ++next;
      // d and i take the value as signed, so 0xFFFFFFFF prints as -1.
      out += (spec.back() == u'd' || spec.back() == u'i') ? FormatText(spec.c_str(), int(value))
                                                          : FormatText(spec.c_str(), unsigned(value));
      continue;
    }
    // Not a conversion we feed: keep the text as it stands.
    if (*p) ++p;
    out += CString(std::u16string_view(start, size_t(p - start)));
  }
  TraceText(out);
}

// Returns the previous observer so a test can put it back.
TraceObserver SetTraceObserver(TraceObserver observer) { return g_observer.exchange(observer); }
