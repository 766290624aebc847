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
// its MFT was placed by its own record 0. It is read up to that end where the space
// past the live partition is free (freeEnd: where the next partition or listed volume begins);
// past freeEnd its files lie in another partition and are not read (see ownEndSector).
bool BuildEarlierNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const PartInfo& live, const std::vector<NtfsFoundRecord>& found,
                          const std::vector<FoundStructure>& boots, UINT64 freeEnd, PartInfo& out,
                          ScanFindings* findings);
// A volume BuildEarlierNtfsPart listed (or a source split from one): its MFT's first records lie
// nowhere, the live volume's own records or a gone volume's system files are there.
bool IsEarlierNtfsPart(const PartInfo& part);
