// Confirmation of boot sectors by the structures behind them, and volume detection.
#include <cstring>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fat16layout.h"
#include "parsefilesystem/fat32layout.h"
#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/parsentfs.h"

BOOL IsNtfsBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const BYTE spc = boot[13];
  if (spc == 0 || (spc & (spc - 1)) != 0) return FALSE;
  const size_t recordBytes = NtfsRecordBytes(boot);
  std::vector<BYTE> records(size_t(MFT_BOOT_CHECK_RECORDS) * recordBytes);
  ReadMftRecords(device, records.data(), n + UINT64(spc) * BootSectorScale(boot) * Le64(boot + 48),
                 MFT_BOOT_CHECK_RECORDS, recordBytes);
  DWORD numbered = 0;
  bool systemRecords = true;
  for (DWORD i = 0; i < MFT_BOOT_CHECK_RECORDS; ++i) {
    const BYTE* r = records.data() + size_t(i) * recordBytes;
    const bool own = Le32(r + 44) == i;
    if (own) ++numbered;
    if (i < 16 && !(own && std::memcmp(r, "FILE", 4) == 0)) systemRecords = false;
  }
  // A small volume's $MFT may start with a run of just its 16 system records.
  return numbered > 16 || systemRecords;
}

BOOL IsNtfsBackupBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const UINT64 total = Le64(boot + 40) * BootSectorScale(boot);
  if (n < total) return FALSE;
  return IsNtfsBootAt(device, boot, n - total);
}

namespace {
bool FatTableAt(DeviceHandle& device, const BYTE* boot, UINT64 sector) {
  BYTE two[2 * SECTOR_BYTES];
  if (!ReadSectors(device, two, sector, 2)) return false;
  if (FatBootSaysFat32(boot)) {
    BOOL isFirst;
    RepairUsbcFatSector(two, 2);
    return CheckFat32TableSector(two, &isFirst);
  }
  return IsFat16TableStart(two);
}
// A FAT32 volume whose table holds no chain yet, or whose first table sectors say little (many
// links far apart): its FSInfo sector and its root folder confirm it instead.
bool Fat32InfoAndRootAgree(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const DWORD scale = BootSectorScale(boot);
  const WORD reserved = Le16(boot + 14), info = Le16(boot + 48);
  const DWORD spc = boot[13], root = Le32(boot + 44), fatSectors = FatSectorsPerFat(boot);
  if (!FatBootSaysFat32(boot) || info == 0 || info >= reserved || spc == 0 || root < 2 || fatSectors == 0)
    return false;
  const UINT64 dataStart = UINT64(reserved) + UINT64(boot[16]) * fatSectors;
  const UINT64 total = FatTotalSectors(boot);
  if (total <= dataStart) return false;
  const UINT64 clusters = (total - dataStart) / spc;
  if (root > clusters + 1) return false;
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, n + UINT64(info) * scale, 1)) return false;
  if (Le32(s) != 0x41615252 || Le32(s + 484) != 0x61417272 || Le32(s + 508) != 0xAA550000) return false;
  const DWORD freeClusters = Le32(s + 488);
  if (freeClusters != 0xFFFFFFFF && freeClusters > clusters) return false;
  // A backup boot sector six sectors in reads the backup FSInfo after it: not a volume start.
  if (n >= 6 * scale && ReadSectors(device, s, n - 6 * scale, 1) && std::memcmp(s, boot, 90) == 0)
    return false;
  // An empty root agrees with anything.
  if (!ReadSectors(device, s, n + (dataStart + UINT64(root - 2) * spc) * scale, 1)) return false;
  return s[0] != 0 && IsFatDirSector(s);
}
// A FAT16 volume whose tables are damaged in both copies: its fixed root folder, where the boot
// sector places it, holding directory entries confirms it instead (an empty root agrees with
// anything).
bool Fat16RootAgrees(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const DWORD scale = BootSectorScale(boot);
  const DWORD fatSectors = FatSectorsPerFat(boot);
  if (FatBootSaysFat32(boot) || fatSectors == 0) return false;
  const UINT64 root = UINT64(Le16(boot + 14)) + UINT64(boot[16]) * fatSectors;
  if (root >= FatTotalSectors(boot)) return false;
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, n + root * scale, 1)) return false;
  return s[0] != 0 && IsFatDirSector(s);
}
}  // namespace

