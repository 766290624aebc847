#include "parsefilesystem/ntfsbitmap.h"

#include <algorithm>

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

namespace {
// Adds count sectors at sector to the spans, joining the last span when at most gap sectors lie
// between them.
void AddSpanOverGap(std::vector<SectorSpan>& spans, UINT64 sector, UINT64 count, UINT64 gap) {
  if (!spans.empty() && sector - (spans.back().first + spans.back().count) <= gap)
    spans.back().count = sector + count - spans.back().first;
  else
    spans.push_back({sector, count});
}

std::vector<SectorSpan> JoinOverGaps(const std::vector<SectorSpan>& spans, UINT64 gap) {
  std::vector<SectorSpan> joined;
  for (const SectorSpan& s : spans) AddSpanOverGap(joined, s.first, s.count, gap);
  return joined;
}

}  // namespace

bool NtfsAllocatedSpans(ScanState* state, const PartInfo& live, UINT64 start, UINT64 from, UINT64 end,
                        std::vector<SectorSpan>& spans) {
  spans.clear();
  std::vector<BYTE> map;
  const UINT64 spc = PartClusterSectors(live);
  if (spc == 0 || !LoadNtfsBitmap(state, live, map)) return false;
  // The bits past the volume's last cluster tell nothing of it.
  const UINT64 scale = BootSectorScale(live.bootSector), total = Le64(live.bootSector + 40) * scale;
  const UINT64 first = from > start ? (from - start) / spc : 0;
  const UINT64 last = std::min(
      {UINT64(map.size()) * 8, (total + scale) / spc, end > start ? (end - start + spc - 1) / spc : 0});
  UINT64 gap = 0;  // free sectors between runs that are taken with them
  for (UINT64 c = first; c < last; ++c) {
    // Whole bytes of one kind at once.
    if ((c & 7) == 0 && c + 8 <= last && (map[c >> 3] == 0 || map[c >> 3] == 0xFF)) {
      if (map[c >> 3]) AddSpanOverGap(spans, start + c * spc, 8 * spc, gap);
      c += 7;
    } else if (ClusterAllocated(map, c)) {
      AddSpanOverGap(spans, start + c * spc, spc, gap);
    }
    if (spans.size() > NTFS_ALLOCATED_SPANS_MAX) {
      gap = gap ? gap * 2 : spc;
      spans = JoinOverGaps(spans, gap);
    }
  }
  // The backup boot sector: the volume's last sector, which no cluster holds.
  spans.push_back({start + total, scale});
  spans = MergeSectorSpans(std::move(spans), from, end);
  return true;
}
