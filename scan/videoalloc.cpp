#include "scan/videoalloc.h"

#include <algorithm>

#include "core/memory.h"
#include "parsefilesystem/fsdefs.h"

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

LiveClusterMap::~LiveClusterMap() { MemFree(m_part.fileTable.fsTableBuffer); }

bool LiveClusterMap::Load(const PartInfo& source, DeviceHandle& device) {
  if (m_known || (source.fsCode != FS_FAT16 && source.fsCode != FS_FAT32)) return false;
  // The copy shares nothing with the source: its table is loaded here and freed with the map.
  m_part = source;
  m_part.fileTable = FileTable();
  m_part.mftRuns = nullptr;
  const FatGeometry& g = m_geometry;
  if (!GetFatGeometry(m_part, m_geometry) || g.clusterCount == 0 || g.fatSectors == 0) return false;
  // The table is read here rather than by the parser, whose loads count as walked for the
  // parsing jobs; a table that reads from neither copy leaves nothing known.
  const UINT64 sectors = std::min<UINT64>(g.fatSectors, FAT_TABLE_LOAD_SECTORS);
  BYTE* table = static_cast<BYTE*>(MemAlloc(size_t(sectors) * kSector, kMemTagFatTable));
  if (!table) return false;
  m_part.fileTable.fsTableBuffer = table;
  m_part.fileTable.fsTableBytes = DWORD(sectors * kSector);
  m_known = ReadSectors(device, table, g.firstFat, DWORD(sectors)) ||
            (g.fatCount > 1 && ReadSectors(device, table, g.firstFat + g.fatSectors, DWORD(sectors)));
  return m_known;
}

bool LiveClusterMap::SectorOwned(UINT64 sector) const {
  if (!m_known || sector < m_geometry.dataStart) return false;
  const UINT64 cluster = (sector - m_geometry.dataStart) / m_geometry.spc + 2;
  return m_geometry.ValidCluster(cluster) && GetFatEntry(m_part, DWORD(cluster)) != 0;
}

UINT64 LiveClusterMap::FreeAdvance(UINT64 from, UINT64 bytes) const {
  const FatGeometry& g = m_geometry;
  const UINT64 clusterBytes = UINT64(g.spc) * kSector, dataStart = g.dataStart * kSector;
  if (!m_known || from < dataStart) return from + bytes;
  UINT64 pos = from;
  while (bytes > 0) {
    const UINT64 cluster = (pos - dataStart) / clusterBytes + 2;
    const UINT64 room = clusterBytes - (pos - dataStart) % clusterBytes;
    if (bytes < room || !g.ValidCluster(cluster)) return pos + bytes;
    bytes -= room;
    const DWORD next = NextFreeFatCluster(m_part, g, DWORD(cluster));
    if (!g.ValidCluster(next)) return pos + room + bytes;
    pos = g.ClusterSector(next) * kSector;
  }
  return pos;
}

UINT64 LiveClusterMap::FreeStretchEnd(UINT64 position) const {
  const FatGeometry& g = m_geometry;
  const UINT64 clusterBytes = UINT64(g.spc) * kSector, dataStart = g.dataStart * kSector;
  if (!m_known || position < dataStart) return ~UINT64(0);
  UINT64 c = (position - dataStart) / clusterBytes + 2;
  while (g.ValidCluster(c) && GetFatEntry(m_part, DWORD(c)) == 0) ++c;
  return g.ValidCluster(c) ? g.ClusterSector(c) * kSector : ~UINT64(0);
}

void LiveClusterMap::StepSamplesOverLiveClusters(const std::vector<UINT64>& M, std::vector<UINT64>& R,
                                                 const std::vector<bool>& found) const {
  const size_t n = std::min({M.size(), R.size(), found.size()});
  if (!m_known) return;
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
  if (!m_known || runs.empty() || SectorOwned(runs.front().firstSector)) return false;
  const FatGeometry& g = m_geometry;
  RunExtentList out;
  bool changed = false;
  for (const RunExtent& e : runs) {
    UINT64 s = e.firstSector, left = e.sectorCount;
    while (left > 0) {
      if (s < g.dataStart) {
        const UINT64 take = std::min(left, g.dataStart - s);
        AppendSectors(out, s, take);
        s += take;
        left -= take;
        continue;
      }
      UINT64 cluster = (s - g.dataStart) / g.spc + 2;
      const UINT64 within = (s - g.dataStart) % g.spc;
      if (!g.ValidCluster(cluster)) {
        AppendSectors(out, s, left);
        break;
      }
      if (GetFatEntry(m_part, DWORD(cluster)) != 0) {
        const DWORD next = NextFreeFatCluster(m_part, g, DWORD(cluster));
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
