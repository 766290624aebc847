// The enumeration steps: disks, volumes, free ranges and lost partitions, disks without volumes.

#include "parsefilesystem/enumerate.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/config.h"
#include "core/scanshared.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parttable.h"
#include "platform/byteorder.h"
#include "sources/deviceaccess.h"
#include "sources/devicesource.h"

namespace {

bool Stopped(uint32_t* state) { return state && std::atomic_ref<uint32_t>(*state).load() == SCAN_STOP; }

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

void CopyText(char16_t* dst, size_t units, const CString& text) {
  size_t n = std::min<size_t>(size_t(text.GetLength()), units - 1);
  std::memcpy(dst, text.GetString(), n * sizeof(char16_t));
  dst[n] = 0;
}

// A node too long for its field keeps its end behind an ellipsis: the kernel name is what tells
// the volumes apart.
void CopyNodeText(char16_t* dst, size_t units, const CString& node) {
  const int room = int(units) - 1;
  CopyText(dst, units, node.GetLength() <= room ? node : CString(u"\u2026") + node.Right(room - 1));
}

thread_local EnumNotes* t_pendingNotes = nullptr;

void NoteMountPoint(const CString& path, const CString& mountPoint) {
  if (t_pendingNotes && !mountPoint.IsEmpty()) t_pendingNotes->mountPoints[path.Str()] = mountPoint;
}
void NoteAccessError(const CString& path, int err) {
  if (t_pendingNotes) t_pendingNotes->accessErrors[path.Str()] = err;
}

void EnumPhysicalDisks(const LinuxBlockView& view, PartInfoVector& disks) {
  std::vector<BlockDisk> found = view.ListDisks();
  for (DWORD n = 0; n < found.size() && n < MAX_ENUM_DISKS; ++n) {
    const BlockDisk& disk = found[n];
    CString path = CString::FromUtf8(disk.devPath);
    PostProgressText(GetLangText(u"Message"), GetLangText(u"WaiteGetDevInfo"), path);
    UINT64 length = 0;
    int err = 0;
    const bool refused = [&] {
      if (std::shared_ptr<ByteSource> source = OpenByteSource(disk.devPath, true, &err)) {
        length = source->Length();
        return false;
      }
      return err == EACCES || err == EPERM;
    }();
    // Listed all the same, sized by sysfs and with its reason: the user learns why it cannot be
    // read, and opening it later asks the system for access. Root meets EPERM too, where a
    // device policy of the system (a container, a sandbox) keeps the disk away.
    if (refused) length = disk.sectors * 512;
    if (length < 512) continue;
    PartInfo record;
    record.Reset();
    record.kind = PART_KIND_DISK;
    record.diskNumber = n;
    record.firstSector = 0;
    record.sectorCount = record.deviceSectors = length / 512;
    record.diskName = disk.model.empty() ? path : CString::FromUtf8(disk.model);
    if (refused) NoteAccessError(path, err);
    record.devicePath = path;
    record.isUsb = disk.usb ? 1 : 0;
    record.trimEnabled = disk.discard ? 1 : 0;
    disks.push_back(record);
  }
}

void DetectVolumeFileSystem(PartInfo& record, const EnumerationSteps& steps) {
  if (record.sectorCount <= FS_DETECT_MIN_SECTORS) return;
  DeviceHandle h;
  if (!OpenPresentDevice(record, h)) return;
  DWORD code = FS_NONE;
  if (steps.DetectVolumeFs(h, record, &code) && code != FS_NONE) {
    record.fsCode = code;
    steps.FillVolumeInfo(h, record);
    switch (code) {
      case FS_NTFS:
        record.fsName = u"NTFS";
        break;
      case FS_FAT16:
        record.fsName = u"FAT16";
        break;
      case FS_FAT32:
        record.fsName = u"FAT32";
        break;
      case FS_EXFAT:
        record.fsName = u"exFat";
        break;
      default:
        break;
    }
    record.volumeSerial = VolumeSerialFromBootSector(record);
  }
  CloseDevice(h);
}

// The boot sector, serial and (unless the mount told it) free space of a volume whose file system
// the probe named. FALSE when the volume could not be opened or read: its code is then kept
// only if the boot sector confirms it, and its free space is unknown, as is an unmounted one's
// that we do not parse.
bool ReadVolumeBootInfo(PartInfo& record, bool freeKnown, const EnumerationSteps& steps) {
  record.fsCode = FsCodeFromName(record.fsName);
  if (record.fsCode == FS_NONE) {
    // A file system we do not parse: only a mount could have told its free space.
    record.freeUnknown = freeKnown ? 0 : 1;
    return true;
  }
  DeviceHandle h;
  BYTE sector[512];
  const bool opened = OpenPresentDevice(record, h) != FALSE;
  const int err = opened ? 0 : LastReadErrno.load();
  // A refused volume is listed with its reason; once the system lends access it is read again.
  if (err == EACCES || err == EPERM) NoteAccessError(record.devicePath, err);
  const bool read = opened && ReadSectors(h, sector, 0, 1);
  if (read) {
    std::memcpy(record.bootSector, sector, sizeof(sector));
    record.volumeSerial = VolumeSerialFromBootSector(record);
    record.freeUnknown = 0;
    // Not mounted (or its statvfs failed): the file system's own table tells the free space.
    // The label blkid read stays.
    if (!freeKnown) {
      const CString label = record.label;
      steps.FillVolumeInfo(h, record);
      record.label = label;
    }
  } else {
    DWORD code = FS_NONE;
    if (!opened || !steps.DetectVolumeFs(h, record, &code) || code != record.fsCode) record.fsCode = FS_NONE;
    if (!freeKnown) record.freeUnknown = 1;
  }
  CloseDevice(h);
  return read;
}

void BuildVolumeInfo(const LinuxBlockView& view, const PartInfo& disk, const BlockPartition& part,
                     const FsProbe& probe, WCHAR letter, const EnumerationSteps& steps, PartInfo& record) {
  record.Reset();
  record.kind = PART_KIND_VOLUME;
  record.driveLetter = letter;
  record.volumePath = CString::FromUtf8(part.devPath);
  record.firstSector = 0;
  record.diskStartSector = part.start;
  // The partition's own size, so the tail (a backup boot sector) stays readable.
  record.sectorCount = part.sectors;
  std::string mountPoint = view.MountPointOf(part.name);
  uint64_t total = 0, freeBytes = 0;
  const bool freeKnown = !mountPoint.empty() && view.FreeSpace(mountPoint, &total, &freeBytes);
  if (freeKnown) record.freeSectors = freeBytes / 512;
  record.diskNumber = disk.diskNumber;
  record.diskName = disk.diskName;
  record.isUsb = disk.isUsb;
  record.trimEnabled = disk.trimEnabled;
  record.devicePath = record.volumePath;
  record.deviceSectors = record.sectorCount;
  record.hasDriveLetter = 1;
  NoteMountPoint(record.volumePath, CString::FromUtf8(mountPoint));

  if (!probe.type.empty()) {
    record.label = probe.label.empty() ? GetLangText(u"LocalDisk") : CString::FromUtf8(probe.label);
    record.fsName = VolumeFsName(probe);
    ReadVolumeBootInfo(record, freeKnown, steps);
  } else {
    DetectVolumeFileSystem(record, steps);
  }
  CString place = mountPoint.empty() ? CString::FromUtf8(part.name) : CString::FromUtf8(mountPoint);
  record.caption = VolumeCaption(record, place);
}

void EnumVolumes(const LinuxBlockView& view, const PartInfoVector& disks, PartInfoVector& parts,
                 uint32_t* state, const EnumerationSteps& steps) {
  ProgressEnumRecord progress;
  std::memset(&progress, 0, sizeof(progress));
  progress.kind = PROGRESS_DEVICE_ENUM;
  WCHAR letter = 0;
  for (const PartInfo& disk : disks) {
    std::string diskName = BaseName(disk.devicePath.ToUtf8());
    std::vector<BlockPartition> candidates = view.ListPartitions(diskName);
    if (candidates.empty()) {
      // A file system on the whole disk (a superfloppy stick).
      BlockPartition whole;
      whole.name = diskName;
      whole.devPath = disk.devicePath.ToUtf8();
      whole.sectors = disk.deviceSectors;
      candidates.push_back(whole);
    }
    for (const BlockPartition& part : candidates) {
      if (Stopped(state)) return;
      FsProbe probe = view.ProbeFs(part.name);
      if (!probe.found) continue;
      PartInfo record;
      BuildVolumeInfo(view, disk, part, probe, ++letter, steps, record);
      parts.push_back(record);
      progress.volumeCount++;
      progress.driveLetter = record.driveLetter;
      CopyText(progress.fsName, 128, record.fsName);
      CopyText(progress.label, 128, record.label);
      CopyNodeText(progress.deviceNode, std::size(progress.deviceNode), record.devicePath);
      PublishProgress(&progress);
    }
  }
}

// Free ranges of a disk: gaps of more than GAP_MIN_SECTORS between its volumes and after them.
void AddFreeSpaceRanges(const PartInfo& disk, const PartInfoVector& parts, PartInfoVector& gaps) {
  std::vector<std::pair<UINT64, UINT64>> ranges;
  for (const PartInfo& p : parts)
    if (p.diskNumber == disk.diskNumber)
      ranges.emplace_back(p.diskStartSector, p.diskStartSector + p.sectorCount);
  std::sort(ranges.begin(), ranges.end());
  auto addGap = [&](UINT64 start, UINT64 length) {
    PartInfo gap = disk;
    gap.kind = PART_KIND_RAWRANGE;
    gap.firstSector = start;
    gap.diskStartSector = disk.diskStartSector + start;
    gap.sectorCount = length;
    gaps.push_back(gap);
  };
  UINT64 cursor = 0;
  for (const auto& [start, end] : ranges) {
    if (start > cursor && start - cursor > GAP_MIN_SECTORS) addGap(cursor, start - cursor);
    cursor = end;
  }
  if (disk.deviceSectors > cursor && disk.deviceSectors - cursor > GAP_MIN_SECTORS)
    addGap(cursor, disk.deviceSectors - cursor);
}

// Sector 0 holds a partition table worth searching: signature, first entry in use.
bool IsUsableTable(const BYTE* s) {
  return s[510] == 0x55 && s[511] == 0xAA && s[450] != 0 && s[450] != 0x42 && Le32(s + 454) != 0;
}

void AddTablePartitions(const PartInfoVector& disks, PartInfoVector& parts, uint32_t* state,
                        const EnumerationSteps& steps) {
  for (const PartInfo& disk : disks) {
    PartInfoVector gaps;
    AddFreeSpaceRanges(disk, parts, gaps);
    if (gaps.empty()) continue;
    if (disk.isUsb && disk.deviceSectors < USB_GAP_DIRECT_SECTORS) {
      parts.insert(parts.end(), gaps.begin(), gaps.end());
      continue;
    }
    // The search reads the disk; after a stop only the cheap steps still run.
    DeviceHandle h;
    if (Stopped(state) || !OpenPresentDevice(disk, h)) continue;
    BYTE sector[512];
    if (ReadSectors(h, sector, 0, 1) && IsUsableTable(sector)) {
      PartInfoVector found;
      steps.FindLostParts(sector[450] == 0xEE, disk, h, gaps, found);
      parts.insert(parts.end(), found.begin(), found.end());
    }
    CloseDevice(h);
  }
}

void AddDisksWithoutVolumes(const PartInfoVector& disks, PartInfoVector& parts) {
  for (const PartInfo& disk : disks) {
    // Nothing of an unreadable disk is known: a range over all of it would read as an empty disk.
    if (t_pendingNotes && t_pendingNotes->accessErrors.count(disk.devicePath.Str())) continue;
    bool any = std::any_of(parts.begin(), parts.end(),
                           [&](const PartInfo& p) { return p.diskNumber == disk.diskNumber; });
    if (any) continue;
    PartInfo whole = disk;
    whole.kind = PART_KIND_RAWRANGE;
    whole.sectorCount = disk.deviceSectors;
    parts.push_back(whole);
  }
}

}  // namespace

