// The scan's found records in the form parsefilesystem's FAT rebuild reads them.
#pragma once

#include <vector>

#include "parsefilesystem/fatrebuild.h"
#include "scan/sectorinfo.h"

// The found structure records (kinds above 219) sorted by start, with their directory summaries.
std::vector<FatFoundRecord> ToFatFoundRecords(const SectorInfoVector& records);
