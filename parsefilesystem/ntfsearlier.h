// The volume a listed NTFS volume was formatted over: its records the scan found inside the same
// partition, listed as that earlier volume's deleted files ("Before format").
#pragma once

#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/ntfsrebuild.h"
#include "parsefilesystem/parttable.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// The volume the listed NTFS volume live (its first sector and size in the scanned source's
// sectors) was formatted over. Its MFT lies where its own record 0, found inside the partition,
// says; without that record, where a format that keeps the MFT's byte (as mkntfs does for one
// cluster size and another) put both, its records past the live MFT's data size. Those the scan
// found inside the partition are listed as its deleted files, their runs read in the cluster
// size the records themselves show; false when there are none.
// A partition made smaller and formatted again leaves the earlier volume longer than it: its own
// end is told by its backup boot sector among the scan's boot sectors (boots), at its old last
// sector, whose $MFT lies where the earlier MFT does; without one, by its own $Bitmap record when
// its MFT was placed by its own record 0. It is read up to that end (and the source's, limit)
// wherever the space past the live partition is free: the sectors of others (the other
// partitions and listed volumes there, in any order) are another volume's, its files are not
// read there (see takenSectors) nor its records taken from there.
bool BuildEarlierNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const PartInfo& live, const std::vector<NtfsFoundRecord>& found,
                          const std::vector<FoundStructure>& boots, const std::vector<SectorSpan>& others,
                          UINT64 limit, PartInfo& out, ScanFindings* findings);
bool IsEarlierNtfsPart(const PartInfo& part);