void EnumerationSteps::FindLostParts(bool gpt, const PartInfo& disk, DeviceHandle& device,
                                     PartInfoVector& freeRanges, PartInfoVector& out) const {
  if (gpt)
    FindGptLostParts(disk, device, freeRanges, out);
  else
    FindMbrLostParts(disk, device, freeRanges, out);
}

BOOL EnumerationSteps::DetectVolumeFs(DeviceHandle& device, PartInfo& part, DWORD* code) const {
  return ::DetectVolumeFs(device, part, code);
}

// The label, then the free space as the volume's own allocation data counts it; unknown when
// that cannot be read.
BOOL EnumerationSteps::FillVolumeInfo(DeviceHandle& device, PartInfo& part) const {
  BOOL labelled = FALSE, counted = FALSE;
  switch (part.fsCode) {
    case FS_NTFS:
      labelled = FillNtfsPartInfo(device, part);
      counted = GetNtfsFreeSectors(device, part);
      break;
    case FS_FAT16:
    case FS_FAT32:
      labelled = FillFatPartInfo(device, part);
      counted = GetFatFreeSectors(device, part);
      break;
    case FS_EXFAT:
      labelled = FillExfatPartInfo(device, part);
      counted = GetExfatFreeSectors(device, part);
      break;
    default:
      return FALSE;
  }
  part.freeUnknown = counted ? 0 : 1;
  return labelled;
}

