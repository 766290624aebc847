// The cluster bitmap of an NTFS volume ($Bitmap), which lets a deleted-files scan read only the
// blocks that hold free clusters.
#pragma once

#include <vector>

#include "core/scanshared.h"
#include "sources/imagemarks.h"
#include "sources/partinfo.h"

// The bitmap of the part's volume, at most one bit per cluster the boot sector counts; false
// when it could not be read.
bool LoadNtfsBitmap(ScanState* state, const PartInfo& part, std::vector<BYTE>& map);
// Bit c of the map (bit 0 of byte 0 is cluster 0); c must lie inside the map.
inline bool ClusterAllocated(const std::vector<BYTE>& map, UINT64 c) { return (map[c >> 3] >> (c & 7)) & 1; }
// Whether a cluster of [first, last] is free; clusters the map does not cover count as free.
bool HasFreeClusters(const std::vector<BYTE>& map, UINT64 first, UINT64 last);
// Whether a cluster of [first, last] is allocated; clusters the map does not cover count as free.
bool HasAllocatedClusters(const std::vector<BYTE>& map, UINT64 first, UINT64 last);
// Leaves out of the part's listing (before its folders are linked) each file whose data lies on
// a cluster the map allocates: the map is that of a volume formatted over the part's, whose
// files hold those clusters now and whose bytes a recovery would write under the old name. The
// map counts clusters of mapSpc 512-byte sectors from the part's first sector (the later
// format's, whatever the part's own).
void DropFilesOnAllocatedClusters(PartInfo& part, const std::vector<BYTE>& map, DWORD mapSpc);
// A volume of scattered files may allocate millions of runs: past this many NtfsAllocatedSpans
// makes its list coarser, the free gaps between runs taken with them (never read for an earlier
// volume, rather than a live file's bytes written for one).
constexpr size_t NTFS_ALLOCATED_SPANS_MAX = size_t(1) << 20;
// The sectors of [from, end) that the live NTFS volume, beginning at start in the sector space
// they count in (its own devicePath may be another), holds: the clusters its $Bitmap allocates,
// its metadata files' among them, and its backup boot sector past its last cluster. Ascending and
// apart; false when the bitmap did not read.
bool NtfsAllocatedSpans(ScanState* state, const PartInfo& live, UINT64 start, UINT64 from, UINT64 end,
                        std::vector<SectorSpan>& spans);
