// Device and partition enumeration: the machine's disks, its volumes (partitions or whole disks
// holding a file system, mounted or not), the large unallocated ranges of each disk or the
// partitions a lost-partition search finds there, and the disks without any volume. The result
// is kept in two process-wide lists, replaced as a whole by every enumeration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/progress.h"
#include "platform/cstring.h"
#include "sources/device.h"
#include "sources/linuxblock.h"
#include "sources/partinfo.h"

constexpr DWORD MAX_ENUM_DISKS = 32;                  // disk numbers 0..31; 99 is the image file
constexpr UINT64 GAP_MIN_SECTORS = 102400;            // 50 MiB: smaller gaps are not offered
constexpr UINT64 FS_DETECT_MIN_SECTORS = 131072;      // 64 MiB: no boot-sector recognition below
constexpr UINT64 USB_GAP_DIRECT_SECTORS = 283115520;  // 135 GiB: smaller USB disks list gaps as they are
constexpr DWORD STATE_WORD_TAG = 506;

// The kind-5 progress record of the enumeration (the progress dialog reads the same struct).
struct ProgressEnumRecord {
  DWORD kind;  // PROGRESS_DEVICE_ENUM
  DWORD reserved;
  DWORD volumeCount;     // volumes listed so far
  char16_t driveLetter;  // of the volume just listed (synthetic on Linux)
  char16_t fsName[128];
  char16_t label[128];
  char16_t place[61];  // mount point or device name of that volume, cut to fit
};
static_assert(sizeof(ProgressEnumRecord) == PROGRESS_RECORD_SIZE);
static_assert(offsetof(ProgressEnumRecord, driveLetter) == 12);
static_assert(offsetof(ProgressEnumRecord, fsName) == 14);
static_assert(offsetof(ProgressEnumRecord, label) == 270);

// What the file-system layer adds to the enumeration, installed at start-up. Unset members
// leave their step out.
struct EnumerationHooks {
  // Partitions of the disk's table that lie in its free ranges; freeRanges may be rewritten.
  using FindLostPartsFn = DWORD(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                                PartInfoVector& out);
  FindLostPartsFn* findMbrLostParts = nullptr;
  FindLostPartsFn* findGptLostParts = nullptr;
  // Boot-sector recognition of a volume: TRUE with the FsCode found.
  BOOL (*detectVolumeFs)(DeviceHandle& device, PartInfo& part, DWORD* code) = nullptr;
  // Label, serial and free space of a recognised volume (by part.fsCode).
  BOOL (*fillVolumeInfo)(DeviceHandle& device, PartInfo& part) = nullptr;
};
// Held in a HookHolder: set at any time, read as a copy.
void SetEnumerationHooks(const EnumerationHooks& hooks);

// Enumerates into disks and parts (both emptied first), reading the system through view. The
// job's state word is polled: SCAN_STOP ends the volume listing and skips the lost-partition
// searches (the slow steps); disks, volumes so far and ranges are kept. FALSE when no disk was found.
BOOL EnumerateStorage(const LinuxBlockView& view, uint32_t* state, PartInfoVector& disks,
                      PartInfoVector& parts);

// The worker: enumerates the system's storage, replaces DiskList and PartList, and leaves 3 in
// the state word (2 when no disk was found).
DWORD GetAllPartInfoThread(uint32_t* state);
// Runs the enumeration under the progress dialog and builds the source list for a list mode.
// FALSE when stopped, when nothing is offered, or while another enumeration runs.
BOOL RefreshSourceList(PartInfoVector& list, int mode);
// All partitions, then all disks, with offered set for the list mode:
// 1 and 4 volumes; 2 ranges, found partitions and the disks; 3 USB partitions and USB disks;
// else everything, disks included. A disk that cannot be read is offered in every mode (3: when
// on USB), so the user sees it and why, rather than nothing.
void BuildSourceList(PartInfoVector& list, int mode);
BOOL CopyPartList(PartInfoVector& list);
BOOL CopyDiskList(PartInfoVector& list);
// The listed volume ("/dev/sdb1") of the disk devicePath that starts at startSector; "" when
// none was listed there.
CString ListedVolumeAt(const CString& devicePath, UINT64 startSector);
// Replaces both lists at once (the enumeration's last step; tests).
void SetSourceLists(PartInfoVector disks, PartInfoVector parts);
// Volumes of a disk starting inside [start, start + length), or the volume of CurScanPart's letter.
BOOL ListDiskPartitions(DWORD diskNumber, PartInfoVector& list, UINT64 start, UINT64 length);

// Linux has no drive letters: the mount point of a listed volume ("" when not mounted), and why
// a listed disk cannot be read (errno of the refused open, 0 when it can; the note is "" then),
// as the last enumeration found them.
// Reads a listed volume again (its boot sector, file system, free space), as after the system
// lent access to a volume the listing could not open. FALSE when it still cannot be read.
BOOL RereadVolumeInfo(PartInfo& record);
CString GetVolumeMountPoint(const CString& volumePath);
int GetDeviceAccessError(const CString& devicePath);
CString GetDeviceAccessNote(const CString& devicePath);

// File-system name as the volume layer reports it, from libblkid's type and version:
// "NTFS", "FAT" (FAT16), "FAT32", "FAT12", "exFAT", or the type as it is.
CString VolumeFsName(const FsProbe& probe);
// "Label (place fsName)"; a label of 32 characters or more is left out.
CString VolumeCaption(const PartInfo& volume, const CString& place);
