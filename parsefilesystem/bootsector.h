// Boot-sector recognition: what a 512-byte sector is, the confirmation of a boot sector by the
// structures behind it, and the volume records made from boot sectors.
#pragma once

#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/runlist.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// A FAT media descriptor (0xF0, 0xF8-0xFF): formatters write any of them, whatever the medium;
// a FAT's first entry repeats it in its low byte.
bool IsFatMediaByte(BYTE media);
// The four boot-sector tests (512 bytes each).
BOOL IsNtfsBootSector(const BYTE* sector);
BOOL IsFat16BootSector(const BYTE* sector);
BOOL IsFat32BootSector(const BYTE* sector);
BOOL IsExfatBootSector(const BYTE* sector);
// The NTFS and FAT16 tests without the disk-geometry rule (63 sectors per track or 255 heads):
// such a boot sector counts only when the structures behind it confirm it.
BOOL IsNtfsBootSectorShape(const BYTE* sector);
BOOL IsFat16BootSectorShape(const BYTE* sector);
// A boot sector at sector n of the device: the four tests, and for NTFS and FAT16 without a
// geometry the $MFT records or the FAT behind it. *code gets the file system (FS_NONE).
BOOL IsConfirmedBootSector(DeviceHandle& device, const BYTE* sector, UINT64 n, DWORD* code);

// Classifies one sector read at sectorNumber: KEY_MBR ... KEY_GPT, or FILE_TYPE_NONE (false).
// FAT directory sectors (KEY_FAT_DIR) are recognised only with fatDirs.
BOOL GetKeyInfoKind(const BYTE* sector, BYTE* kind, UINT64 sectorNumber, bool fatDirs);

// Confirmations of a boot sector found at sector n by the structures behind it.
BOOL IsNtfsBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n);
BOOL IsNtfsBackupBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n);
BOOL IsFatBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n);
BOOL IsFat32BackupBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n);
// A FAT32 boot sector at n that the device confirms once its layout fields are corrected from
// its backup and the tables behind it: fixed gets the corrected copy, *made (when given) what was
// corrected.
bool Fat32BootCorrectedAt(DeviceHandle& device, const BYTE* boot, UINT64 n, BYTE* fixed,
                          LayoutCorrections* made = nullptr);
BOOL IsExfatBootAt(DeviceHandle& device, const BYTE* boot, UINT64 n);
// The partition a boot sector found at n belongs to (also through its backups).
BOOL FindPartFromBootSector(DeviceHandle& device, const BYTE* boot, UINT64 n, PartInfo& out);

// The record of the region [first, first + count) from its first sector; false only for a
// region below MIN_PART_SECTORS. A region that a table entry lists (tableEntry) is taken
// whatever its size when its boot sector and the file system behind it confirm it, and keeps the
// entry's size whatever its volume's own.
BOOL ProbePartition(const PartInfo& disk, DeviceHandle& device, UINT64 first, UINT64 count, PartInfo& out,
                    BOOL tableEntry = FALSE);
BOOL MakeNtfsPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                      UINT64 regionCount, PartInfo& out);
BOOL MakeFatPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                     UINT64 regionCount, PartInfo& out);
BOOL MakeExfatPartInfo(const PartInfo& disk, DeviceHandle& device, const BYTE* boot, UINT64 first,
                       UINT64 regionCount, PartInfo& out);
// Labels; true when one was found.
BOOL FillNtfsPartInfo(DeviceHandle& device, PartInfo& part);
// The same through MFT runs known already (the volume's own $MFT record may be lost).
BOOL FillNtfsPartInfo(DeviceHandle& device, PartInfo& part, const RunExtentList& runs);
BOOL FillFatPartInfo(DeviceHandle& device, PartInfo& part);
BOOL FillExfatPartInfo(DeviceHandle& device, PartInfo& part);
// The label of the first live volume-label entry among exFAT directory entries.
bool ExfatLabelIn(const BYTE* entries, size_t bytes, CString& label);
// Free space; true when freeSectors was set.
BOOL GetNtfsFreeSectors(DeviceHandle& device, PartInfo& part);
// Free clusters x sectors per cluster, counted in the first FAT. FAT32's FSInfo count stands in
// only where the FAT cannot be read whole, and only when it fits the part that was read.
BOOL GetFatFreeSectors(DeviceHandle& device, PartInfo& part);
// Clear bits of the allocation bitmap (the root's 0x81 entry) x sectors per cluster.
BOOL GetExfatFreeSectors(DeviceHandle& device, PartInfo& part);
// The first FAT of the part (at most FAT_TABLE_LOAD_SECTORS) in a MemAlloc block of *size + 4
// bytes that the caller frees; false (null, 0) when it cannot be read or its size is implausible.
BOOL LoadFatTable(const PartInfo& part, BYTE** buffer, DWORD* size);

// FAT32 table heuristics and the repair of a "USBC" block in front of a FAT.
BOOL CheckFat32TableSector(const BYTE* sector, BOOL* isFirst);
BOOL IsFat32TableStart(const BYTE* sector);
BOOL RepairUsbcFatSector(BYTE* buffer, DWORD sectorCount);

// File system of a mounted volume whose sector 0 is its boot sector.
BOOL DetectVolumeFs(DeviceHandle& device, PartInfo& part, DWORD* code);

// Sectors per FAT: the u16 at 22, or the u32 at 36 when that is 0 (FAT32: the u32 alone).
DWORD FatSectorsPerFat(const BYTE* boot);
// Total sectors of a FAT boot sector: the u32 at 32, or the u16 at 19 when that is 0 (FAT32: the
// u32 alone).
UINT64 FatTotalSectors(const BYTE* boot);
// Whether a FAT boot sector is of the FAT32 form (fatbootlayout.h says how that is told).
bool FatBootSaysFat32(const BYTE* boot);
