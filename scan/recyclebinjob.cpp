#include "scan/recyclebinjob.h"

#include "core/trace.h"
#include "parsefilesystem/fixedssd.h"
#include "platform/appmessages.h"
#include "platform/msgbus.h"
#include "platform/sync.h"
#include "scan/deepscan.h"
#include "scan/deepscanjob.h"
#include "scan/scanfindings.h"

DWORD ParseFixedSsdVolumesThread(DeepScanJob& job) {
  ScanState* state = &job.state;
  // The parsers read the job's findings here too, as they do in every job of the program.
  RunFindings findings(job.run);
  ParseFixedSsdVolumes(state, &findings);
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
      ParseFixedSsdVolumesThread(*job);
    });
  } catch (...) {  // std::system_error: no thread could be had
    CancelJobThreadReservation();
    return FALSE;
  }
  return TRUE;
}
