// FAT rebuild from the deep scan's findings: found directory sectors that the parse of a FAT16 or
// FAT32 partition did not reach become lost folders of that partition, and lost FAT32 volumes whose
// boot sector is gone are pieced together from their found directories and tables as sources
// of FsCode 15 (the root at the data start, the table, when one matches, held in memory only).
#pragma once

#include <utility>
#include <vector>

#include "parsefilesystem/scanfindings.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr UINT64 FAT_TABLE_HIT_MAX_BYTES = 0x4000000;  // a found table held in memory
constexpr UINT64 FAT_TABLE_REACH_SECTORS = 0x23000;    // a root lies less than this after its table
constexpr DWORD FAT_TABLE_MATCH_ENTRIES = 32;          // consistent entries that accept a table
constexpr DWORD FAT_TABLE_CONTRADICTIONS_MAX = 1;      // damaged entries a matching table may meet
constexpr UINT64 FAT_VOTE_KEEP_MIN = 6;                // votes a data start needs beside others
constexpr UINT64 FAT_VOTE_ALONE_MIN = 4;               // votes a single data start needs
constexpr size_t FAT_GRID_MIN_RUNS = 3;                // directories that make a volume
constexpr UINT64 FAT_VOTE_SEEN_MIN = 2;                // votes that show a dropped volume was there
constexpr DWORD FAT_REBUILT_NO_TABLE_CLUSTERS = 0x0FFFFFEF;
constexpr BYTE FAT_TABLE_VALID = 4;             // validation result of a sized table
constexpr size_t FAT16_REBUILD_TRIES_MAX = 16;  // data starts looked behind for FAT16 tables
constexpr size_t FAT32_REBUILD_TRIES_MAX = 16;  // found FAT32 tables tried as a volume's first

// The deep scan's summary of a found FAT directory sector (kind 229).
struct FatDirFinding {
  DWORD sectorKind = 0;  // 1 volume label first, 2 "." and ".." first, 3 other
  DWORD created = 0;     // PackedTime
  DWORD dotCluster = 0;
  DWORD dotDotCluster = 0;
  DWORD highestCluster = 0;
  BYTE entries = 0;  // 8.3 entries, "." and ".." not counted
  BYTE longNameEntries = 0;
  BYTE dirEntries = 0;
};

// A found structure record of the scan (kinds above 219) as the rebuild reads it.
struct FatFoundRecord {
  UINT64 start = 0;
  UINT64 size = 0;  // kind 228: the validated table's bytes
  BYTE kind = 0;
  BYTE state = 0;       // validation result
  bool hasDir = false;  // kind 229: whether the summary below was attached
  FatDirFinding dir;
};

// A run of consecutive found directory sectors.
struct DirRun {
  UINT64 first = 0;
  UINT64 length = 1;  // sectors
  FatDirFinding info;
};
using DirRunList = std::vector<DirRun>;

// A found FAT32 table held for matching.
struct FatTableHit {
  UINT64 first = 0;
  DWORD sectors = 0;
  std::vector<BYTE> bytes;
};

struct DataStartVote {
  UINT64 votes = 0;
  UINT64 dataStart = 0;  // sector of cluster 2
  DWORD spc = 0;
};

// The whole end-of-scan rebuild; found is sorted by start. Rebuilt sources are appended to
// partitions, and FAT16 and FAT32 partitions in it get lost folders, placed with the scan's findings.
void RebuildFatFromScan(DeviceHandle& device, const std::vector<FatFoundRecord>& found,
                        PartInfoVector& partitions, const ScanFindings* findings);

// Runs of found directory sectors in found order, without those already walked by a parse.
DirRunList CollectFatDirRuns(const std::vector<FatFoundRecord>& found);
// The runs that plausibly are directories of the partition.
DirRunList SelectDirRunsInPart(const DirRunList& runs, const PartInfo& part, bool mounted);
class ClusterTypeMap;
// Lost folders under the root folder for the runs, each walked with what is below it, their
// records placed with the part's cluster-type map (built by the caller); the (first sector,
// folder index) rows for PartInfo::MergeLostDirs.
std::vector<std::pair<UINT64, DWORD>> AddLostFatDirs(DeviceHandle& device, PartInfo& part, DirRunList runs,
                                                     ClusterTypeMap& map);
// (data start, cluster size) votes of the sub-directories found at their own "." cluster, most
// votes first; GuessFatDataStarts drops the weak ones.
std::vector<DataStartVote> TallyFatDataStarts(const DirRunList& runs);
std::vector<DataStartVote> GuessFatDataStarts(const DirRunList& runs);
// The index of the table that matches the group's directories; tables.size() when none does.
size_t MatchFatTable(DeviceHandle& device, const DirRunList& group, DWORD spc,
                     const std::vector<FatTableHit>& tables);
// A rebuilt source whose root is at dataStart; false when nothing could be listed. The runs
// not reached from the root are taken out of runs and listed as lost folders.
bool BuildRebuiltFatPart(DeviceHandle& device, DirRunList& runs, const std::vector<FatTableHit>& tables,
                         size_t tableIndex, UINT64 dataStart, DWORD spc, PartInfo& out,
                         const ScanFindings* findings);
