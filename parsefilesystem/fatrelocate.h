// Deleted FAT32 records whose first cluster lost its upper 16 bits: candidate clusters in every
// 64 K bank, chosen by content type, the deep scan's sector fill map, found directory sectors
// and neighbouring records. What the deep scan knows comes in as its ScanFindings (null outside
// a scan).
#pragma once

#include <utility>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/scanfindings.h"
#include "sources/device.h"
#include "sources/partinfo.h"
#include "sources/typecatalogue.h"

constexpr DWORD FAT_BANK_CLUSTERS = 65536;
constexpr DWORD CLUSTER_TYPE_MAP_LIMIT = 0x4000000;  // entries of a ClusterTypeMap
constexpr DWORD NEIGHBOUR_HINT_STEPS = 500;          // records looked at either side
constexpr DWORD FAT_TYPE_JAR = FT_JAR;
constexpr DWORD FAT_TYPE_ZIP = FT_ZIP;

// One byte per cluster: the type id of what starts there, 0 while nobody has looked. Lives for
// one parse, and reads the scan's findings (null outside a scan).
class ClusterTypeMap {
 public:
  explicit ClusterTypeMap(const ScanFindings* findings = nullptr) : m_findings(findings) {}

  // Sized from the volume and filled from the deep scan's findings; false when the volume has
  // no usable geometry.
  BOOL Build(const PartInfo& part);
  DWORD Length() const { return DWORD(m_types.size()); }
  BYTE Get(DWORD cluster) const { return cluster < m_types.size() ? m_types[cluster] : 0; }
  void Set(DWORD cluster, BYTE type) {
    if (cluster < m_types.size()) m_types[cluster] = type;
  }

  // Relocates the records of [first, end): deleted folders, and deleted files too with
  // withFiles (which also publishes progress). False for FAT16, an empty range or a stop.
  BOOL RelocateFatFiles(ScanState* state, DeviceHandle& device, PartInfo& part, DWORD first, DWORD end,
                        BOOL withFiles);
  BOOL RebuildFirstCluster(DeviceHandle& device, PartInfo& part, FileInfo& record);

  // Probe reads made so far (one per cluster typed on demand).
  DWORD ProbeCount() const { return m_probes; }

 private:
  const ScanFindings* m_findings;
  std::vector<BYTE> m_types;
  DWORD m_probes = 0;
};

BOOL NeedsRelocation(const FileInfo* record, BOOL withFiles);
DWORD ProbeClusterType(DeviceHandle& device, UINT64 sector, const ScanFindings* findings);
BOOL ChooseFolderCluster(PartInfo& part, const std::vector<DWORD>& candidates, FileInfo& record,
                         const ScanFindings* findings);
BOOL ChooseFileCluster(PartInfo& part, const std::vector<DWORD>& candidates, FileInfo& record,
                       const ScanFindings* findings);
BOOL NeighbourFirstCluster(PartInfo& part, FileInfo& record, DWORD index, const ScanFindings* findings);

// (distance, cluster), ascending distance, one pair per cluster.
using NeighbourHints = std::vector<std::pair<DWORD, DWORD>>;
BOOL GetNeighbourHints(PartInfo& part, DWORD index, NeighbourHints& hints);
void AddNeighbourHint(const PartInfo& part, NeighbourHints& hints, DWORD distance, DWORD cluster);
// Whether a cluster's type matches a record's type through a type family (office compound
// documents, office zip documents, camera raw pictures).
bool InFatTypeFamily(DWORD foundType, DWORD recordType);
