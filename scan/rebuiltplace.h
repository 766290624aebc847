// Where the FAT32 and exFAT volumes rebuilt from a scan's findings begin. Their boot sectors are
// gone and their records count from where their data starts (FAT32: cluster 2, exFAT: the
// cluster heap); a found partition table whose entry holds that data start tells where the
// volume itself begins.
#pragma once

#include <vector>

#include "parsefilesystem/parttable.h"
#include "platform/cstring.h"
#include "sources/imagemarks.h"
#include "sources/partinfo.h"

// The sector of devicePath where a rebuilt volume's data starts.
UINT64 RebuiltDataStart(const PartInfo& part);
// Gives each rebuilt volume of devicePath in parts the start of the innermost partition entry
// that holds its data start, and makes its caption again. The entries are the GPT's (primary,
// else backup), those of the found MBR and EBR sectors in tables and of every EBR down the
// extended chains of the disk's MBR, counted in the disk's table unit; a GPT disk's protective
// entry places nothing. A volume no entry holds keeps an unknown start.
void PlaceRebuiltVolumes(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                         const CString& devicePath, std::vector<PartInfo>& parts);
// The sectors of devicePath that the partition entries beginning past owner hold (read as
// PlaceRebuiltVolumes reads them, in the disk's table unit, and the disk's first sector a table
// whatever its entries' sizes): space past the partition that begins at owner that is not free.
// Entries that begin at or before owner are the partition's own or hold it.
std::vector<SectorSpan> LaterPartitionSpans(DeviceHandle& device, const std::vector<FoundStructure>& tables,
                                            UINT64 owner);
