// The recycle-bin job: parses the mounted volumes of the first fixed disk that is neither on USB
// nor TRIM-capable (where deleted data survives longest) and puts their files into the store.
#pragma once

#include "core/scanshared.h"
#include "parsefilesystem/scanfindings.h"
#include "platform/wintypes.h"

// Counted as a job thread; leaves SCAN_FINISHED in the state word. Every source it adds carries
// its own device path. Returns the number of sources added to the store. The findings (null: none) serve the
// parsers as a scan's would.
DWORD ParseFixedSsdVolumes(ScanState* state, ScanFindings* findings);