BOOL EnumerateStorage(const LinuxBlockView& view, uint32_t* state, PartInfoVector& disks,
                      PartInfoVector& parts, const EnumerationSteps& steps) {
  disks.clear();
  parts.clear();
  EnumNotes notes;
  t_pendingNotes = &notes;
  EnumPhysicalDisks(view, disks);
  if (!disks.empty()) {
    EnumVolumes(view, disks, parts, state, steps);
    AddTablePartitions(disks, parts, state, steps);
    AddDisksWithoutVolumes(disks, parts);
  }
  t_pendingNotes = nullptr;
  SetEnumNotes(std::move(notes));
  return disks.empty() ? FALSE : TRUE;
}

BOOL RereadVolumeInfo(PartInfo& record) {
  if (record.kind != PART_KIND_VOLUME || record.fsName.IsEmpty()) return TRUE;
  return ReadVolumeBootInfo(record, !record.freeUnknown, EnumerationSteps()) ? TRUE : FALSE;
}

BOOL RereadLentDisk(const PartInfo& disk) {
  ForgetDeviceAccessError(disk.devicePath);
  PartInfoVector parts;
  CopyPartList(parts);
  BOOL all = TRUE;
  for (PartInfo& p : parts) {
    if (p.kind != PART_KIND_VOLUME || p.diskNumber != disk.diskNumber ||
        GetDeviceAccessError(p.devicePath) == 0)
      continue;
    if (RereadVolumeInfo(p))
      ReplaceListedVolume(p);
    else
      all = FALSE;
  }
  return all;
}
