// FAT rebuild from scan findings, lost volumes: the data start and cluster size voted by the
// sub-directories found at their own "." cluster, the found table that fits their entries, and
// the rebuilt source itself.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "core/memory.h"
#include "core/trace.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fatrebuild.h"
#include "parsefilesystem/fatrelocate.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"

namespace {

constexpr DWORD MEM_TAG_REBUILT_FAT = 301;
constexpr DWORD VOTE_CLUSTER_SIZES[] = {1, 2, 4, 8, 16, 32, 64, 128};

enum class TableCheck { Unsure, Match, Mismatch };

// Checks a group's directories against one found table, counting consistent entries.
class FatTableChecker {
 public:
  FatTableChecker(DeviceHandle& device, const DirRunList& group, DWORD spc, const FatTableHit& table)
      : m_device(device),
        m_group(group),
        m_spc(spc),
        m_table(table),
        m_entries(DWORD(table.bytes.size() / 4)) {
    for (const DirRun& r : group) m_known.insert(r.first);
  }

  DWORD Count() const { return m_count; }

  TableCheck CountAt(UINT64 sector) {
    // A directory cluster named twice (a loop on a damaged disk) is checked once.
    if (!m_known.count(sector) || !m_seen.insert(sector).second) return TableCheck::Unsure;
    std::vector<BYTE> cluster(size_t(m_spc) * SECTOR_BYTES);
    if (!ReadSectors(m_device, cluster.data(), sector, m_spc)) return TableCheck::Unsure;
    return CheckCluster(cluster);
  }

 private:
  DWORD Entry(DWORD k) const { return Le32(m_table.bytes.data() + size_t(k) * 4) & FAT32_CLUSTER_MASK; }
  static bool IsEnd(DWORD e) { return e >= 0x0FFFFFF8; }

  // The live entries of the cluster in order, up to the first non-directory sector or end entry.
  template <class Fn>
  void ForEachEntry(const std::vector<BYTE>& c, Fn fn) const {
    for (size_t pos = 0; pos + FAT_ENTRY_BYTES <= c.size(); pos += FAT_ENTRY_BYTES) {
      if (pos % SECTOR_BYTES == 0 && !IsFatDirSector(c.data() + pos, SECTOR_BYTES)) return;
      const BYTE* e = c.data() + pos;
      if (e[0] == 0) return;
      const BYTE attr = e[11];
      if (e[0] == 0xE5 || attr == 0x0F || (attr & 0x08)) continue;
      if (pos < 2 * FAT_ENTRY_BYTES && e[0] == '.') continue;
      if (!fn(e)) return;
    }
  }

  TableCheck CheckCluster(const std::vector<BYTE>& c) {
    const UINT64 clusterBytes = UINT64(m_spc) * SECTOR_BYTES;
    TableCheck result = TableCheck::Unsure;
    ForEachEntry(c, [&](const BYTE* e) {
      const DWORD k = (DWORD(Le16(e + 20)) << 16) | Le16(e + 26);
      if (k < 2 || k >= m_entries) return true;
      const bool dir = (e[11] & 0x10) != 0;
      const DWORD size = Le32(e + 28);
      if (!dir && size == 0) return true;
      bool bad = Entry(k - 1) == k || Entry(k) == 0;
      if (!dir && !bad) bad = (size <= clusterBytes) != IsEnd(Entry(k));
      // One damaged entry (a size or cluster field) costs that entry, not the table; more
      // contradictions say the table is another volume's.
      if (bad && ++m_contradictions <= FAT_TABLE_CONTRADICTIONS_MAX) return true;
      if (bad) {
        result = TableCheck::Mismatch;
        return false;
      }
      if (++m_count >= FAT_TABLE_MATCH_ENTRIES) result = TableCheck::Match;
      return result != TableCheck::Match;
    });
    if (result != TableCheck::Unsure) return result;
    const UINT64 root = m_group.front().first;
    ForEachEntry(c, [&](const BYTE* e) {
      const DWORD k = (DWORD(Le16(e + 20)) << 16) | Le16(e + 26);
      if (!(e[11] & 0x10) || k < 2 || k >= m_entries) return true;
      result = CountAt(root + UINT64(k - 2) * m_spc);
      if (result == TableCheck::Unsure) return true;
      return false;
    });
    return result;
  }

  DeviceHandle& m_device;
  const DirRunList& m_group;
  DWORD m_spc;
  const FatTableHit& m_table;
  DWORD m_entries;
  DWORD m_count = 0;
  DWORD m_contradictions = 0;
  std::set<UINT64> m_known;  // first sectors of the group's runs
  std::set<UINT64> m_seen;
};

}  // namespace

