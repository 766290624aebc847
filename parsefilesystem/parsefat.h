// FAT16/FAT32 parser: lists existing and deleted entries of a FAT partition, and the sectors of
// a listed file.
#pragma once

#include <string>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/runlist.h"
#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// Named limits of the FAT walk.
constexpr DWORD FAT_DIR_CLUSTER_LIMIT = 256;    // clusters of one directory read at once
constexpr DWORD FAT_DIR_COUNT_LIMIT = 1000000;  // directories walked in one parse
constexpr DWORD FAT_LFN_ORDER_LIMIT = 20;       // pieces of a live long name (260 characters)
constexpr DWORD FAT_NAME_CHARS = 260;           // longest name kept
constexpr DWORD FAT_DELETED_LFN_LIMIT = 247;    // a deleted piece must start below this position
constexpr DWORD FAT_ENTRY_BYTES = 32;
constexpr DWORD FAT_FOLDER_DEPTH_LIMIT = 256;  // parents looked through for a deleted folder
constexpr DWORD FAT32_CLUSTER_MASK = 0x0FFFFFFF;
// Tables whose entries cross-link chains, name no cluster or a free one at least this often (and
// in at least one used entry of FAT_JUNK_SHARE) hold junk: their chains are only the files' where
// they hold together.
constexpr DWORD FAT_JUNK_MIN_ENTRIES = 4;
constexpr DWORD FAT_JUNK_SHARE = 100;

// Geometry of a FAT volume from the boot-sector copy of its source; sectors are absolute.
struct FatGeometry {
  DWORD spc = 0;  // sectors per cluster
  DWORD fatCount = 0;
  DWORD rootEntries = 0;  // fixed FAT16 root
  UINT64 fatSectors = 0;  // one FAT
  UINT64 firstFat = 0;
  UINT64 rootStart = 0;    // fixed FAT16 root region
  UINT64 rootSectors = 0;  // 0 on FAT32
  UINT64 dataStart = 0;
  UINT64 clusterCount = 0;  // data clusters; valid clusters are 2 .. clusterCount + 1
  DWORD rootCluster = 0;    // FAT32
  bool fat16 = false;       // 16-bit table entries

  UINT64 ClusterSector(UINT64 cluster) const { return dataStart + (cluster - 2) * spc; }
  bool ValidCluster(UINT64 cluster) const { return cluster >= 2 && cluster <= clusterCount + 1; }
};
// How a listed record's clusters are found (fatchain.h decides it).
enum class FatChain : BYTE {
  Live,     // a live entry in live folders: its chain in the table (either copy)
  Cleared,  // a live-looking entry inside a deleted or lost folder: its chain went with the folder
  Deleted,  // a deleted entry (or a found folder): its chain was freed
};

// False when sectors per cluster is 0.
BOOL GetFatGeometry(const PartInfo& part, FatGeometry& out);
// First sector of a listed record's first cluster; 0 when it names no data cluster.
UINT64 FatRecordFirstLba(const FatGeometry& geometry, DWORD cluster);

// FAT tables and directory clusters already walked; reset at the start of every parsing job.
void ResetParsedFatLbas();
void AddParsedFatLba(UINT64 sector);
// Whether the sector was walked; when add is set and it was not, it is noted now.
BOOL IsFatLbaParsed(BOOL add, UINT64 sector);
// Whether a walk read the sector as part of a directory cluster (or the FAT16 root).
BOOL IsFatDirSectorRead(UINT64 sector);

// Lists the partition's folders into its file table, placing deleted FAT32 records with the
// scan's findings (null outside a scan); false when not listed or stopped.
BOOL ParseFat(ScanState* state, PartInfo& part, const ScanFindings* findings = nullptr);
// Loads the first usable FAT into the source (second FAT and sector-by-sector reads as
// fallbacks); the other copy, where it differs, goes beside it (fatCopyBuffer). False when the
// table size is implausible and nothing was loaded.
BOOL LoadFatTableForParse(ScanState* state, DeviceHandle& device, PartInfo& part);

