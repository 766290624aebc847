// The exit report of a confirmed close of the main window, and the flag that says the
// program is ending on purpose.
#pragma once

#include <atomic>

#include "core/scanshared.h"
#include "platform/cstring.h"

// Set by ReportSoftExit; from then on nothing offers to save a scan or writes a crash dump.
extern std::atomic<BOOL> SoftExiting;

// Sets SoftExiting, marks the run as ended cleanly ("RunInfo" 0), sends text at once as a
// report of type 1, and pauses a running scan (scanWord RUNNING -> PAUSED, then waits
// pauseWaitMs so the reader sees it). scanWord may be null: no scan to pause.
void ReportSoftExit(const CString& text, ScanState* scanWord, DWORD pauseWaitMs = 300);
