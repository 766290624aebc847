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

namespace {

// Whether a cluster of [first, last] is allocated (or free, with allocated false); clusters past
// the map count as free. Whole bytes of the other kind are passed at once.
bool HasClusterOfKind(const std::vector<BYTE>& map, UINT64 first, UINT64 last, bool allocated) {
  const UINT64 mapped = UINT64(map.size()) * 8;
  const BYTE otherKind = allocated ? 0x00 : 0xFF;
  for (UINT64 c = first; c <= last; ++c) {
    if (c >= mapped) return !allocated;
    if ((c & 7) == 0 && c + 7 <= last && map[c >> 3] == otherKind) {
      c += 7;
      continue;
    }
    if (ClusterAllocated(map, c) == allocated) return true;
  }
  return false;
}

}  // namespace

bool HasFreeClusters(const std::vector<BYTE>& map, UINT64 first, UINT64 last) {
  return HasClusterOfKind(map, first, last, false);
}

bool HasAllocatedClusters(const std::vector<BYTE>& map, UINT64 first, UINT64 last) {
  return HasClusterOfKind(map, first, last, true);
}

namespace {

bool DataOnAllocatedClusters(PartInfo& part, FileInfo& file, const std::vector<BYTE>& map, DWORD spc) {
  RunExtentList runs;
  if (!GetNtfsFileExtents(part, file, runs)) return false;
  // Only the data's own clusters: an allocated tail past the size was never written.
  ClipRunExtents(runs, (file.size + SECTOR_BYTES - 1) / SECTOR_BYTES);
  for (const RunExtent& e : runs) {
    if (e.sectorCount == 0 || e.firstSector < part.firstSector) continue;
    const UINT64 from = e.firstSector - part.firstSector;
    if (HasAllocatedClusters(map, from / spc, (from + e.sectorCount - 1) / spc)) return true;
  }
  return false;
}

}  // namespace

void DropFilesOnAllocatedClusters(PartInfo& part, const std::vector<BYTE>& map, DWORD mapSpc) {
  if (map.empty() || mapSpc == 0) return;
  for (DWORD i = 0; i < part.NextIndex(); ++i) {
    FileInfo* f = part.GetFile(i, TRUE);
    if (!f || !f->name || !f->IsFile() || (f->flags & FILE_RESIDENT) || f->size == 0) continue;
    if (!DataOnAllocatedClusters(part, *f, map, mapSpc)) continue;
    FreeFileInfo(f);
    *f = FileInfo();
  }
}
