// Device and partition enumeration: the machine's disks, its volumes (partitions or whole disks
// holding a file system, mounted or not), the large unallocated ranges of each disk or the
// partitions a lost-partition search finds there, and the disks without any volume. The result
// goes to the source lists (sources/sourcelists.h), replaced as a whole by every enumeration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/progress.h"
#include "platform/cstring.h"
#include "sources/device.h"
#include "sources/linuxblock.h"
#include "sources/partinfo.h"
#include "sources/sourcelists.h"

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
  char16_t driveLetter;  // of the volume just listed (synthetic on Linux: never shown)
  char16_t fsName[128];
  char16_t label[128];
  // The node of that volume ("/dev/sdb1"), cut to fit: what the user knows it by where Windows
  // shows its drive letter.
  char16_t deviceNode[61];
};
static_assert(sizeof(ProgressEnumRecord) == PROGRESS_RECORD_SIZE);
static_assert(offsetof(ProgressEnumRecord, driveLetter) == 12);
static_assert(offsetof(ProgressEnumRecord, fsName) == 14);
static_assert(offsetof(ProgressEnumRecord, label) == 270);
static_assert(offsetof(ProgressEnumRecord, deviceNode) == 526);

// The file-system steps of the enumeration. Each method calls the partition-table and
// boot-sector code; a test overrides one to watch or hold the enumeration.
class EnumerationSteps {
 public:
  virtual ~EnumerationSteps() = default;
  // Partitions of the disk's table (GPT or MBR) that lie in its free ranges; freeRanges may be
  // rewritten.
  virtual void FindLostParts(bool gpt, const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                             PartInfoVector& out) const;
  // Boot-sector recognition of a volume: TRUE with the FsCode found.
  virtual BOOL DetectVolumeFs(DeviceHandle& device, PartInfo& part, DWORD* code) const;
  // Label, serial and free space of a recognised volume (by part.fsCode); the free space is
  // unknown (freeUnknown) when the volume's own allocation data cannot be read.
  virtual BOOL FillVolumeInfo(DeviceHandle& device, PartInfo& part) const;
};

// Enumerates into disks and parts (both emptied first), reading the system through view. The
// job's state word is polled: SCAN_STOP ends the volume listing and skips the lost-partition
// searches (the slow steps); disks, volumes so far and ranges are kept. FALSE when no disk was found.
BOOL EnumerateStorage(const LinuxBlockView& view, uint32_t* state, PartInfoVector& disks,
                      PartInfoVector& parts, const EnumerationSteps& steps = EnumerationSteps());

// The worker: enumerates the system's storage, replaces the source lists, and leaves 3 in the
// state word (2 when no disk was found).
DWORD GetAllPartInfoThread(uint32_t* state, const EnumerationSteps& steps = EnumerationSteps());
// Runs the enumeration under the progress dialog and builds the source list for a list mode.
// FALSE when stopped, when nothing is offered, or while another enumeration runs.
BOOL RefreshSourceList(PartInfoVector& list, int mode, const EnumerationSteps& steps = EnumerationSteps());
// RefreshSourceList's last step, also run alone when a listed record changed: the source list for
// a list mode from what the last enumeration listed. FALSE when nothing is offered.
BOOL OfferListedSources(PartInfoVector& list, int mode);
// Reads a listed volume again (its boot sector, file system, free space), as after the system
// lent access to a volume the listing could not open. FALSE when it still cannot be read.
BOOL RereadVolumeInfo(PartInfo& record);
// A listed disk the system lent access to since the listing: its refusal is forgotten and each of
// its volumes the listing could not open is read again and replaces its listed record. FALSE
// when one of them still cannot be read.
BOOL RereadLentDisk(const PartInfo& disk);