class ClusterTypeMap;
// Lists a directory and everything below it; cluster 0 is the root.
BOOL WalkFatDir(ScanState* state, DeviceHandle& device, ClusterTypeMap& map, PartInfo& part,
                DWORD firstCluster, DWORD parent, BOOL link, std::vector<UINT64>& dirSectors);
// Reads a directory's cluster chain of that kind into buffer (room for FAT_DIR_CLUSTER_LIMIT
// clusters); returns the clusters read. A cleared or deleted folder's first cluster must pass
// the directory test; a live chain is read whatever, *damaged set when its first sector fails
// the test. Sectors that could not be read are zero, flagged in *unread (one per sector of
// buffer) and counted in DirSectorReadFails.
DWORD ReadFatDirClusters(ScanState* state, DeviceHandle& device, const PartInfo& part, BYTE* buffer,
                         DWORD firstCluster, std::vector<UINT64>& dirSectors,
                         FatChain kind = FatChain::Deleted, std::vector<bool>* unread = nullptr,
                         BOOL* damaged = nullptr);
// How a deleted or found directory cluster's first deleted name begins: the long-name pieces
// from another cluster that it continues, or none and cut set where the name was cut but the
// pieces that complete it cannot be told apart from others (the file keeps its 8.3 name).
struct FatNameLead {
  std::vector<BYTE> pieces;
  bool cut = false;
};
// Adds the entries of a directory buffer to the part's table; checkEntries leaves out the
// 8.3 entries that fail the entry test (a damaged directory). lead tells how the buffer's first
// deleted entry begins (TakeFatNameTail).
void ParseFatDirEntries(PartInfo& part, const BYTE* buffer, size_t bytes, DWORD parent, BOOL link,
                        BOOL checkEntries = FALSE, const FatNameLead& lead = {});
// The live long name whose first stored piece is at entry; pieces counted. True when valid.
BOOL ReadLongNameChain(const BYTE* buffer, size_t bytes, size_t entry, std::u16string& name, DWORD& pieces);
// A deleted long name from its pieces in stored order (their order bytes are gone).
std::u16string AssembleDeletedFatName(const BYTE* first, size_t pieces);
// The checksum of an 8.3 entry's 11 name bytes that its long-name pieces carry.
BYTE FatShortNameChecksum(const BYTE* entry);
// Deleted long names cut by a cluster boundary: the pieces that end a deleted or found
// directory cluster are noted (keyed by the cluster's first sector, with the sector right after
// it, 0 when unknown), and a cluster that starts with the rest of a deleted name takes the pieces
// that complete it, once: those of the cluster right before it, else those of the only cluster
// whose pieces fit. Emptied with ResetParsedFatLbas.
void ResetFatNameTails();
void NoteFatNameTail(UINT64 clusterSector, UINT64 nextSector, const BYTE* buffer, size_t bytes);
FatNameLead TakeFatNameTail(UINT64 clusterSector, const BYTE* buffer, size_t bytes);
// Stores one 8.3 entry under name.
DWORD AddFatDirEntry(PartInfo& part, const std::u16string& name, DWORD parent, const BYTE* entry, BOOL link);
void SetFatPartSummary(PartInfo& part);

// Whether a 512-byte sector looks like a FAT directory sector.
BOOL IsFatDirSector(const BYTE* sector);
BOOL IsFatDirSector(const BYTE* buffer, size_t bytes);
// Whether a sector opens a sub-folder: sound "." and ".." entries that name a cluster of their
// own, whatever the entries after them hold (one damaged entry leaves a folder a folder).
BOOL IsFatSubDirStart(const BYTE* sector);
BOOL IsValidFatShortEntry(const BYTE* entry);
BOOL IsValidFatLabelEntry(const BYTE* entry);
BOOL IsValidFatDates(const BYTE* entry);

// FsCode 10 and 11, and 15 when the source holds a FAT table.
BOOL IsFatFs(const PartInfo& part);

// The chains every reader of FAT data asks about (their kinds, table entries, extents).
#include "parsefilesystem/fatchain.h"  // IWYU pragma: export
