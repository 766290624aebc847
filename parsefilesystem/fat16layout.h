// The layout of a FAT16 volume as its device holds it: the two copies of the table, the fixed root
// folder right behind them and the sub-folders the root names, each at its own cluster. A boot
// sector's layout fields are checked against them and corrected in the volume's copy (never on
// the source); a volume whose boot sector is gone is placed from them.
#pragma once

#include <vector>

#include "parsefilesystem/fatbootlayout.h"
#include "platform/wintypes.h"
#include "sources/device.h"
#include "sources/partinfo.h"

constexpr DWORD FAT16_TABLE_MAX_SECTORS = 256;     // 65536 two-byte entries
constexpr DWORD FAT16_ROOT_MAX_SECTORS = 4095;     // root entries fit 16 bits
constexpr DWORD FAT16_RESERVED_MAX_SECTORS = 64;   // between a boot sector and its first table
constexpr DWORD FAT16_ROOT_READ_SECTORS = 32;      // root sectors read for the folders it names
constexpr DWORD FAT16_ROOT_FOLDERS_CHECKED = 16;   // folders of the root checked at their clusters
constexpr DWORD FAT16_ROOT_FOLDER_MISSES_MAX = 1;  // a damaged entry costs itself, not the layout

// Whether a sector opens a FAT16 table: entry 0 the media byte, and the entries after it free,
// end marks or links to the next cluster, as a table's are.
bool IsFat16TableStart(const BYTE* sector);

// Checks the layout fields of boot, a FAT16 boot sector of the volume starting at sector n,
// against the tables and root folder behind them: sectors per FAT from where the second copy
// of the table starts, root entries (and the cluster size) from where the root's sub-folders
// lie. Fields the device contradicts are corrected in boot; true when one was.
LayoutCorrections CorrectFat16Layout(DeviceHandle& device, BYTE* boot, UINT64 n);

enum class Fat16Placing {
  None,         // no two copies of a table with a root between them and the data
  Placed,       // out is the volume
  Unconfirmed,  // tables and a root are there, but the root's sub-folders do not lie at the data
};
// A FAT16 volume whose cluster 2 starts at dataStart, placed from the two copies of its table and
// its root folder found before it, its cluster size from the table's chains and the sizes of the
// files the root and its folders list: out gets the volume (its start, size and a boot sector
// made from them; a damaged one found at its start lends its other fields). starts are sectors
// where volumes begin (partition entries), one of which may be its start. Unconfirmed leaves the
// first table's sector in out.firstSector.
Fat16Placing PlaceFat16FromTables(DeviceHandle& device, UINT64 dataStart, const std::vector<UINT64>& starts,
                                  PartInfo& out);
