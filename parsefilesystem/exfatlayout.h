// An exFAT volume placed from what its device holds when no boot sector places it: the root
// folder's allocation-bitmap and up-case entries, the up-case table at its cluster (its checksum),
// the bitmap at its (the bits of those clusters set) and the table in front of the cluster heap.
#pragma once

#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr DWORD EXFAT_ROOT_CLUSTERS_TRIED = 64;        // root clusters tried past the bitmap and up-case
constexpr DWORD EXFAT_TABLE_SEARCH_SECTORS = 0x10000;  // looked through for the table, past its length
constexpr UINT64 EXFAT_UPCASE_MAX_BYTES = 128 << 10;   // an up-case table is never longer
constexpr DWORD EXFAT_FORMATTED_ALIGN_SECTORS = 2048;  // where formatters align the table

// The volume whose root folder opens at rootSector: true with out an exFAT volume (its boot
// sector made in memory, never on the source) when one cluster size and heap start alone put the
// up-case table and the allocation bitmap where the root's entries name them, and a table
// opens in front of the heap. Its start is taken at the alignment formatters give the table.
bool PlaceExfatFromRoot(DeviceHandle& device, UINT64 rootSector, PartInfo& out);
