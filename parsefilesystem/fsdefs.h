// Shared definitions of the file-system parsers: found-structure kinds, little-endian field
// readers and the named limits that bound every walk over data read from a disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/wintypes.h"
#include "sources/filetype.h"

// The kinds of recognised structures (KEY_MBR ... KEY_GPT, FILE_TYPE_NONE) are type ids of the
// file-type catalogue.

constexpr DWORD SECTOR_BYTES = 512;
constexpr DWORD MFT_RECORD_BYTES = 1024;
constexpr DWORD MFT_RECORD_SECTORS = 2;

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

// FAT.
constexpr DWORD FAT_TABLE_LOAD_SECTORS = 0x40000;  // LoadFatTable reads at most 128 MiB

// Little-endian readers. The caller has checked that the bytes lie inside its buffer.
inline WORD Le16(const BYTE* p) { return WORD(p[0] | (p[1] << 8)); }
inline DWORD Le32(const BYTE* p) {
  return DWORD(p[0]) | (DWORD(p[1]) << 8) | (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
}
inline UINT64 Le64(const BYTE* p) { return UINT64(Le32(p)) | (UINT64(Le32(p + 4)) << 32); }
inline void PutLe16(BYTE* p, WORD v) {
  p[0] = BYTE(v);
  p[1] = BYTE(v >> 8);
}
inline void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = BYTE(v >> (8 * i));
}
inline void PutLe64(BYTE* p, UINT64 v) {
  for (int i = 0; i < 8; ++i) p[i] = BYTE(v >> (8 * i));
}

// Whether [offset, offset + length) lies inside a buffer of size bytes, without overflow.
inline bool InBuffer(size_t offset, size_t length, size_t size) {
  return offset <= size && length <= size - offset;
}
