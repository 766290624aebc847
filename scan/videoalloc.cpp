#include "scan/videoalloc.h"

#include <algorithm>

#include "core/memory.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/fsdefs.h"
#include "scan/endscan.h"

namespace {

constexpr UINT64 kSector = 512;
constexpr DWORD kMemTagFatTable = 300;  // the tag the FAT parser's tables carry

// Appends sectors [first, first + count), merging with the run before when they follow on.
void AppendSectors(RunExtentList& runs, UINT64 first, UINT64 count) {
  if (count == 0) return;
  if (!runs.empty() && runs.back().firstSector + runs.back().sectorCount == first) {
    runs.back().sectorCount += count;
    return;
  }
  RunExtent e;
  e.firstSector = first;
  e.sectorCount = count;
  runs.push_back(e);
}

}  // namespace

LiveClusterMap::Volume::~Volume() { MemFree(part.fileTable.fsTableBuffer); }

bool LiveClusterMap::Volume::Owned(UINT64 cluster) const {
  return geometry.ValidCluster(cluster) && FatClusterInUse(part, geometry, DWORD(cluster));
}

LiveClusterMap::~LiveClusterMap() = default;

bool LiveClusterMap::Load(const PartInfo& source, DeviceHandle& device) {
  return !Known() && Add(source, source.firstSector, device);
}

size_t LiveClusterMap::LoadVolumes(const std::vector<PartInfo>& volumes, const PartInfo& source,
                                   DeviceHandle& device) {
  size_t added = 0;
  for (const PartInfo& p : volumes)
    if (Add(p, StartInSource(p, source), device)) ++added;
  return added;
}

bool LiveClusterMap::Add(const PartInfo& volume, UINT64 start, DeviceHandle& device) {
  if (volume.fsCode != FS_FAT16 && volume.fsCode != FS_FAT32) return false;
  auto v = std::make_unique<Volume>();
  // The copy shares nothing with the volume: its table is loaded here and freed with the map.
  v->part = volume;
  v->part.fileTable = FileTable();
  v->part.mftRuns = nullptr;
  v->part.firstSector = start;
  const FatGeometry& g = v->geometry;
  if (!GetFatGeometry(v->part, v->geometry) || g.clusterCount == 0 || g.fatSectors == 0) return false;
  v->end = g.ClusterSector(g.clusterCount + 2);
  // A volume listed twice (its live and its deleted files), or another one over it, is left out:
  // the first one known keeps its clusters.
  for (const auto& known : m_volumes)
    if (start < known->end && known->part.firstSector < v->end) return false;
  // The table is read here rather than by the parser, whose loads count as walked for the
  // parsing jobs; a table that reads from neither copy leaves the volume out.
  const UINT64 sectors = std::min<UINT64>(g.fatSectors, FAT_TABLE_LOAD_SECTORS);
  BYTE* table = static_cast<BYTE*>(MemAlloc(size_t(sectors) * kSector, kMemTagFatTable));
  if (!table) return false;
  v->part.fileTable.fsTableBuffer = table;
  v->part.fileTable.fsTableBytes = DWORD(sectors * kSector);
  const bool read = ReadSectors(device, table, g.firstFat, DWORD(sectors)) ||
                    (g.fatCount > 1 && ReadSectors(device, table, g.firstFat + g.fatSectors, DWORD(sectors)));
  if (!read) return false;
  m_volumes.push_back(std::move(v));
  return true;
}

const LiveClusterMap::Volume* LiveClusterMap::DataVolumeAt(UINT64 sector) const {
  for (const auto& v : m_volumes)
    if (sector >= v->geometry.dataStart && sector < v->end) return v.get();
  return nullptr;
}

bool LiveClusterMap::SectorOwned(UINT64 sector) const {
  const Volume* v = DataVolumeAt(sector);
  return v && v->Owned((sector - v->geometry.dataStart) / v->geometry.spc + 2);
}

