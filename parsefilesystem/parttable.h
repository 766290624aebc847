// Partition tables (MBR, EBR, GPT), lost partitions inside a disk's free ranges, partitions
// from the structures a deep scan found, and the dispatcher to the file-system parsers.
#pragma once

#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// The rule by which a 16-byte entry is taken for a partition-table entry. minSectors: the
// smallest partition; a table that is already known to be one may list smaller ones.
BOOL PlausiblePartEntry(const BYTE* entry, UINT64 minSectors = MIN_PART_SECTORS);
// An entry of this type is an extended container, not a partition of its own.
bool IsExtendedType(BYTE type);

// The unit of the disk's partition tables in bytes: the medium's logical sector (a block device
// tells it), else, for an image file, 2048 or 4096 when its GPT header lies at that byte rather
// than 512, or when its MBR's entries lead to boot sectors only if counted in 2048- or 4096-byte
// sectors; else 512.
// Every start and length the tables give is turned into 512-byte sectors with it. *settled tells
// whether the medium, a GPT header or a boot sector said so; 512 without any of them is a guess.
DWORD TableSectorBytes(DeviceHandle& device, bool* settled = nullptr);

// Lost partitions of an MBR or GPT disk: the table's partitions that lie wholly inside one of the
// free ranges (kind-2 records, rewritten to what is left of them) are appended to out, then the
// remaining free ranges.
void FindMbrLostParts(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                      PartInfoVector& out);
void FindGptLostParts(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                      PartInfoVector& out);
// Walks the extended partition whose table is at tableSector; true when that sector was read and
// ends in 0x55AA. visited bounds the chain (null: a fresh walk).
BOOL WalkPartTable(const PartInfo& disk, DeviceHandle& device, UINT64 tableSector, UINT64 extendedStart,
                   PartInfoVector& found, std::vector<UINT64>* visited = nullptr);

BOOL RangeInsideParts(const PartInfoVector& parts, UINT64 first, UINT64 count);
void SubtractFoundParts(const PartInfo& disk, PartInfoVector& freeRanges, const PartInfoVector& found);
void SortPartsByFirstSector(PartInfoVector& parts);
// The element whose first sector equals part's; a copy of part appended when there is none.
PartInfo& AddPartUnique(PartInfoVector& parts, const PartInfo& part);

BOOL PartInfoFromTableEntry(PartInfo& out, DeviceHandle& device, const BYTE* entry, UINT64 baseSector);
BOOL ReadPartBootSector(DeviceHandle& device, PartInfo& part);
// The file-system code of a table entry's type and the partition's OEM name (8 bytes at 3).
DWORD FsCodeFromTableEntry(BYTE type, const BYTE* bootSector);

// A structure the deep scan found: its kind, first sector and, for table and boot sectors, a
// copy of the 512-byte sector (shared, so copies of the record stay valid).
struct FoundStructure {
  BYTE kind = 0;
  UINT64 startSector = 0;
  std::shared_ptr<const std::vector<BYTE>> sector;
};
DWORD PartsFromTableHits(DeviceHandle& device, const std::vector<FoundStructure>& records,
                         PartInfoVector& out);
DWORD PartsFromBootHits(DeviceHandle& device, const std::vector<FoundStructure>& records,
                        PartInfoVector& out);

// Lists the partition's file system into its file table: NTFS, FAT16/FAT32 or exFAT. FALSE
// unless the configuration value "ParseFileSys" is "1": the one place that switch is read for
// parsing (the parsers themselves list whatever they are given). The scan passes its findings;
// outside a scan they are null.
BOOL ParsePartFileSys(ScanState* state, PartInfo& part, IndexEntries indexEntries,
                      ScanFindings* findings = nullptr);
