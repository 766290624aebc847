// The deep scan's findings as the file-system parsers read them: its record table, its signature
// matcher and its sector fill map. The scan hands them to every parse it runs.
#pragma once

#include <atomic>

#include "core/scanshared.h"
#include "parsefilesystem/scanfindings.h"

// The findings over the process's one record table (scan/sectorinfo.h).
ScanFindings& DeepScanFindings();
