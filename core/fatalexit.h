// The fatal exit: the one way out for an unrecoverable state.
#pragma once

#include "platform/cstring.h"
#include "platform/wintypes.h"

// Sends run id + "Exception: " + message as a type-1 report at once, then ends the process
// with code through _exit: other threads may still run, so no static object is destroyed
// under them. Does not return. A second fatal exit on the same thread (the report itself
// failed fatally) ends the process at once, without a report.
[[noreturn]] void FatalExit(DWORD code, const CString& message);

// The run text ("ID: %u ") that starts every fatal report; empty until the application
// object sets it.
void SetFatalExitRunId(const CString& runId);
CString GetFatalExitRunId();