std::vector<DataStartVote> TallyFatDataStarts(const DirRunList& runs) {
  std::map<std::pair<UINT64, DWORD>, UINT64> tally;  // (data start, cluster size) -> votes
  for (const DirRun& r : runs) {
    const DWORD c = r.info.dotCluster;
    if (r.info.sectorKind != 2 || c < 2 || c > 0x0FFFFFEF) continue;
    for (DWORD s : VOTE_CLUSTER_SIZES) {
      const UINT64 offset = UINT64(c - 2) * s;
      if (offset > r.first) continue;
      ++tally[{r.first - offset, s}];
    }
  }
  std::vector<DataStartVote> votes;
  for (const auto& [key, count] : tally) votes.push_back({count, key.first, key.second});
  std::sort(votes.begin(), votes.end(), [](const DataStartVote& a, const DataStartVote& b) {
    if (a.votes != b.votes) return a.votes > b.votes;
    if (a.dataStart != b.dataStart) return a.dataStart > b.dataStart;
    return a.spc > b.spc;
  });
  return votes;
}

std::vector<DataStartVote> GuessFatDataStarts(const DirRunList& runs) {
  std::vector<DataStartVote> votes = TallyFatDataStarts(runs);
  while (votes.size() >= 2 && votes.back().votes < FAT_VOTE_KEEP_MIN) votes.pop_back();
  if (votes.size() == 1 && votes.back().votes < FAT_VOTE_ALONE_MIN) votes.pop_back();
  return votes;
}

size_t MatchFatTable(DeviceHandle& device, const DirRunList& group, DWORD spc,
                     const std::vector<FatTableHit>& tables) {
  if (group.empty() || spc == 0) return tables.size();
  const UINT64 root = group.front().first;
  for (size_t i = 0; i < tables.size(); ++i) {
    const FatTableHit& t = tables[i];
    if (root <= t.first || root - t.first >= FAT_TABLE_REACH_SECTORS) continue;
    FatTableChecker check(device, group, spc, t);
    // A table that contradicts a directory belongs to another volume: its chains would read
    // other files' data.
    if (check.CountAt(root) != TableCheck::Match) continue;
    TraceText(FormatText(u"MatchFatTable MatchNum: %u  FatTableLba: %llu  FatTableSize: %u", check.Count(),
                         t.first, DWORD(t.bytes.size())));
    return i;
  }
  return tables.size();
}

bool BuildRebuiltFatPart(DeviceHandle& device, DirRunList& runs, const std::vector<FatTableHit>& tables,
                         size_t tableIndex, UINT64 dataStart, DWORD spc, PartInfo& out,
                         const ScanFindings* findings) {
  if (runs.empty() || spc == 0 || spc > 128) return false;
  PartInfo part;
  part.Reset();
  part.fsCode = FS_FAT32_REBUILT;
  part.firstSector = dataStart;
  part.devicePath = device.path;
  part.bootSector[13] = BYTE(spc);
  PutLe32(part.bootSector + 44, 2);
  const FatTableHit* table =
      tableIndex < tables.size() && !tables[tableIndex].bytes.empty() ? &tables[tableIndex] : nullptr;
  // The table's entries cover the volume; without one it may reach as far as FAT32 clusters
  // go. Either way it ends with its device: its files are bounded by this extent, and a damaged
  // size never reads on past it.
  UINT64 sectors = UINT64(spc) * (table ? table->bytes.size() / 4 : FAT_REBUILT_NO_TABLE_CLUSTERS);
  const UINT64 deviceSectors = GetDeviceLength(device) / SECTOR_BYTES;
  if (deviceSectors > dataStart) sectors = std::min(sectors, deviceSectors - dataStart);
  sectors = std::min<UINT64>(sectors, 0xFFFFFFFF);
  part.sectorCount = sectors;
  PutLe32(part.bootSector + 32, DWORD(sectors));
  if (table) {
    const DWORD bytes = DWORD(table->bytes.size());
    void* copy = MemAlloc(bytes, MEM_TAG_REBUILT_FAT);
    if (copy) {
      std::memcpy(copy, table->bytes.data(), bytes);
      part.fileTable.fsTableBuffer = copy;
      part.fileTable.fsTableBytes = bytes;
    }
  }
  part.AddStandardFolders();
  ClusterTypeMap map(findings);
  map.Build(part);
  ScanState quiet{0};
  std::vector<UINT64> read;
  WalkFatDir(&quiet, device, map, part, 0, ROOT_FOLDER_INDEX, FALSE, read);
  // The boot sector is gone: the root's volume-label entry names the volume.
  FillFatPartInfo(device, part);
  DirRunList unparsed;
  std::erase_if(runs, [&](const DirRun& r) {
    if (IsFatLbaParsed(FALSE, r.first)) return false;
    unparsed.push_back(r);
    return true;
  });
  // The lost folders take the map the root's walk built: a volume's map is built once.
  part.MergeLostDirs(AddLostFatDirs(device, part, std::move(unparsed), map));
  map.RelocateFatFiles(&quiet, device, part, ROOT_FOLDER_INDEX, part.NextIndex(), TRUE);
  NoteFatFirstClusters(part, device, findings);
  SetFatPartSummary(part);
  part.LinkFolders(TRUE);
  // The standard folders alone list nothing.
  if (part.NextIndex() <= ROOT_FOLDER_INDEX + 1) {
    part.FreeFiles();
    return false;
  }
  out = part;
  return true;
}
