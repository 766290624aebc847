// End of a deep scan: the found records become sources of the found-file store. The found-files
// source first, then the partitions the disk's table still shows, the partitions rebuilt from
// found partition tables and boot sectors, those the file-system rebuilds make from file records
// and directory data, and a source for files known only from NTFS index records.
#pragma once

#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parttable.h"
#include "platform/cstring.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"
#include "sources/fileinfo.h"
#include "sources/partinfo.h"

constexpr size_t THIN_PARTITION_SOURCES = 8;  // above this many sources, thin ones are dropped
constexpr DWORD THIN_PARTITION_ENTRIES = 3;   // entries a kept source needs
constexpr DWORD LOST_FOLDER_SPLIT_CHILDREN = 300;

// The volumes the store listed while a scan ran, taken out of it when the reading ends (their file
// tables with them): the results still when the source is gone by the time they are built. What
// is not handed on is freed.
struct ListedVolumes {
  std::vector<PartInfo> parts;
  ListedVolumes() = default;
  ListedVolumes(const ListedVolumes&) = delete;
  ListedVolumes& operator=(const ListedVolumes&) = delete;
  ~ListedVolumes() { Free(); }
  void Free();
};

class DeepScanJob;
// listed: the volumes listed while scanning; used when the source can no longer be opened
// (nothing can be parsed again then), freed otherwise.
bool DiskFileScanHandEnd(DeepScanJob& job, ListedVolumes& listed, std::vector<PartInfo>& out);
bool HandFileTagFinded(DeepScanJob& job, SectorInfoVector& records, ListedVolumes& listed,
                       std::vector<PartInfo>& out);
// The volumes found by their boot sectors, parsed into result. tables are the partition tables
// the scan found (and the first sector), whose entries say where a partition begins.
void ParseFoundFileSys(ScanRun& run, const PartInfo& source, const DeepScanParam& param, ScanState* state,
                       SectorInfoVector& records, const std::vector<FoundStructure>& tables,
                       const std::vector<PartInfo>& listed, std::vector<PartInfo>& result,
                       DeviceHandle& device);
// An NTFS volume of the source, however it was placed, that a live volume (one of the first
// listedCount of parts, or one where a partition entry begins) overlaps from another start is
// an earlier volume: the sectors the live one holds are its now, and its files are not read
// there (takenSectors). Two such volumes that overlap are ordered by what they hold
// (OrderOverlappingNtfs), the later one taken as live for the earlier; where nothing orders
// them, each keeps off the sectors the other holds. Volumes that already know their taken
// sectors (an earlier volume inside its own partition) keep them.
void NoteSectorsLaterVolumesHold(ScanState* state, const PartInfo& source, DeviceHandle& device,
                                 const std::vector<FoundStructure>& tables, size_t listedCount,
                                 std::vector<PartInfo>& parts);
// Where a listed partition starts in the scanned source's sector space, so that the same
// partition found again from its boot sector is recognised.
UINT64 StartInSource(const PartInfo& part, const PartInfo& source);
// Appends the found partitions, each with its deleted files split off unless the config says not to.
void AddFoundPartitions(std::vector<PartInfo>& parts, std::vector<PartInfo>& result);
// Lost NTFS volumes placed again from the found MFT records, appended to out (when the scan
// looks for NTFS at all: the caller asks). tables as for ParseFoundFileSys.
void RebuildNtfsVolumes(ScanRun& run, ScanState* state, const PartInfo& source, DeviceHandle& device,
                        SectorInfoVector& records, const std::vector<FoundStructure>& tables,
                        std::vector<PartInfo>& out);
void OrganizePartKeyInfo(ScanRun& run, SectorInfoVector& records, DeviceHandle& device,
                         std::vector<PartInfo>& out);
// Keeps the partitions inside the source whose file systems the parameters look for.
void FilterFoundPartitions(const PartInfo& source, const DeepScanParam& param, std::vector<PartInfo>& parts);
// Parses the partitions the disk's table shows inside the source, each listed as a scan of mode
// lists it; indexEntries as for ParsePartFileSys (Place only at the end of a deep scan).
void ListRealPartitions(ScanRun& run, ScanState* state, const PartInfo& source, int mode,
                        std::vector<PartInfo>& out, IndexEntries indexEntries);
void AddParsedPartition(int recoveryMode, const PartInfo& source, PartInfo& part, std::vector<PartInfo>& out);

// Before reading, when results show while scanning.
void AddRealPartInfo(DeepScanJob& job);
void ReplaySavedKeyInfo(ScanRun& run, ScanState* state, const PartInfo& source);
// Lists one file finished by a later validation while scanning, in the found-files source.
void ShowCarvedFileWhileScanning(UINT64 start, UINT64 size, DWORD type, const std::shared_ptr<void>& payload);
// Lists a block's hits that were validated at once, with their size, while scanning.
void ShowBlockFiles(const SectorInfoVector& records);
// The same for the records a resumed scan loaded.
void ReplaySavedFoundFiles(const ScanRun& run, const PartInfo& source);

// With "remove duplicate files" on, a carved file that a parsed partition lists at the same first
// sector with the same type stops showing. It runs once the partitions are parsed: the found-files
// source is built before them.
constexpr size_t DUPLICATE_LIST_MIN = 12;
constexpr size_t DUPLICATE_LIST_MAX = 8000000;
void DropDuplicateCarvedFiles(const DeepScanParam& param, std::vector<PartInfo>& out);
void DropThinPartitions(std::vector<PartInfo>& out);
void SplitLargeLostFolders(std::vector<PartInfo>& out);
// Records the NTFS parser already used become kind 234 and are not used again by the rebuilds.
void MarkParsedKeyInfo(SectorInfoVector& records);
void MarkRecordsAtSectors(SectorInfoVector& records, std::vector<UINT64> sectors);

// Files known only from NTFS index records: into the first deleted-files NTFS source, else the
// first NTFS source, else a new "OtherFile" source.
void PlaceIndxFiles(const CString& devicePath, std::vector<PartInfo>& out);
// One "Dir%08u" folder per parent record number under the lost-files folder.
void AddIndxFiles(PartInfo& part, std::vector<FileInfo>& files);
