// exFAT rebuild from scan findings: each found run of directory entry sets is summarised while
// scanning; at the end of the scan the summaries are listed into the known exFAT partitions as
// lost folders, and those no partition takes are grouped into lost exFAT volumes whose cluster
// size and cluster-heap start are voted from directory sizes, carved files and directory links.
#pragma once

#include <vector>

#include "core/scanshared.h"
#include "core/timetext.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// Named limits of the summary and the rebuild.
constexpr size_t EXFAT_SET_BYTES = 352;               // the summary as a found record's payload
constexpr DWORD EXFAT_SET_RECORDED_MAX = 24;          // entries recorded per summary
constexpr DWORD EXFAT_SET_FILES_MAX = 18;             // files only while fewer are recorded
constexpr DWORD EXFAT_SET_DELETED_MAX = 8;            // deleted files only while fewer are recorded
constexpr DWORD EXFAT_DIR_SIZE_SHIFT_MAX = 14;        // recorded directories: 512 x 2^0 .. 2^14 bytes
constexpr DWORD EXFAT_DIR_TYPE_ID = 231;              // type id of a recorded directory
constexpr DWORD EXFAT_DOMINANT_DIR_VOTES = 10;        // directory votes that settle a cluster size
constexpr DWORD EXFAT_DIR_LINK_ENTRIES = 9;           // recorded entries of a set tried as links
constexpr DWORD EXFAT_DIR_LINK_SETS = 8;              // sets after a set that its links may reach
constexpr size_t EXFAT_HEAP_CANDIDATES = 5;           // heap bases kept after the vote
constexpr size_t EXFAT_GROUP_AGREEING_SETS = 3;       // sets that must agree to start a volume
constexpr DWORD EXFAT_SET_RUN_SECTORS_MAX = 0x80000;  // a directory is at most 256 MiB
constexpr DWORD EXFAT_CLUSTER_CONFIRMING_FILES = 2;   // files found in place that confirm a cluster size

struct ExfatSetEntry {
  BYTE typeId = 0;  // EXFAT_DIR_TYPE_ID for a directory
  DWORD firstCluster = 0;
  DWORD size = 0;  // valid data length, low 32 bits
  PackedTime created = 0;
};

// The summary of the entry sets that start at one found sector.
struct ExfatEntrySet {
  DWORD sectorKind = 0;  // 1 root directory start, 2 file/stream/name start, 0 other
  UINT64 firstSector = 0;
  DWORD sectors = 0;  // sectors the walked entries cover
  PackedTime earliest = 0;
  DWORD lowestCluster = 0;
  DWORD highestCluster = 0;
  DWORD smallestDirSize = 0;
  DWORD smallestDirCount = 0;
  ExfatSetEntry entries[EXFAT_SET_RECORDED_MAX] = {};
  DWORD entryCount = 0;
};

// Summarises the entry sets at the start of data (the found sector and what follows it).
void ParseExfatEntrySets(const BYTE* data, size_t length, UINT64 firstSector, ExfatEntrySet& out);
// The payload layout, little-endian, field by field.
void PackExfatEntrySet(const ExfatEntrySet& set, BYTE* out);
bool UnpackExfatEntrySet(const BYTE* data, size_t length, ExfatEntrySet& out);
void SetPackedExfatSetFirstSector(BYTE* packed, UINT64 firstSector);

// Carved files of these types can be matched with files named in entry sets.
bool IsExfatMatchType(DWORD typeId);

// A validated carved file of a match type, as the scan found it.
struct ExfatCarvedFile {
  DWORD typeId = 0;
  UINT64 firstSector = 0;
  UINT64 size = 0;
};

// Working records of the vote.
struct ExfatFileKey {
  DWORD setIndex = 0;
  DWORD typeId = 0;
  UINT64 firstSector = 0;
  DWORD firstCluster = 0;
  UINT64 size = 0;
};
bool CompareExfatKeys(const ExfatFileKey& a, const ExfatFileKey& b);
struct HeapVote {
  DWORD setIndex = 0;
  UINT64 base = 0;  // sector of cluster 0: heap start - 2 x sectors per cluster
  DWORD votes = 0;
};
struct ClusterSizeGroup {
  DWORD firstSet = 0, lastSet = 0;
  DWORD sectorsPerCluster = 0;
  DWORD votes = 0;
};
struct ExfatVolumeGroup {
  DWORD firstSet = 0, lastSet = 0;
  DWORD sectorsPerCluster = 0;
  UINT64 heapStart = 0;
};

// The end-of-scan step: sets (sorted by first sector inside) and carved files of the scan's
// device become lost folders of known partitions and new sources appended to parts. True when
// at least one set was taken into work.
bool GetExfatPartInfo(ScanState* state, DeviceHandle& device, const CString& devicePath,
                      std::vector<ExfatEntrySet> sets, const std::vector<ExfatCarvedFile>& carved,
                      std::vector<PartInfo>& parts);
// Lists the sets of count sectors at first sector (device sector) under parent.
bool WalkExfatSetRun(ScanState* state, DeviceHandle& device, PartInfo& part, UINT64 firstSector, DWORD count,
                     DWORD parent);

// The vote (exfatvote.cpp); set indexes are positions in sets.
struct DominantDirSize {
  DWORD size = 0;
  DWORD votes = 0;  // EXFAT_DOMINANT_DIR_VOTES when a tally reached it, else 0
  bool found = false;
};
DominantDirSize FindDominantDirSize(const std::vector<ExfatEntrySet>& sets, size_t from);
std::vector<ClusterSizeGroup> GroupSetsByClusterSize(const std::vector<ExfatEntrySet>& sets);
// The cluster size (sectors) of sets whose smallest folder is dirSpc sectors: the power-of-two
// part of it at which the most files start where a carved file of their type and size lies
// (at least EXFAT_CLUSTER_CONFIRMING_FILES of them). With fewer files to check, the largest size
// at which the sets share one offset within their clusters; 0 when files could check the size
// and none confirms it.
DWORD ConfirmExfatClusterSize(const std::vector<ExfatEntrySet>& sets, DWORD dirSpc,
                              const std::vector<ExfatFileKey>& carvedKeys);
std::vector<ExfatVolumeGroup> SolveExfatGroups(const std::vector<ExfatEntrySet>& sets,
                                               const std::vector<ClusterSizeGroup>& groups,
                                               const std::vector<ExfatFileKey>& carvedKeys);
std::vector<HeapVote> VoteHeapByCarvedFiles(const std::vector<ExfatEntrySet>& sets, DWORD spc,
                                            const std::vector<ExfatFileKey>& carvedKeys);
std::vector<HeapVote> VoteHeapByDirLinks(const std::vector<ExfatEntrySet>& sets, DWORD spc);
std::vector<ExfatVolumeGroup> ResolveHeapVotes(size_t setCount, DWORD spc, std::vector<HeapVote> votes);
void AdjustExfatGroupBounds(const std::vector<ExfatEntrySet>& sets, std::vector<ExfatVolumeGroup>& groups);