UINT64 LiveClusterMap::FreeAdvance(UINT64 from, UINT64 bytes) const {
  const Volume* v = DataVolumeAt(from / kSector);
  if (!v) return from + bytes;
  const FatGeometry& g = v->geometry;
  const UINT64 clusterBytes = UINT64(g.spc) * kSector, dataStart = g.dataStart * kSector;
  UINT64 pos = from;
  while (bytes > 0) {
    const UINT64 cluster = (pos - dataStart) / clusterBytes + 2;
    const UINT64 room = clusterBytes - (pos - dataStart) % clusterBytes;
    if (bytes < room || !g.ValidCluster(cluster)) return pos + bytes;
    bytes -= room;
    const DWORD next = NextFreeFatCluster(v->part, g, DWORD(cluster));
    if (!g.ValidCluster(next)) return pos + room + bytes;
    pos = g.ClusterSector(next) * kSector;
  }
  return pos;
}

UINT64 LiveClusterMap::FreeStretchEnd(UINT64 position) const {
  const Volume* v = DataVolumeAt(position / kSector);
  if (!v) return ~UINT64(0);
  const FatGeometry& g = v->geometry;
  UINT64 c = (position / kSector - g.dataStart) / g.spc + 2;
  while (g.ValidCluster(c) && !v->Owned(c)) ++c;
  return g.ValidCluster(c) ? g.ClusterSector(c) * kSector : ~UINT64(0);
}

void LiveClusterMap::StepSamplesOverLiveClusters(const std::vector<UINT64>& M, std::vector<UINT64>& R,
                                                 const std::vector<bool>& found) const {
  const size_t n = std::min({M.size(), R.size(), found.size()});
  if (!Known()) return;
  bool seen = false;
  for (size_t i = 0; i < n; ++i) {
    if (found[i]) {
      seen = true;
    } else if (seen && M[i] >= M[i - 1]) {
      R[i] = FreeAdvance(R[i - 1], M[i] - M[i - 1]);
    }
  }
}

bool LiveClusterMap::StepOverLiveClusters(RunExtentList& runs) const {
  if (!Known() || runs.empty() || SectorOwned(runs.front().firstSector)) return false;
  RunExtentList out;
  bool changed = false;
  for (const RunExtent& e : runs) {
    UINT64 s = e.firstSector, left = e.sectorCount;
    while (left > 0) {
      const Volume* v = DataVolumeAt(s);
      if (!v) {
        // Up to the next known data area, or all of it when none follows.
        UINT64 take = left;
        for (const auto& o : m_volumes)
          if (o->geometry.dataStart > s) take = std::min(take, o->geometry.dataStart - s);
        AppendSectors(out, s, take);
        s += take;
        left -= take;
        continue;
      }
      const FatGeometry& g = v->geometry;
      UINT64 cluster = (s - g.dataStart) / g.spc + 2;
      const UINT64 within = (s - g.dataStart) % g.spc;
      if (v->Owned(cluster)) {
        const DWORD next = NextFreeFatCluster(v->part, g, DWORD(cluster));
        // No free cluster left: the rest stays where the matching put it.
        if (!g.ValidCluster(next)) {
          AppendSectors(out, s, left);
          break;
        }
        cluster = next;
        s = g.ClusterSector(cluster) + within;
        changed = true;
      }
      const UINT64 take = std::min(left, g.spc - within);
      AppendSectors(out, s, take);
      s += take;
      left -= take;
    }
  }
  if (changed) runs.swap(out);
  return changed;
}

bool RunsDevicePosition(const RunExtentList& runs, UINT64 x, UINT64* device) {
  for (const RunExtent& e : runs) {
    const UINT64 bytes = e.sectorCount * kSector;
    if (x < bytes) {
      *device = e.firstSector * kSector + x;
      return true;
    }
    x -= bytes;
  }
  return false;
}
