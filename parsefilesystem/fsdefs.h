// Shared definitions of the file-system parsers: found-structure kinds, the byte-order readers
// (platform/byteorder.h) and the named limits that bound every walk over data read from a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/byteorder.h"
#include "platform/wintypes.h"
#include "sources/filetype.h"

// The kinds of recognised structures (KEY_MBR ... KEY_GPT, FILE_TYPE_NONE) are type ids of the
// file-type catalogue.

constexpr DWORD SECTOR_BYTES = 512;
constexpr DWORD MFT_RECORD_BYTES = 1024;
constexpr DWORD MFT_RECORD_SECTORS = 2;
constexpr DWORD MFT_RECORD_MAX_BYTES = 4096;  // volumes with 4096-byte sectors have records this size
constexpr DWORD FIXUP_STRIDE_BYTES = 512;  // NTFS protects every 512 bytes of a record, whatever its sectors

// NTFS sizes its file records by the boot sector and never below a sector: 1024 bytes on volumes
// of 512- and 1024-byte sectors, 2048 or 4096 on those of larger sectors.
constexpr bool IsMftRecordSize(UINT64 bytes) { return bytes == 1024 || bytes == 2048 || bytes == 4096; }
// bytes when it is a record size, else 1024, the size of every record before larger sectors.
constexpr DWORD MftRecordSizeOr1024(UINT64 bytes) {
  return IsMftRecordSize(bytes) ? DWORD(bytes) : MFT_RECORD_BYTES;
}
// Where a record's first attribute starts: after its header and its update sequence array (one
// word, then one a 512-byte stride), rounded to 8 bytes (0x38, 0x40 or 0x48).
constexpr WORD MftFirstAttributeOffset(DWORD recordBytes) {
  return WORD((48 + 2 * (recordBytes / FIXUP_STRIDE_BYTES + 1) + 7) & ~7u);
}

// 512-byte sectors in one sector of an NTFS or FAT volume as its boot sector declares it (bytes
// per sector at 11: 512 to 4096); 1 when that field is none of those, as the older volumes'
// readers assumed.
inline DWORD BootSectorScale(const BYTE* boot) {
  const WORD b = Le16(boot + 11);
  return (b == 1024 || b == 2048 || b == 4096) ? DWORD(b / 512) : 1;
}
// The same for an exFAT boot sector (the bytes-per-sector shift at 108: 9 to 12).
inline DWORD ExfatSectorScale(const BYTE* boot) {
  return (boot[108] >= 9 && boot[108] <= 12) ? DWORD(1) << (boot[108] - 9) : 1;
}

// Whether a parse also places the files the deep scan knows only from NTFS index records into
// the listing: only the end of a deep scan, which owns those records, asks for it.
enum class IndexEntries { Skip, Place };

// Partitions and tables.
constexpr UINT64 MIN_PART_SECTORS = 102400;  // smaller table entries and gaps are not partitions
constexpr DWORD GPT_ENTRY_SECTORS = 32;
constexpr DWORD GPT_ENTRY_COUNT = 128;
constexpr DWORD EBR_CHAIN_LIMIT = 256;  // logical partitions followed in one extended partition

// NTFS.
constexpr DWORD MFT_PIECE_SECTORS = 8192;             // one 4 MiB read of the MFT walk
constexpr DWORD MFT_RECORD_LIMIT = 2000000;           // the file table holds indexes below this
constexpr DWORD MFT_RUN_LIMIT = 4096;                 // runs taken from one run list
constexpr DWORD ATTRLIST_READ_LIMIT = 0x3FFFFFF;      // a non-resident attribute list read at once
constexpr DWORD ATTRLIST_ENTRY_LIMIT = 65536;         // entries walked in one attribute list
constexpr UINT64 NTFS_FILE_READ_LIMIT = 64ull << 20;  // ReadNtfsFileData reads at most this
constexpr DWORD NTFS_LABEL_CHARS = 259;               // a $VOLUME_NAME longer than this is cut
constexpr DWORD MFT_BOOT_CHECK_RECORDS = 64;          // records read to confirm an NTFS boot sector
constexpr DWORD NTFS_FIRST_USER_RECORD = 24;          // records below are system files and reserved

// Free space of a listed volume.
constexpr DWORD FREE_COUNT_PIECE_SECTORS = 8192;  // one 4 MiB read of an allocation bitmap

// FAT.
constexpr DWORD FAT_TABLE_LOAD_SECTORS = 0x40000;  // LoadFatTable reads at most 128 MiB
