// What a FAT boot sector says of its volume's layout, field by field, and what the device showed
// of it (of an exFAT one's sizes too): each field a correction changed, the value said, the value
// taken and the evidence.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

struct PartInfo;

// The layout fields of a FAT16 or FAT32 boot sector, as stored (counts in the volume's own
// sectors). A FAT32 boot sector keeps the root entries, the 16-bit table size and the 16-bit
// total at 0: read from one, they are 0 whatever the sector holds there.
struct FatBootLayout {
  bool fat32 = false;           // the FAT32 form: its type name at 82, or no root entries and no FAT16 name
  DWORD bytesPerSector = 0;     // 11
  DWORD sectorsPerCluster = 0;  // 13
  DWORD reservedSectors = 0;    // 14
  DWORD tableCount = 0;         // 16
  DWORD rootEntries = 0;        // 17, FAT16
  DWORD smallTotal = 0;         // 19, FAT16 volumes under 32 MiB
  DWORD smallTableSectors = 0;  // 22, FAT16
  DWORD largeTotal = 0;         // 32
  DWORD largeTableSectors = 0;  // 36, FAT32
  DWORD rootCluster = 0;        // 44, FAT32

  // One copy of the table: the 16-bit count, or the 32-bit one where that is 0.
  DWORD TableSectors() const { return smallTableSectors ? smallTableSectors : largeTableSectors; }
  // The volume's sectors: the 32-bit count, or the 16-bit one where that is 0.
  UINT64 TotalSectors() const { return largeTotal ? largeTotal : smallTotal; }
};

FatBootLayout ReadFatBootLayout(const BYTE* boot);
// Writes the layout fields back into a boot sector (the volume's copy, never the source's).
void PutFatBootLayout(const FatBootLayout& layout, BYTE* boot);

enum class FatField : BYTE {
  SectorSize,
  ClusterSize,
  ReservedSectors,
  TableCount,
  RootEntries,
  SmallTotal,
  SmallTableSectors,
  TableSectors,
  RootCluster,
  TotalSectors,
  ClusterCount,  // exFAT's, at 92
};

// What showed the value taken.
enum class LayoutEvidence : BYTE {
  Fat32Form,      // a FAT32 boot sector keeps the field 0
  TableCopies,    // the copies of the table open there, alike
  SecondCopy,     // the second copy opens a table there; the first is blank or overwritten
  FirstTable,     // the first table opens there; no second copy opens alike
  BackupBoot,     // the backup boot sector says so, and the device bears it out
  RootFolder,     // the root folder lies there
  SubFolders,     // the root's sub-folders lie at their clusters
  Chains,         // the files' chains hold what their sizes need
  TableClusters,  // the table holds no more clusters
  DeviceEnd,      // the device ends there
  SectorSize,     // the table opens where 512-byte sectors put it
  Bitmap,         // exFAT: the allocation bitmap holds a bit for each cluster
  ClusterCount,   // exFAT: the count the bitmap bears out needs that much room
};

struct LayoutCorrection {
  FatField field;
  UINT64 said;
  UINT64 taken;
  LayoutEvidence evidence;
};

// The corrections of one boot sector, in the order they were made; empty when it stood.
struct LayoutCorrections {
  std::vector<LayoutCorrection> changes;

  bool Changed() const { return !changes.empty(); }
  // Notes the field when taken differs from said; a field noted before keeps what it said first.
  void Note(FatField field, UINT64 said, UINT64 taken, LayoutEvidence evidence);
  void Append(const LayoutCorrections& later);
  // "sectors per FAT: said 1, taken 1261 (the copies of the table open there); ..."
  std::string Describe() const;
};

// The volume keeps what its boot sector said: corrections made later join those made while it
// was placed, a field corrected twice keeping what it said first.
void KeepLayoutCorrections(PartInfo& part, const LayoutCorrections& corrected);

// The fields a FAT32 boot sector keeps at 0 that it holds otherwise (root entries, the 16-bit
// table size and total), each taken as 0; none for a FAT16 one.
LayoutCorrections Fat32FormZeros(const BYTE* boot);
