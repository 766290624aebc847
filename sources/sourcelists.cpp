// The enumeration's two lists, its notes and the source lists built from them. The lists are
// replaced as a whole under one lock.

#include "sources/sourcelists.h"

#include <mutex>

#include "core/scanshared.h"
#include "sources/device.h"
#include "sources/deviceaccess.h"

namespace {

// ListLock guards both lists. The lock and the two lists are created on the heap and never freed,
// so they stay usable even from code that runs during static destruction at exit.
std::mutex& ListLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
PartInfoVector& DiskList() {
  static auto* list = new PartInfoVector();
  return *list;
}
PartInfoVector& PartList() {
  static auto* list = new PartInfoVector();
  return *list;
}

// g_notesLock guards Notes() apart from the lists. BuildSourceList takes it while already holding
// ListLock, so where both are held the order is ListLock first, then this one.
std::mutex g_notesLock;
EnumNotes& Notes() {
  static auto* notes = new EnumNotes();
  return *notes;
}

}  // namespace

// The swaps move the caller's storage in without copying. The old lists end up in the by-value
// parameters and are freed only after the lock guard has released the lock.
void SetSourceLists(PartInfoVector disks, PartInfoVector parts) {
  std::lock_guard<std::mutex> lock(ListLock());
  DiskList().swap(disks);
  PartList().swap(parts);
}

// Every volume record with the same path is replaced, not only the first. The inner scope drops
// ListLock before the notes lock is taken. The access error is forgotten even when no record
// matched.
void ReplaceListedVolume(const PartInfo& fresh) {
  {
    std::lock_guard<std::mutex> lock(ListLock());
    for (PartInfo& p : PartList())
      if (p.kind == PART_KIND_VOLUME && p.volumePath == fresh.volumePath) p = fresh;
  }
  ForgetDeviceAccessError(fresh.devicePath);
}

void ForgetDeviceAccessError(const CString& devicePath) {
  std::lock_guard<std::mutex> lock(g_notesLock);
  Notes().accessErrors.erase(devicePath.Str());
}

// The caller gets a snapshot copied under the lock. On FALSE the list has still been assigned, and
// is empty.
BOOL CopyPartList(PartInfoVector& list) {
  std::lock_guard<std::mutex> lock(ListLock());
  list = PartList();
  return list.empty() ? FALSE : TRUE;
}

BOOL CopyDiskList(PartInfoVector& list) {
  std::lock_guard<std::mutex> lock(ListLock());
  list = DiskList();
  return list.empty() ? FALSE : TRUE;
}

// A disk is matched by device path, then a volume by disk number and an exact start sector. A
// volume that merely contains startSector does not match.
CString ListedVolumeAt(const CString& devicePath, UINT64 startSector) {
  std::lock_guard<std::mutex> lock(ListLock());
  for (const PartInfo& disk : DiskList()) {
    if (disk.devicePath != devicePath) continue;
    for (const PartInfo& v : PartList())
      if (v.kind == PART_KIND_VOLUME && v.diskNumber == disk.diskNumber && v.diskStartSector == startSector)
        return v.volumePath;
  }
  return CString();
}

// offered is written into the shared records themselves, so the stored lists keep the flags of the
// last mode built. For example, mode 2 offers a record with no volume path and hides one that has
// a path.
void BuildSourceList(PartInfoVector& list, int mode) {
  list.clear();
  std::lock_guard<std::mutex> lock(ListLock());
  for (PartInfo& p : PartList()) {
    switch (mode) {
      case 1:
      case 4:
        p.offered = p.volumePath.IsEmpty() ? 0 : 1;
        break;
      case 2:
        p.offered = p.volumePath.IsEmpty() ? 1 : 0;
        break;
      case 3:
        p.offered = p.isUsb ? 1 : 0;
        break;
      default:
        p.offered = 1;
        break;
    }
    list.push_back(p);
  }
  for (PartInfo& d : DiskList()) {
    // A whole disk is offered wherever a lost partition may be searched for on it, and an
    // unreadable one wherever disks of its kind are listed: its volumes are unknown.
    const bool unreadable = GetDeviceAccessError(d.devicePath) != 0;
    // In mode 1 an unreadable disk is offered. In mode 3 an unreadable disk that is not on USB is
    // not offered.
    d.offered = (mode == 0 || mode == 2 || (mode == 3 && d.isUsb) || (unreadable && mode != 3)) ? 1 : 0;
    list.push_back(d);
  }
}

// With a drive letter, only the first record bearing it is taken. Otherwise the start is tested as
// an offset from start. For example, with start 2048 and length 1000, a volume at 3047 is taken
// and one at 3048 is not.
BOOL ListDiskPartitions(const PartInfo& source, PartInfoVector& list) {
  list.clear();
  const WCHAR letter = source.driveLetter;
  const UINT64 start = source.diskStartSector, length = source.sectorCount;
  std::lock_guard<std::mutex> lock(ListLock());
  for (const PartInfo& p : PartList()) {
    if (letter != 0) {
      if (p.driveLetter == letter) {
        list.push_back(p);
        break;
      }
      continue;
    }
    if (p.diskNumber == source.diskNumber && p.hasDriveLetter && p.diskStartSector >= start &&
        p.diskStartSector - start < length)
      list.push_back(p);
  }
  return list.empty() ? FALSE : TRUE;
}

// "ntfs3" is the other name libblkid may report for NTFS. A vfat version other than FAT32 or FAT12
// falls to "FAT".
CString VolumeFsName(const FsProbe& probe) {
  if (probe.type == "ntfs" || probe.type == "ntfs3") return u"NTFS";
  if (probe.type == "exfat") return u"exFAT";
  if (probe.type == "vfat") {
    if (probe.version == "FAT32") return u"FAT32";
    if (probe.version == "FAT12") return u"FAT12";  // not FAT16: the FAT16 parser must not take it
    return u"FAT";
  }
  return CString::FromUtf8(probe.type);
}

// Label "Data", place "/dev/sdb1" and fsName "NTFS" give "Data (/dev/sdb1 NTFS)". An empty label
// gives " (/dev/sdb1 NTFS)", with the leading space kept.
CString VolumeCaption(const PartInfo& volume, const CString& place) {
  CString text;
  if (volume.label.GetLength() >= 1 && volume.label.GetLength() <= 31) text += volume.label;
  text += u" (" + place;
  if (!volume.fsName.IsEmpty()) text += u" " + volume.fsName;
  return text + u")";
}

void SetEnumNotes(EnumNotes notes) {
  std::lock_guard<std::mutex> lock(g_notesLock);
  Notes() = std::move(notes);
}

CString GetVolumeMountPoint(const CString& volumePath) {
  std::lock_guard<std::mutex> lock(g_notesLock);
  auto it = Notes().mountPoints.find(volumePath.Str());
  return it == Notes().mountPoints.end() ? CString() : it->second;
}

// A path never noted reads as 0, the same as a device that opened.
int GetDeviceAccessError(const CString& devicePath) {
  std::lock_guard<std::mutex> lock(g_notesLock);
  auto it = Notes().accessErrors.find(devicePath.Str());
  return it == Notes().accessErrors.end() ? 0 : it->second;
}

// The notes lock is released before DeviceAccessReason is called.
CString GetDeviceAccessNote(const CString& devicePath) {
  const int err = GetDeviceAccessError(devicePath);
  return err == 0 ? CString() : DeviceAccessReason(err);
}
