// The layout of a FAT32 volume as its device holds it: where its first table starts, where the
// second copy of it starts, the root folder at its cluster and the root's sub-folders at theirs.
// A boot sector's layout fields are checked against them, and against the backup boot sector,
// and corrected in the volume's copy (never on the source): where the two boot sectors disagree,
// the device decides.
#pragma once

#include "parsefilesystem/fatbootlayout.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr DWORD FAT32_RESERVED_MAX_SECTORS = 0x8000;       // boot area in front of the first table
constexpr DWORD FAT32_TABLE_SEARCH_SECTORS = 0x10000;      // looked through for the second copy
constexpr DWORD FAT32_BACKUP_BOOT_SECTOR = 6;              // where formatters put the backup
constexpr DWORD FAT32_ROOT_FOLDERS_CHECKED = 16;           // root's folders checked at their clusters
constexpr UINT64 FAT32_LAYOUT_TABLE_MAX_BYTES = 64 << 20;  // a table read whole to weigh chains
constexpr DWORD FAT32_FORMATTED_RESERVED = 32;             // what formatters leave before the table

// Checks the layout fields of boot, a FAT32 boot sector of the volume starting at sector n:
// reserved sectors (where the first table opens), sectors per FAT and the number of tables
// (where the second copy opens like the first), the root cluster (a root folder lies there), the
// cluster size (the root's sub-folders lie at their clusters, or the files' chains hold what their
// sizes need) and the total sectors (the volume's clusters fit its table). Fields the device
// contradicts are corrected in boot, from the backup boot sector where it agrees with the device;
// true when one was. *confirmed (when given) tells whether two alike copies of the table and a
// root folder behind them bear the layout out.
LayoutCorrections CorrectFat32Layout(DeviceHandle& device, BYTE* boot, UINT64 n, bool* confirmed = nullptr);

// A FAT32 volume whose boot sectors are both gone, placed from the table found at firstFat: its
// second copy opens alike a table's length on, the root folder follows them, and its sub-folders
// or its files' chains give the cluster size. It starts the formatters' 32 reserved sectors in
// front of the table. False when no second copy or no cluster size is found. *secondCopy (when
// given) gets where the second copy starts, 0 when none does: two alike copies not placed are a
// volume seen and not listed.
bool PlaceFat32FromTables(DeviceHandle& device, UINT64 firstFat, PartInfo& out, UINT64* secondCopy = nullptr);
