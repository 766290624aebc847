#include "scan/recyclebinjob.h"

#include "core/trace.h"
#include "parsefilesystem/fixedssd.h"
#include "platform/appmessages.h"
#include "platform/msgbus.h"
#include "platform/sync.h"
#include "scan/deepscan.h"
#include "scan/scanfindings.h"

DWORD ParseFixedSsdVolumesThread(ScanState* state) {
  // The parsers read the scan's findings here too, as they do in every job of the program.
  ParseFixedSsdVolumes(state, &DeepScanFindings());
  // A stop leaves the word at 2; otherwise the parse left it finished.
  uint32_t running = SCAN_RUNNING;
  state->compare_exchange_strong(running, SCAN_FINISHED);
  HWND w = ScanMainWindow.load();
  if (w && IsWindow(w)) SendMessage(w, WM_SHOW_RESULTS, 0, 0);
  return 0;
}

BOOL StartRecycleBinJob(const std::shared_ptr<DeepScanJob>& job) {
  if (!job || !TryReserveJobThread()) return FALSE;
  MakeCurrentJob(job);
  try {
    StartDetachedThread([job] {
      JobThreadGuard guard(u"ParseFixedSsdVolumesThread", JobThreadGuard::kAdopt);
      ParseFixedSsdVolumesThread(&job->state);
    });
  } catch (...) {  // std::system_error: no thread could be had
    CancelJobThreadReservation();
    return FALSE;
  }
  return TRUE;
}