BOOL IsFatBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  if (std::memcmp(boot + 3, "EXFAT", 5) == 0) return FALSE;
  const DWORD scale = BootSectorScale(boot);
  const UINT64 fat = n + UINT64(Le16(boot + 14)) * scale;
  if (FatTableAt(device, boot, fat)) return TRUE;
  if (FatBootSaysFat32(boot) && Fat32InfoAndRootAgree(device, boot, n)) return TRUE;
  // A first FAT that is unreadable or overwritten: the second copy still tells.
  if (boot[16] == 2 && FatTableAt(device, boot, fat + UINT64(FatSectorsPerFat(boot)) * scale)) return TRUE;
  return !FatBootSaysFat32(boot) && Fat16RootAgrees(device, boot, n);
}

bool Fat32BootCorrectedAt(DeviceHandle& device, const BYTE* boot, UINT64 n, BYTE* fixed,
                          LayoutCorrections* made) {
  if (!IsFat32BootSector(boot)) return false;
  std::memcpy(fixed, boot, SECTOR_BYTES);
  bool confirmed = false;
  LayoutCorrections corrections = CorrectFat32Layout(device, fixed, n, &confirmed);
  if (!corrections.Changed() || !confirmed || !IsFatBootAt(device, fixed, n)) return false;
  if (made) *made = std::move(corrections);
  return true;
}

namespace {
bool Fat16BootCorrectedAt(DeviceHandle& device, const BYTE* boot, UINT64 n, BYTE* fixed,
                          LayoutCorrections& made) {
  std::memcpy(fixed, boot, SECTOR_BYTES);
  made = CorrectFat16Layout(device, fixed, n);
  return made.Changed() && IsFatBootAt(device, fixed, n);
}
}  // namespace

BOOL IsFat32BackupBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const UINT64 back = 6 * BootSectorScale(boot);
  if (n < back) return FALSE;
  return IsFatBootAt(device, boot, n - back);
}

namespace {
// The same boot sector at sector n: the name and the layout up to the file system's type.
bool SameBootSectorAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  BYTE s[SECTOR_BYTES];
  return ReadSectors(device, s, n, 1) && std::memcmp(s + 3, boot + 3, 87) == 0;
}

// Whether a FAT32 boot sector is the copy a volume keeps six sectors after its own: the one before
// it is the same, or, with neither beside it intact, its field says the copy lies there. One
// followed by its copy is the first, whatever the field says.
bool IsFat32BootCopy(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  if (!IsFat32BootSector(boot)) return false;
  const UINT64 back = 6 * BootSectorScale(boot);
  if (SameBootSectorAt(device, boot, n + back)) return false;
  if (n >= back && SameBootSectorAt(device, boot, n - back)) return true;
  return Le16(boot + 50) == 6;
}
}  // namespace

BOOL IsExfatBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n) {
  const BYTE shift = boot[109], sectorShift = boot[108];
  const DWORD rootCluster = Le32(boot + 96);
  if (shift > 16 || rootCluster < 2 || sectorShift < 9 || sectorShift > 12) return FALSE;
  const DWORD scale = sectorShift - 9;
  UINT64 r = n + (UINT64(Le32(boot + 88)) << scale) + (UINT64(rootCluster - 2) << (shift + scale));
  BYTE s[SECTOR_BYTES];
  if (!ReadSectors(device, s, r, 1)) return FALSE;
  if (Le32(s) == USBC_MAGIC && !ReadSectors(device, s, ++r, 1)) return FALSE;
  if (IsExfatLabelEntry(s)) {
    if (s[32] != 0x81 || s[64] != 0x82) return FALSE;
  } else if (s[0] != 0x81 || s[32] != 0x82) {
    return FALSE;
  }
  if (!CheckExfatEntrySets(s, 3)) return FALSE;
  if (!ReadSectors(device, s, n + (UINT64(Le32(boot + 80)) << scale), 1)) return FALSE;
  return Le32(s) == 0xFFFFFFF8;
}

