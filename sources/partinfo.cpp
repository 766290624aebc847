/*
 * Life-cycle helpers of PartInfo and queries that read a single record: how it is captioned and
 * named for the user, where it is shown to start, which code a file-system name maps to, and the
 * volume serial read from its boot-sector copy.
 */
#include "sources/partinfo.h"

#include "core/pathutil.h"
#include "platform/byteorder.h"
#include "sources/filestore.h"
#include "sources/filetype.h"
#include "sources/sourcelists.h"

void PartInfo::Init() {
  caption.Empty();
  volumePath.Empty();
  label.Empty();
  fsName.Empty();
  diskName.Empty();
  devicePath.Empty();
  sourcePath.Empty();
  savedScanPath.Empty();
}

// The file table is shared by copies; FreeFiles alone releases it.
void PartInfo::Free() { Init(); }

void PartInfo::Reset() { *this = PartInfo(); }

// Category folders go under the root at their category ids; each type row with a non-zero typeId
// then gets a folder at its typeId, under its category's id, named by its primary extension.
void PartInfo::AddTypeFolders() {
  std::vector<FileCategory> categories;
  GetFileCategories(categories, false);
  for (const FileCategory& c : categories)
    AddFolder(ROOT_FOLDER_INDEX, c.id, KIND_FOLDER >> 3, FALSE, c.name);
  std::vector<FileTypeRow> rows;
  GetFileTypes(rows, false);
  for (const FileTypeRow& r : rows)
    if (r.typeId != 0) AddFolder(r.category, r.typeId, KIND_FOLDER >> 3, FALSE, r.primaryExt);
}

CString FormatVolumeCaption(const PartInfo& record) {
  // Linux has no drive letters: the mount point stands in for "X:", else the device name.
  CString place = SourcePlaceName(record);
  if (place.IsEmpty()) place = u"*";
  return VolumeCaption(record, place);
}

bool IsRebuiltVolume(const PartInfo& record) {
  return record.fsCode == FS_FAT32_REBUILT || record.fsCode == FS_EXFAT_REBUILT;
}

bool ShownStartSector(const PartInfo& record, UINT64& start) {
  const bool rebuilt = IsRebuiltVolume(record);
  if (rebuilt && !record.rebuiltStartKnown) return false;
  start = rebuilt ? record.rebuiltStartSector : record.firstSector;
  return true;
}

CString SourceDisplayName(const PartInfo& record) {
  if (!record.caption.IsEmpty()) return record.caption;
  const CString device = LastPathComponent(record.devicePath);
  // With no disk name, or one equal to the device path, the path itself is shown; otherwise
  // diskName "ATA Disk" with device "/dev/sdb" gives "ATA Disk (sdb)".
  if (record.diskName.IsEmpty() || record.diskName == record.devicePath) return record.devicePath;
  return device.IsEmpty() ? record.diskName : record.diskName + u" (" + device + u")";
}

bool IsUsbDevice(const PartInfo& record) { return record.isUsb && record.kind != PART_KIND_IMAGE; }

DWORD FsCodeFromName(const CString& fsName) {
  if (fsName == u"NTFS") return FS_NTFS;
  // "FAT" maps to the FAT16 code; any other spelling or case gives FS_NONE.
  if (fsName == u"FAT") return FS_FAT16;
  if (fsName == u"FAT32") return FS_FAT32;
  if (fsName == u"exFAT") return FS_EXFAT;
  return FS_NONE;
}

DWORD VolumeSerialFromBootSector(const PartInfo& record) {
  size_t offset;
  switch (record.fsCode) {
    // Each offset is where that file system's boot sector keeps its serial number; a rebuilt
    // volume reads its serial where the file system it rebuilds keeps it.
    case FS_NTFS:
      offset = 72;
      break;
    case FS_FAT16:
      offset = 39;
      break;
    case FS_FAT32:
    case FS_FAT32_REBUILT:
      offset = 67;
      break;
    case FS_EXFAT:
    case FS_EXFAT_REBUILT:
      offset = 100;
      break;
    default:
      return 0;
  }
  return Le32(record.bootSector + offset);
}

void DestroyPartInfoRange(PartInfo* first, PartInfo* last) {
  for (; first != last; ++first) first->Free();
}
