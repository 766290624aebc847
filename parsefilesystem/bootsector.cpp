// Boot-sector tests, the per-sector classifier and the FAT32 table heuristics.
#include "parsefilesystem/bootsector.h"

#include <algorithm>
#include <set>

#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parttable.h"

namespace {
bool HasSignature(const BYTE* s) { return s[510] == 0x55 && s[511] == 0xAA; }
bool JumpOk(const BYTE* s) { return s[0] == 0xEB || s[2] == 0x90; }
bool BytesPerSectorOk(const BYTE* s) {
  const WORD b = Le16(s + 11);
  return b == 512 || b == 1024 || b == 2048 || b == 4096;
}
bool PowerOfTwo(BYTE v) { return v != 0 && (v & (v - 1)) == 0; }
// Geometry fields written by the common formatting tools.
bool GeometryOk(const BYTE* s) { return Le16(s + 24) == 63 || Le16(s + 26) == 255; }
// File records of 1024, 2048 or 4096 bytes: 0xF6, 0xF5 or 0xF4 (2^10 to 2^12 bytes), or on
// volumes with small clusters a count of clusters that makes such a size.
bool RecordSizeOk(const BYTE* s) {
  if (s[64] == 0xF6 || s[64] == 0xF5 || s[64] == 0xF4) return true;
  const DWORD cluster = DWORD(Le16(s + 11)) * s[13];
  return s[64] >= 1 && s[64] < 0x80 && cluster != 0 && IsMftRecordSize(UINT64(s[64]) * cluster);
}
}  // namespace

bool IsFatMediaByte(BYTE m) { return m == 0xF0 || m >= 0xF8; }

BOOL IsNtfsBootSectorShape(const BYTE* s) {
  return HasSignature(s) && JumpOk(s) && BytesPerSectorOk(s) && PowerOfTwo(s[13]) && s[21] == 0xF8 &&
         RecordSizeOk(s) && std::memcmp(s + 3, "NTFS", 4) == 0 && Le64(s + 40) != 0;
}

BOOL IsFat16BootSectorShape(const BYTE* s) {
  return HasSignature(s) && JumpOk(s) && BytesPerSectorOk(s) && PowerOfTwo(s[13]) &&
         (s[16] == 1 || s[16] == 2) && IsFatMediaByte(s[21]) && Le16(s + 14) != 0 && Le16(s + 17) != 0 &&
         FatSectorsPerFat(s) != 0 && FatTotalSectors(s) != 0 && std::memcmp(s + 54, "FAT16", 5) == 0;
}

BOOL IsNtfsBootSector(const BYTE* s) { return IsNtfsBootSectorShape(s) && GeometryOk(s); }

BOOL IsFat16BootSector(const BYTE* s) { return IsFat16BootSectorShape(s) && GeometryOk(s); }

BOOL IsConfirmedBootSector(DeviceHandle& device, const BYTE* s, UINT64 n, DWORD* code) {
  *code = FS_NONE;
  if (IsNtfsBootSector(s) || (IsNtfsBootSectorShape(s) && IsNtfsBootAt(device, s, n)))
    *code = FS_NTFS;
  else if (IsFat16BootSector(s) || (IsFat16BootSectorShape(s) && IsFatBootAt(device, s, n)))
    *code = FS_FAT16;
  else if (IsFat32BootSector(s))
    *code = FS_FAT32;
  else if (IsExfatBootSector(s))
    *code = FS_EXFAT;
  return *code != FS_NONE;
}

BOOL IsFat32BootSector(const BYTE* s) {
  return HasSignature(s) && std::memcmp(s + 82, "FAT32", 5) == 0 && (s[0] == 0xEB || s[0] == 0xE9) &&
         BytesPerSectorOk(s) && PowerOfTwo(s[13]) && (s[16] == 1 || s[16] == 2) && IsFatMediaByte(s[21]);
}

BOOL IsExfatBootSector(const BYTE* s) {
  return HasSignature(s) && JumpOk(s) && std::memcmp(s + 3, "EXFAT", 5) == 0 && s[108] >= 9 && s[108] <= 12 &&
         s[109] <= 16;
}

DWORD FatSectorsPerFat(const BYTE* boot) { return ReadFatBootLayout(boot).TableSectors(); }

UINT64 FatTotalSectors(const BYTE* boot) { return ReadFatBootLayout(boot).TotalSectors(); }

bool FatBootSaysFat32(const BYTE* boot) { return ReadFatBootLayout(boot).fat32; }

