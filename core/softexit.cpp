/*
 * Marks a deliberate exit, reports it at once and pauses a running scan.
 */
#include "core/softexit.h"

#include "core/report.h"
#include "core/softreg.h"
#include "platform/sync.h"

std::atomic<BOOL> SoftExiting{FALSE};

void ReportSoftExit(const CString& text, ScanState* scanWord, DWORD pauseWaitMs) {
  SoftExiting.store(TRUE);
  SetRunInfo(0);
  ReportText(1, FALSE, text);
  if (!scanWord) return;
  uint32_t running = SCAN_RUNNING;
  // Only a running word is switched; any other state gets no wait.
  if (scanWord->compare_exchange_strong(running, SCAN_PAUSED)) Sleep(pauseWaitMs);
}
