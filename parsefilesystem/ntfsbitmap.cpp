#include "parsefilesystem/ntfsbitmap.h"

#include "parsefilesystem/parsentfs.h"

bool LoadNtfsBitmap(ScanState* state, const PartInfo& source, std::vector<BYTE>& map) {
  map.clear();
  const DWORD spc = PartClusterSectors(source);
  if (spc == 0) return false;
  PartInfo part = source;
  DeviceHandle device;
  if (!OpenDevice(part, device)) return false;
  RunExtentList mft;
  const size_t recordBytes = NtfsRecordBytes(source.bootSector);
  BYTE record[MFT_RECORD_MAX_BYTES];
  UINT64 sector = 0;
  FileInfo file;
  const bool parsed = ReadMftRuns(device, part, mft) && MftRecordLba(mft, 6, sector, recordBytes) &&
                      ReadMftRecord(device, record, sector, recordBytes) &&
                      ParseFileRecord(part, record, recordBytes, file) && file.index == 6;
  CloseDevice(device);
  // A corrupt record may claim any size: never more than one bit per cluster of the volume.
  const UINT64 clusters = (Le64(source.bootSector + 40) + 1) * BootSectorScale(source.bootSector) / spc;
  const bool read = parsed && ReadNtfsFileData(state, part, file, (clusters + 7) / 8, map);
  FreeFileInfo(&file);
  if (!read || map.empty()) {
    map.clear();
    return false;
  }
  return true;
}

bool HasFreeClusters(const std::vector<BYTE>& map, UINT64 first, UINT64 last) {
  const UINT64 mapped = UINT64(map.size()) * 8;
  for (UINT64 c = first; c <= last; ++c) {
    if (c >= mapped) return true;
    // Whole bytes of allocated clusters are passed at once.
    if ((c & 7) == 0 && c + 7 <= last && map[c >> 3] == 0xFF) {
      c += 7;
      continue;
    }
    if (!ClusterAllocated(map, c)) return true;
  }
  return false;
}
