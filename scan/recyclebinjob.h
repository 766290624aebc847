// The recycle-bin job as the device page starts it: the volume parse on a counted job thread,
// then the results shown.
#pragma once

#include <memory>

#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "scan/deepscanjob.h"

// Counts the job in (refused, FALSE, while another job runs), publishes its source and mode as a
// deep scan does and makes it the current job, parses the fixed disk's volumes and sends
// WM_SHOW_RESULTS to the scan's main window. The job's word ends at SCAN_FINISHED, or SCAN_STOP
// after a stop. It needs no parameters of its own: it reads no blocks.
BOOL StartRecycleBinJob(const std::shared_ptr<DeepScanJob>& job);
// The thread body (the caller counts the thread).
DWORD ParseFixedSsdVolumesThread(DeepScanJob& job);
