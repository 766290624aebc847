#include "parsefilesystem/fsinstall.h"

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/parttable.h"
#include "sources/enumerate.h"

namespace {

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

BOOL FillVolumeInfo(DeviceHandle& device, PartInfo& part) {
  switch (part.fsCode) {
    case FS_NTFS:
      return FillNtfsPartInfo(device, part);
    case FS_FAT16:
    case FS_FAT32:
      return FillFatPartInfo(device, part);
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