BOOL FindPartFromBootSector(DeviceHandle& device, const BYTE* boot, UINT64 n, PartInfo& out) {
  BYTE fixed[SECTOR_BYTES];
  if (n != 0 && IsUsbcSector(device, n - 1)) --n;
  UINT64 start = 0, count = 0;
  DWORD code = FS_NONE;
  LayoutCorrections corrected;
  // Counts in the volume's own sectors, which may be 4096 bytes.
  const DWORD scale = BootSectorScale(boot);
  const DWORD exfatScale = ExfatSectorScale(boot);
  const UINT64 ntfsTotal = Le64(boot + 40) * scale;
  if (IsNtfsBootAt(device, boot, n)) {
    start = n, code = FS_NTFS;
  } else if (IsNtfsBackupBootAt(device, boot, n)) {
    start = n - ntfsTotal, code = FS_NTFS;
  } else if (IsFat32BootCopy(device, boot, n) && IsFat32BackupBootAt(device, boot, n)) {
    // The copy six sectors after the boot sector, tried as such first: read from its own place it
    // finds a well-used table sector where its first table would start, and passes for a volume
    // six sectors on, every cluster of it in the wrong place.
    start = n - 6 * scale, code = FS_FAT32;
  } else if (IsFatBootAt(device, boot, n)) {
    start = n, code = FatBootSaysFat32(boot) ? FS_FAT32 : FS_FAT16;
  } else if (IsFat32BackupBootAt(device, boot, n)) {
    start = n - 6 * scale, code = FatBootSaysFat32(boot) ? FS_FAT32 : FS_FAT16;
  } else if (Fat32BootCorrectedAt(device, boot, n, fixed, &corrected)) {
    // A damaged layout field no longer reaches the tables: the device places them.
    boot = fixed;
    start = n, code = FS_FAT32;
  } else if (!FatBootSaysFat32(boot) && Fat16BootCorrectedAt(device, boot, n, fixed, corrected)) {
    // The same for FAT16: a sector size said larger than the tables agree with.
    boot = fixed;
    start = n, code = FS_FAT16;
  } else if (IsExfatBootAt(device, boot, n)) {
    start = n, code = FS_EXFAT;
  } else if (n >= 12 * exfatScale && IsExfatBootAt(device, boot, n - 12 * exfatScale)) {
    start = n - 12 * exfatScale, code = FS_EXFAT;
  } else {
    return FALSE;
  }
  count = code == FS_NTFS    ? ntfsTotal
          : code == FS_EXFAT ? Le64(boot + 72) * exfatScale
                             : FatTotalSectors(boot) * scale;
  out.Reset();
  out.firstSector = start;
  out.sectorCount = count;
  std::memcpy(out.bootSector, boot, SECTOR_BYTES);
  out.fsCode = code;
  KeepLayoutCorrections(out, corrected);
  if (code == FS_NTFS) {
    FillNtfsPartInfo(device, out);
  } else if (code == FS_EXFAT) {
    // A length too short for the clusters the count and bitmap agree on would bound every read
    // of the volume: it is corrected while the whole device can still be read.
    KeepLayoutCorrections(out, CorrectExfatSizes(device, out));
    FillExfatPartInfo(device, out);
  } else {
    FillFatPartInfo(device, out);
  }
  return TRUE;
}

BOOL DetectVolumeFs(DeviceHandle& device, PartInfo& part, DWORD* code) {
  *code = FS_NONE;
  BYTE s[SECTOR_BYTES] = {};
  if (device.lastSector != 0 && ReadSectors(device, s, 0, 1)) IsConfirmedBootSector(device, s, 0, code);
  // The backups, where 512-byte and 4096-byte sectors put them.
  for (const UINT64 scale : {1, 8}) {
    if (*code == FS_NONE && part.sectorCount >= scale &&
        ReadSectors(device, s, part.sectorCount - scale, 1) && IsNtfsBootSector(s))
      *code = FS_NTFS;
    if (*code == FS_NONE && device.lastSector > 6 * scale && ReadSectors(device, s, 6 * scale, 1)) {
      if (IsFat32BootSector(s))
        *code = FS_FAT32;
      else if (IsFat16BootSector(s))
        *code = FS_FAT16;
    }
    if (*code == FS_NONE && device.lastSector > 12 * scale && ReadSectors(device, s, 12 * scale, 1) &&
        IsExfatBootSector(s))
      *code = FS_EXFAT;
  }
  if (*code == FS_NONE) return FALSE;
  std::memcpy(part.bootSector, s, SECTOR_BYTES);
  return TRUE;
}
