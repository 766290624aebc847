// exFAT parser: lists existing and deleted entry sets of an exFAT partition, and the clusters of
// a listed file.
#pragma once

#include <map>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/runlist.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// Named limits of the exFAT walk.
constexpr DWORD EXFAT_MAX_CLUSTER_SHIFT = 16;       // 32 MiB clusters with 512-byte sectors
constexpr BYTE EXFAT_MIN_SECTOR_SHIFT = 9;          // the format's sectors: 512 ...
constexpr BYTE EXFAT_MAX_SECTOR_SHIFT = 12;         // ... to 4096 bytes
constexpr DWORD EXFAT_FAT_LOAD_SECTORS = 0x100000;  // a longer FAT is not loaded
constexpr DWORD EXFAT_BITMAP_LOAD_BYTES = 0x20000000;
constexpr UINT64 EXFAT_DIR_BYTES_LIMIT = 256ull << 20;  // the format's largest directory
constexpr DWORD EXFAT_DIR_COUNT_LIMIT = 1000000;        // directories walked in one parse
constexpr DWORD EXFAT_NAME_CHARS = 259;
// Fills a folder sector that could not be read: an entry type that is neither in use nor the
// end of the folder, so the entries after it are still listed.
constexpr BYTE EXFAT_UNUSED_ENTRY_TYPE = 0x01;

// Geometry from the boot-sector copy; sectors are counted from the partition's first sector.
struct ExfatGeometry {
  DWORD fatOffset = 0;
  DWORD fatLength = 0;
  DWORD heapOffset = 0;
  DWORD clusterCount = 0;  // valid clusters are 2 .. clusterCount + 1
  DWORD rootCluster = 0;
  DWORD shift = 0;
  DWORD spc = 0;

  UINT64 ClusterSector(UINT64 cluster) const { return heapOffset + (cluster - 2) * spc; }
  bool ValidCluster(UINT64 cluster) const { return cluster >= 2 && cluster <= UINT64(clusterCount) + 1; }
};
// False when the cluster shift is implausible (the volume is then not read).
BOOL GetExfatGeometry(const PartInfo& part, ExfatGeometry& out);

// Directory sectors already walked, as runs (first sector -> end, exclusive); reset at the start
// of every parsing job. A sector counts as walked when any run holds it.
using ExfatWalkedSectors = std::map<UINT64, UINT64>;
void ResetParsedExfatLbas();
BOOL IsExfatLbaParsed(UINT64 sector);
void AddParsedExfatLba(UINT64 sector);
void AddParsedExfatRun(UINT64 first, UINT64 count);
// A copy of the walked sectors, and putting such a copy back (rebuilds that try several volumes).
ExfatWalkedSectors CopyParsedExfatLbas();
void RestoreParsedExfatLbas(ExfatWalkedSectors sectors);

class ScanFindings;  // parsefilesystem/scanfindings.h

// Lists the partition's folders into its file table; false when not listed or stopped. The deep
// scan's findings (when given) tell whose header opens a cluster that entries claim.
BOOL ParseExfat(ScanState* state, PartInfo& part, const ScanFindings* findings = nullptr);
BOOL ParseExfatVolume(ScanState* state, DeviceHandle& device, PartInfo& part,
                      const ScanFindings* findings = nullptr);
// Lists a directory and everything below it. contiguous: the folder's stream says its clusters
// follow each other (no FAT chain).
BOOL WalkExfatDir(ScanState* state, DeviceHandle& device, PartInfo& part, DWORD firstCluster,
                  UINT64 sizeLimit, DWORD parent, BOOL link, BOOL contiguous = FALSE);

// A folder met in a directory, walked after the directory itself.
struct ExfatSubDir {
  DWORD cluster;
  UINT64 size;
  DWORD index;
  BOOL contiguous;
};
// Adds the entry sets of a directory buffer; false only when link is set and the buffer does
// not look like a directory.
BOOL ParseExfatDirEntries(PartInfo& part, const BYTE* buffer, size_t bytes, DWORD parent, BOOL link,
                          std::vector<ExfatSubDir>* subDirs);
// The allocation bitmap's first cluster and length from the root's 0x81 entry (the one of the
// FAT in use when there are two); false when the root's first sector has none or cannot be read.
// Checks the boot sector's cluster count against the allocation bitmap's length (a bit for each
// cluster) and corrects it in part.bootSector where they disagree; where they agree, a table
// length or volume length too short to hold that many clusters is corrected instead (within the
// room before the heap and the device's end). Returns each field it changed and why.
LayoutCorrections CorrectExfatSizes(DeviceHandle& device, PartInfo& part);
BOOL FindExfatBitmapEntry(DeviceHandle& device, const PartInfo& part, const ExfatGeometry& g,
                          DWORD& firstCluster, UINT64& length);

// The file's clusters (chained or contiguous), appended to clusters; at most the volume's.
BOOL GetExfatFileClusters(PartInfo& part, const FileInfo& file, DWORD firstCluster,
                          std::vector<DWORD>& clusters, UINT64 size);
// The same as absolute sector extents (only the sector fields are filled).
BOOL GetExfatFileExtents(PartInfo& part, const FileInfo& file, RunExtentList& out);

// Whether a 32-byte directory entry is a well-formed volume-label entry.
BOOL IsExfatLabelEntry(const BYTE* entry);
// Whether a 512-byte sector looks like the first sector of an exFAT root directory.
BOOL IsExfatRootDirSector(const BYTE* sector);
// Whether the sector holds well-formed entry sets from entry firstEntry on.
BOOL CheckExfatEntrySets(const BYTE* sector, DWORD firstEntry);
