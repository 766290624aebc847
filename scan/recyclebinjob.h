// The recycle-bin job as the device page starts it: the volume parse on a counted job thread,
// then the results shown.
#pragma once

#include "core/scanshared.h"
#include "platform/wintypes.h"

// Counts the job in (refused, FALSE, while another job runs), parses the fixed disk's volumes
// and sends WM_SHOW_RESULTS to the scan's main window. The state word ends at SCAN_FINISHED, or
// SCAN_STOP after a stop.
BOOL StartRecycleBinJob(ScanState* state);
// The thread body (the caller counts the thread).
DWORD ParseFixedSsdVolumesThread(ScanState* state);
