#include "scan/pausecheck.h"

#include <errno.h>

#include <mutex>

#include "scan/sectorinfo.h"

namespace {

// What the scan has found so far, a spread of it; the analysis files records between its blocks.
SectorInfoVector RunFindings(ScanRun& run, bool hashable) {
  SectorInfoVector records;
  {
    std::lock_guard<std::timed_mutex> work(run.workLock);
    CollectSectorInfo(run, records, false, nullptr);
  }
  return PickFindings(records, hashable ? SAVED_FINDINGS_MAX : SAVED_FINDINGS_CHECKED, hashable);
}

}  // namespace

std::vector<FindingPrint> PrintRunFindings(ScanRun& run, DeviceHandle& h) {
  if (!h.IsOpen()) return {};
  return TakeFindingPrints(h, RunFindings(run, true));
}

bool SameMediumAfterPause(ScanRun& run, DeviceHandle& h, const std::vector<FindingPrint>& atPause) {
  if (!MediumUnchanged(h)) return false;
  if (FindingPrintsMatch(h, atPause) && FindingsMatch(h, RunFindings(run, false))) return true;
  NoteMediumReplaced(h.path);
  LastReadErrno = ENODEV;
  LastReadError = DEVERR_NO_SUCH_DEVICE;
  ScanSourceLost = 1;
  return false;
}
