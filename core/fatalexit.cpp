#include "core/fatalexit.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/report.h"
#include "platform/sync.h"

namespace {

std::mutex g_runIdLock;

// Never destroyed: a worker thread may end the process while static objects go away.
CString& RunIdText() {
  static CString* text = new CString;
  return *text;
}

thread_local bool t_inFatalExit = false;
std::atomic<bool> g_fatalExitStarted{false};

}  // namespace

void SetFatalExitRunId(const CString& runId) {
  std::lock_guard<std::mutex> lock(g_runIdLock);
  RunIdText() = runId;
}

CString GetFatalExitRunId() {
  std::lock_guard<std::mutex> lock(g_runIdLock);
  return RunIdText();
}

void FatalExit(DWORD code, const CString& message) {
  if (t_inFatalExit) _exit(int(code));  // the report path itself failed fatally
  t_inFatalExit = true;
  if (g_fatalExitStarted.exchange(true)) {
    // Another thread is already ending the process with its own report: let it finish.
    for (;;) Sleep(1000);
  }
  try {
    CString text;
    {
      std::lock_guard<std::mutex> lock(g_runIdLock);
      text = RunIdText();
    }
    text += u"Exception: ";
    text += message;
    ReportText(1, FALSE, text);
  } catch (...) {
    // Out of memory while building the text: end without the report.
  }
  _exit(int(code));
}
