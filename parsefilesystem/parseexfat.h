// exFAT parser: lists existing and deleted entry sets of an exFAT partition.
#pragma once

#include <vector>

#include "core/scanshared.h"
#include "sources/partinfo.h"

// Lists the partition's folders into its file table; false when not listed or stopped.
BOOL ParseExfat(ScanState* state, PartInfo& part);
// Whether a 32-byte directory entry is a well-formed volume-label entry.
BOOL IsExfatLabelEntry(const BYTE* entry);
// Whether a 512-byte sector looks like the first sector of an exFAT root directory.
BOOL IsExfatRootDirSector(const BYTE* sector);
// Whether the sector holds well-formed entry sets from entry firstEntry on.
BOOL CheckExfatEntrySets(const BYTE* sector, DWORD firstEntry);
// The file's clusters (chained or contiguous), appended to clusters.
BOOL GetExfatFileClusters(PartInfo& part, const FileInfo& file, DWORD firstCluster, std::vector<DWORD>& clusters,
                          UINT64 size);
