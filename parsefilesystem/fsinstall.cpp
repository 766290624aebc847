/*
 * Registers the file-system code with the storage enumeration as hooks: lost-partition searches on
 * MBR and GPT disks, volume file-system detection, and filling a volume's label and free space.
 * InstallFileSystemHooks sets all four hooks in one call.
 */
#include "parsefilesystem/fsinstall.h"

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parttable.h"
#include "sources/enumerate.h"

namespace {

// The count covers only the entries this search appended, since out may already hold some.
DWORD FindMbrLost(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                  PartInfoVector& out) {
  const size_t before = out.size();
  FindMbrLostParts(disk, device, freeRanges, out);
  return DWORD(out.size() - before);
}

DWORD FindGptLost(const PartInfo& disk, DeviceHandle& device, PartInfoVector& freeRanges,
                  PartInfoVector& out) {
  const size_t before = out.size();
  FindGptLostParts(disk, device, freeRanges, out);
  return DWORD(out.size() - before);
}

// The label, then the free space as the volume's own allocation table counts it (exFAT's stays
// as it was).
BOOL FillVolumeInfo(DeviceHandle& device, PartInfo& part) {
  // The label's result is what is returned; the free-space counts' results are not checked. FAT16
  // and FAT32 share one path, and any other file system fails.
  switch (part.fsCode) {
    case FS_NTFS: {
      const BOOL labelled = FillNtfsPartInfo(device, part);
      GetNtfsFreeSectors(device, part);
      return labelled;
    }
    case FS_FAT16:
    case FS_FAT32: {
      const BOOL labelled = FillFatPartInfo(device, part);
      GetFatFreeSectors(part);
      return labelled;
    }
    case FS_EXFAT:
      return FillExfatPartInfo(device, part);
    default:
      return FALSE;
  }
}

}  // namespace

void InstallFileSystemHooks() {
  EnumerationHooks hooks;
  hooks.findMbrLostParts = &FindMbrLost;
  hooks.findGptLostParts = &FindGptLost;
  hooks.detectVolumeFs = &DetectVolumeFs;
  hooks.fillVolumeInfo = &FillVolumeInfo;
  SetEnumerationHooks(hooks);
}
