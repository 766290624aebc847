// Where the FAT32 and exFAT volumes rebuilt from a scan's findings begin. Their boot sectors are
// gone and their records count from where their data starts (FAT32: cluster 2, exFAT: the
// cluster heap); a found partition table whose entry holds that data start tells where the
// volume itself begins.
#pragma once

#include <vector>

#include "parsefilesystem/parttable.h"
#include "platform/cstring.h"
#include "sources/partinfo.h"

// The sector of devicePath where a rebuilt volume's data starts.
UINT64 RebuiltDataStart(const PartInfo& part);
// Gives each rebuilt volume of devicePath in parts the start of the innermost found table entry
// (MBR or EBR record, entries counted in unit sectors) that holds its data start, and makes its
// caption again. A volume no entry holds keeps an unknown start.
void PlaceRebuiltVolumes(const std::vector<FoundStructure>& tables, UINT64 unit, const CString& devicePath,
                         std::vector<PartInfo>& parts);
