// The end of scan's FAT rebuild: the scan's found records handed to parsefilesystem's rebuild.
#pragma once

#include <vector>

#include "parsefilesystem/fatrebuild.h"
#include "scan/sectorinfo.h"

// The found structure records (kinds above 219) sorted by start, with their directory summaries.
std::vector<FatFoundRecord> ToFatFoundRecords(const SectorInfoVector& records);
// Installs the FAT rebuild as the end of scan's FAT32 rebuild.
void InstallFatRebuild();