BOOL GetKeyInfoKind(const BYTE* s, BYTE* kind, UINT64 n, bool fatDirs) {
  *kind = FILE_TYPE_NONE;
  // A sector that starts with zeros is nothing to us unless it is a table: an extended
  // partition's table sector carries no boot code before its entries.
  if (Le32(s) == 0 && !HasSignature(s)) return FALSE;
  // A sub-folder's first sector stays one with a damaged entry: its folder is read with the
  // entries that fail their test left out.
  if (fatDirs && s[0] != 0 && (IsFatDirSector(s) || IsFatSubDirStart(s))) {
    *kind = KEY_FAT_DIR;
  } else if (HasSignature(s)) {
    // Without a disk geometry (a volume made on a file or loop device) a boot sector is still
    // a candidate: the volume's own structures confirm it before it becomes a partition.
    if (IsNtfsBootSectorShape(s))
      *kind = KEY_NTFS_DBR;
    else if (IsFat16BootSectorShape(s))
      *kind = KEY_FAT16_DBR;
    else if (IsFat32BootSector(s))
      *kind = KEY_FAT32_DBR;
    else if (IsExfatBootSector(s))
      *kind = KEY_EXFAT_DBR;
    for (int k = 0; k < 4; ++k)
      if (PlausiblePartEntry(s + 446 + 16 * k)) {
        *kind = (n == 0) ? KEY_MBR : KEY_EBR;
        break;
      }
  } else if (std::memcmp(s, "FILE", 4) == 0) {
    // Records of 1024, 2048 or 4096 bytes (volumes with larger sectors): the larger fix-up array
    // moves their first attribute from 0x38 to 0x40 or 0x48.
    const DWORD used = Le32(s + 24), allocated = Le32(s + 28);
    const WORD firstAt = MftFirstAttributeOffset(allocated);
    const DWORD first = Le32(s + firstAt);
    if (IsMftRecordSize(allocated) && Le16(s + 20) == firstAt && used <= allocated && used % 8 == 0 &&
        (first == 0x10 || first == 0x20 || first == 0x30 || first == 0x50 || first == 0x80 ||
         first == 0xFFFFFFFF))
      *kind = KEY_FILE_RECORD;
  } else if (std::memcmp(s, "INDX", 4) == 0) {
    *kind = KEY_DIR_ENTRY;
  } else if ((n == 1 || n == 4 || n == 8) && std::memcmp(s, "EFI PART", 8) == 0) {
    // LBA 1 of a disk of 512-, 2048- or 4096-byte sectors.
    *kind = KEY_GPT;
  }
  return *kind != FILE_TYPE_NONE;
}

namespace {
// The top four bits of a FAT32 entry are reserved: formatters leave them set or clear.
DWORD Fat32Entry(const BYTE* s, DWORD i) { return Le32(s + 4 * i) & 0x0FFFFFFF; }
bool IsFat32EndMark(DWORD e) { return e >= 0x0FFFFFF8; }
// Entry 0 holds the media byte in its low byte, every other bit set. Erased flash reads as all
// ones: no table, though every entry would pass as an end mark.
bool Fat32HeadOk(const BYTE* s) {
  const DWORD e0 = Fat32Entry(s, 0);
  const BYTE media = BYTE(e0);
  return (e0 & 0x0FFFFF00) == 0x0FFFFF00 && IsFatMediaByte(media) &&
         !std::all_of(s, s + SECTOR_BYTES, [](BYTE b) { return b == 0xFF; });
}
}  // namespace

BOOL CheckFat32TableSector(const BYTE* s, BOOL* isFirst) {
  DWORD f = 0, a = 0, b = 0;
  for (DWORD i = 2; i <= 126; ++i) {
    const DWORD e = Fat32Entry(s, i);
    if (e == 0 || IsFat32EndMark(e)) ++f;
    if (e == i + 1) ++a;
    if (e == i + 129) ++b;
  }
  if (a < b) {
    *isFirst = FALSE;
    return b > 1 && b + f > 96;
  }
  *isFirst = TRUE;
  return (a > 1 && a + f > 96) || (Fat32HeadOk(s) && f > 96);
}

BOOL IsFat32TableStart(const BYTE* s) {
  if (!Fat32HeadOk(s) || (Fat32Entry(s, 1) & 0x0FFFFFF8) != 0x0FFFFFF8) return FALSE;
  std::set<DWORD> seen;
  for (DWORD i = 2; i < 128; ++i) {
    const DWORD e = Fat32Entry(s, i);
    if (e == 0) continue;
    if (e == 1) return FALSE;
    if (e >= 0x0FFFFFF0) continue;
    if (!seen.insert(e).second) return FALSE;
  }
  return TRUE;
}

BOOL RepairUsbcFatSector(BYTE* buffer, DWORD n) {
  if (Le32(buffer) != USBC_MAGIC) return TRUE;
  if (n < 2) return FALSE;
  BOOL isFirst = FALSE;
  if (!CheckFat32TableSector(buffer + SECTOR_BYTES, &isFirst)) return TRUE;
  if (isFirst) {
    std::memmove(buffer, buffer + SECTOR_BYTES, size_t(n - 1) * SECTOR_BYTES);
    return TRUE;
  }
  PutLe32(buffer, 0x0FFFFFF8);
  PutLe32(buffer + 4, 0xFFFFFFFF);
  for (DWORD i = 2; i < 8; ++i) PutLe32(buffer + 4 * i, 0x0FFFFFFF);
  for (DWORD i = 8; i < 128; ++i) PutLe32(buffer + 4 * i, i + 1);
  return TRUE;
}
