// FAT rebuild from scan findings: the directory runs, their lost folders in known partitions and
// the order of the whole rebuild.
#include "parsefilesystem/fatrebuild.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "core/trace.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fat16layout.h"
#include "parsefilesystem/fat32layout.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/fatrelocate.h"
#include "parsefilesystem/parsefat.h"
#include "sources/filetype.h"

namespace {

constexpr DWORD FAT_DIR_ENTRIES_PER_SECTOR = 16;

void TraceBadPayload(DWORD line) {
  TracePointerError(u"Pointer error ********************************",
                    u"parsefilesystem\\parsefat\\parsefatdirentry", line);
}

bool SectorIsParsed(UINT64 sector) { return IsFatLbaParsed(FALSE, sector) || IsFatDirSectorRead(sector); }

bool RunIsParsed(const DirRun& r) { return SectorIsParsed(r.first); }

// Takes out of the runs the sectors a walk read: what is left of a run is another directory's
// clusters (a deleted folder's walk reads only its first cluster), each stretch a run of its own.
void RemoveParsedRuns(DirRunList& runs) {
  DirRunList kept;
  for (const DirRun& r : runs) {
    UINT64 k = 0;
    while (k < r.length) {
      while (k < r.length && SectorIsParsed(r.first + k)) ++k;
      const UINT64 from = k;
      while (k < r.length && !SectorIsParsed(r.first + k)) ++k;
      if (k == from) continue;
      DirRun piece = r;
      piece.first = r.first + from;
      piece.length = k - from;
      if (from != 0) {
        // Past the run's first sector: no "." and ".." entries of its own.
        piece.info.sectorKind = 3;
        piece.info.dotCluster = piece.info.dotDotCluster = 0;
      }
      kept.push_back(piece);
    }
  }
  runs = std::move(kept);
}

void RemoveFoundRuns(DirRunList& runs, const DirRunList& taken) {
  std::set<UINT64> firsts;
  for (const DirRun& t : taken) firsts.insert(t.first);
  std::erase_if(runs, [&](const DirRun& r) { return firsts.count(r.first) != 0; });
}

void ExtendDirRun(DirRun& run, const FatDirFinding& s) {
  if (s.entries == 0) return;
  ++run.length;
  if (s.created != 0 && (run.info.created == 0 || s.created < run.info.created)) run.info.created = s.created;
  run.info.highestCluster = std::max(run.info.highestCluster, s.highestCluster);
  run.info.dirEntries = BYTE(std::min<DWORD>(255, DWORD(run.info.dirEntries) + s.dirEntries));
}

// The normal-files half of a deleted-file split is listed by its deleted-files half too.
bool IsFirstHalfOfSplit(const PartInfoVector& parts, size_t i, bool byVolumePath) {
  if (parts[i].fileTable.deletedSplit != 1 || i + 1 >= parts.size()) return false;
  const PartInfo& next = parts[i + 1];
  if (next.fileTable.deletedSplit != 2) return false;
  return byVolumePath ? next.volumePath == parts[i].volumePath : next.firstSector == parts[i].firstSector;
}

// One lost folder for a run, and the walk below it.
void AddOneLostDir(DeviceHandle& device, ClusterTypeMap& map, PartInfo& part, const FatGeometry& g,
                   const DirRun& r, std::vector<UINT64>& read, std::vector<std::pair<UINT64, DWORD>>& rows) {
  if (r.first < g.dataStart) return;
  const UINT64 cluster = (r.first - g.dataStart) / g.spc + 2;
  if (!g.ValidCluster(cluster)) return;
  const DWORD folder = part.AddLostDir(ROOT_FOLDER_INDEX, DWORD(cluster), r.first);
  if (!folder) return;
  rows.emplace_back(r.first, folder);
  ScanState quiet{0};  // these walks run to their end: the user's stop ends the scan, not them
  WalkFatDir(&quiet, device, map, part, DWORD(cluster), folder, TRUE, read);
}

// Calls fn(first sector of the cluster) for each cluster the run touches that no walk read.
template <class Fn>
void ForEachUnreadRunCluster(const FatGeometry& g, const DirRun& r, Fn fn) {
  if (r.first < g.dataStart) return;
  const UINT64 last = r.first + std::max<UINT64>(r.length, 1) - 1;
  for (UINT64 c = (r.first - g.dataStart) / g.spc + 2; c <= (last - g.dataStart) / g.spc + 2; ++c)
    if (const UINT64 sector = g.ClusterSector(c); !SectorIsParsed(sector)) fn(sector);
}

// Notes the long-name pieces that close each cluster of the runs before any is listed: a cluster
// listed before the one its first name began in still finds that name's pieces.
void NoteRunNameTails(DeviceHandle& device, const FatGeometry& g, const DirRunList& runs) {
  // Twenty pieces at most: the last two sectors hold them.
  const DWORD tailSectors = std::min<DWORD>(g.spc, 2);
  std::vector<BYTE> tail(size_t(tailSectors) * SECTOR_BYTES);
  for (const DirRun& r : runs)
    ForEachUnreadRunCluster(g, r, [&](UINT64 sector) {
      if (ReadSectors(device, tail.data(), sector + g.spc - tailSectors, tailSectors))
        NoteFatNameTail(sector, sector + g.spc, tail.data(), tail.size());
    });
}

}  // namespace

DirRunList CollectFatDirRuns(const std::vector<FatFoundRecord>& found) {
  DirRunList runs;
  bool previousFull = true;
  for (size_t i = 0; i < found.size(); ++i) {
    const FatFoundRecord& rec = found[i];
    if (rec.kind != KEY_FAT_DIR) continue;
    if (!rec.hasDir) {
      TraceBadPayload(341);
      continue;
    }
    const FatDirFinding& s = rec.dir;
    if (s.sectorKind == 1 || s.sectorKind == 2) {
      if (s.entries != 0) runs.push_back({rec.start, 1, s});
    } else if (!runs.empty() && previousFull && runs.back().first + runs.back().length == rec.start) {
      ExtendDirRun(runs.back(), s);
    } else if (s.entries != 0) {
      // Any other sector of 8.3 entries is a directory's cluster of its own: a deleted folder's
      // last cluster holds a few entries and then unused slots.
      runs.push_back({rec.start, 1, s});
    }
    const DWORD reserved = s.sectorKind == 1 ? 1 : s.sectorKind == 2 ? 2 : 0;
    previousFull = DWORD(s.entries) + s.longNameEntries + reserved == FAT_DIR_ENTRIES_PER_SECTOR;
  }
  RemoveParsedRuns(runs);
  return runs;
}

DirRunList SelectDirRunsInPart(const DirRunList& runs, const PartInfo& part, bool mounted) {
  DirRunList out;
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return out;
  const UINT64 end = part.firstSector + part.sectorCount;
  for (const DirRun& r : runs) {
    const FatDirFinding& s = r.info;
    if (s.sectorKind == 1) continue;
    if (r.first < g.dataStart || r.first >= end || (r.first - g.dataStart) % g.spc != 0) continue;
    if (s.highestCluster > g.clusterCount + 1) continue;
    if (s.created < part.earliestTime) continue;
    if (!mounted && s.created > part.latestTime) continue;
    if (s.sectorKind == 2 &&
        (s.dotCluster < 2 || r.first - g.dataStart != UINT64(g.spc) * (s.dotCluster - 2)))
      continue;
    out.push_back(r);
  }
  return out;
}

std::vector<std::pair<UINT64, DWORD>> AddLostFatDirs(DeviceHandle& device, PartInfo& part, DirRunList runs,
                                                     ClusterTypeMap& map) {
  std::vector<std::pair<UINT64, DWORD>> rows;
  FatGeometry g;
  if (runs.empty() || !GetFatGeometry(part, g)) return rows;
  // A run whose ".." names another run of the hand-over is reached by that run's walk.
  std::map<DWORD, size_t> dotCount;
  for (const DirRun& r : runs) ++dotCount[r.info.dotCluster];
  std::vector<bool> hasParent(runs.size(), false);
  for (size_t a = 0; a < runs.size(); ++a) {
    const DWORD up = runs[a].info.dotDotCluster;
    auto it = dotCount.find(up);
    // A run naming itself as its parent is no parent of its own.
    const size_t self = runs[a].info.dotCluster == up ? 1 : 0;
    hasParent[a] = up != 0 && it != dotCount.end() && it->second > self;
  }

  const DWORD firstNew = part.NextIndex();
  std::vector<UINT64> read;
  NoteRunNameTails(device, g, runs);
  for (size_t i = 0; i < runs.size(); ++i)
    if (!hasParent[i] && !RunIsParsed(runs[i])) AddOneLostDir(device, map, part, g, runs[i], read, rows);
  // Every cluster of a run that no walk reached still gets a folder of its own: a child whose
  // parent's entry is gone, or a deleted folder's later cluster (its chain is cleared, so the
  // walk of its first cluster stops there), would otherwise be lost.
  for (const DirRun& r : runs)
    ForEachUnreadRunCluster(g, r, [&](UINT64 sector) {
      // A run that starts inside a cluster: its cluster must begin as a directory too, or the
      // walk reads nothing and leaves an empty folder.
      BYTE head[SECTOR_BYTES];
      if (sector < r.first &&
          !(ReadSectors(device, head, sector, 1) && (IsFatDirSector(head) || IsFatSubDirStart(head))))
        return;
      DirRun piece = r;
      piece.first = sector;
      AddOneLostDir(device, map, part, g, piece, read, rows);
    });
  ScanState quiet{0};
  map.RelocateFatFiles(&quiet, device, part, firstNew, part.NextIndex(), TRUE);
  return rows;
}

namespace {

// The lost folders of runs handed to a listed part, placed with a map of its own.
void GiveRunsToPart(DeviceHandle& device, PartInfo& part, DirRunList runs, const ScanFindings* findings) {
  ClusterTypeMap map(findings);
  map.Build(part);
  part.MergeLostDirs(AddLostFatDirs(device, part, std::move(runs), map));
  NoteFatFirstClusters(part, device, findings);
}

void AddFoundDirsToFatParts(DeviceHandle& device, DirRunList& runs, PartInfoVector& parts,
                            const ScanFindings* findings) {
  for (size_t i = 0; i < parts.size() && !runs.empty(); ++i) {
    PartInfo& p = parts[i];
    if ((p.fsCode != FS_FAT32 && p.fsCode != FS_FAT16) || IsFirstHalfOfSplit(parts, i, true)) continue;
    DirRunList selected = SelectDirRunsInPart(runs, p, !p.volumePath.IsEmpty());
    if (selected.empty()) continue;
    RemoveFoundRuns(runs, selected);
    GiveRunsToPart(device, p, std::move(selected), findings);
  }
}

void AddRemainingDirsToFatParts(DeviceHandle& device, PartInfoVector& parts, DirRunList& runs,
                                const ScanFindings* findings) {
  for (size_t i = 0; i < parts.size() && !runs.empty(); ++i) {
    PartInfo& p = parts[i];
    if ((p.fsCode != FS_FAT32 && p.fsCode != FS_FAT16 && p.fsCode != FS_FAT32_REBUILT) ||
        IsFirstHalfOfSplit(parts, i, false))
      continue;
    DirRunList inside;
    for (const DirRun& r : runs)
      if (r.first >= p.firstSector && r.first < p.summaryEndSector) inside.push_back(r);
    if (inside.empty()) continue;
    RemoveFoundRuns(runs, inside);
    GiveRunsToPart(device, p, std::move(inside), findings);
  }
}

std::vector<FatTableHit> LoadFoundFatTables(DeviceHandle& device, const std::vector<FatFoundRecord>& found) {
  std::vector<FatTableHit> tables;
  for (const FatFoundRecord& r : found) {
    if (r.kind != KEY_FAT32_FAT_TABLE || r.state != FAT_TABLE_VALID) continue;
    if (r.size == 0 || r.size > FAT_TABLE_HIT_MAX_BYTES || IsFatLbaParsed(FALSE, r.start)) continue;
    FatTableHit t;
    t.first = r.start;
    t.sectors = DWORD(r.size / SECTOR_BYTES);
    if (t.sectors == 0) continue;
    t.bytes.resize(size_t(t.sectors) * SECTOR_BYTES);
    if (ReadSectors(device, t.bytes.data(), t.first, t.sectors)) tables.push_back(std::move(t));
  }
  return tables;
}

// The kind-2 runs at their own "." cluster on the vote's grid.
DirRunList CollectDirRunsOnGrid(const DirRunList& runs, const DataStartVote& v) {
  DirRunList out;
  for (const DirRun& r : runs) {
    const DWORD dot = r.info.dotCluster;
    if (r.info.sectorKind != 2 || dot < 2 || r.first < v.dataStart) continue;
    if (r.first - v.dataStart == UINT64(dot - 2) * v.spc) out.push_back(r);
  }
  return out;
}

void AppendRebuilt(DeviceHandle& device, DirRunList& group, const std::vector<FatTableHit>& tables,
                   size_t index, const DataStartVote& v, PartInfoVector& parts,
                   const ScanFindings* findings) {
  PartInfo part;
  if (BuildRebuiltFatPart(device, group, tables, index, v.dataStart, v.spc, part, findings))
    parts.push_back(part);
}

void MatchTablesToRoots(DeviceHandle& device, DirRunList& runs, const std::vector<DataStartVote>& votes,
                        const std::vector<FatTableHit>& tables, PartInfoVector& parts,
                        const ScanFindings* findings) {
  std::multimap<UINT64, const DataStartVote*> byStart;  // in vote order for each data start
  for (const DataStartVote& v : votes) byStart.emplace(v.dataStart, &v);
  const DirRunList roots = runs;
  for (const DirRun& root : roots) {
    if (root.info.sectorKind == 2 || RunIsParsed(root)) continue;
    const auto [from, to] = byStart.equal_range(root.first);
    for (auto it = from; it != to; ++it) {
      const DataStartVote& v = *it->second;
      DirRunList group{root};
      for (const DirRun& r : CollectDirRunsOnGrid(runs, v))
        if (!RunIsParsed(r)) group.push_back(r);
      if (group.size() < FAT_GRID_MIN_RUNS) continue;
      const size_t index = MatchFatTable(device, group, v.spc, tables);
      AppendRebuilt(device, group, tables, index, v, parts, findings);
      RemoveParsedRuns(runs);
    }
  }
}

// The first vote on whose grid enough unwalked sub-directories sit; they are taken out of pool.
bool NextGridGroup(DirRunList& pool, const std::vector<DataStartVote>& votes, DataStartVote& vote,
                   DirRunList& group) {
  for (const DataStartVote& v : votes) {
    group = CollectDirRunsOnGrid(pool, v);
    if (group.size() < FAT_GRID_MIN_RUNS) continue;
    RemoveFoundRuns(pool, group);
    vote = v;
    return true;
  }
  return false;
}

void BuildPartsFromGrids(DeviceHandle& device, DirRunList& runs, const std::vector<DataStartVote>& votes,
                         PartInfoVector& parts, const ScanFindings* findings) {
  DirRunList pool;
  for (const DirRun& r : runs)
    if (r.info.sectorKind == 2 && !RunIsParsed(r)) pool.push_back(r);
  DataStartVote v;
  DirRunList group;
  while (NextGridGroup(pool, votes, v, group)) {
    AppendRebuilt(device, group, {}, 0, v, parts, findings);
    RemoveParsedRuns(runs);
    RemoveParsedRuns(pool);
  }
}

// Whether a listed FAT volume of the device holds the sector.
bool InsideListedFat(const DeviceHandle& device, const PartInfoVector& parts, UINT64 sector) {
  return std::any_of(parts.begin(), parts.end(), [&](const PartInfo& p) {
    const bool fat = p.fsCode == FS_FAT16 || p.fsCode == FS_FAT32 || p.fsCode == FS_FAT32_REBUILT;
    return fat && p.devicePath == device.path && sector >= p.firstSector &&
           sector < std::max(p.firstSector + p.sectorCount, p.summaryEndSector);
  });
}

// FAT16 volumes whose boot sector is gone or no longer one: the sub-folders found at their own
// "." cluster vote for where cluster 2 starts, and the two copies of the table and the root
// folder in front of it place the volume, which is then read as any other. Returns the first
// tables of the volumes seen there whose root did not confirm them.
std::vector<UINT64> RebuildFat16Volumes(DeviceHandle& device, DirRunList& runs, PartInfoVector& parts,
                                        const ScanFindings* findings) {
  std::vector<UINT64> starts, unconfirmed;
  for (const PartInfo& p : parts)
    if (p.devicePath == device.path) starts.push_back(p.firstSector);
  std::set<UINT64> tried;
  for (const DataStartVote& v : TallyFatDataStarts(runs)) {
    if (tried.size() == FAT16_REBUILD_TRIES_MAX) break;
    if (InsideListedFat(device, parts, v.dataStart) || !tried.insert(v.dataStart).second) continue;
    PartInfo part;
    const Fat16Placing placing = PlaceFat16FromTables(device, v.dataStart, starts, part);
    if (placing == Fat16Placing::Unconfirmed) unconfirmed.push_back(part.firstSector);
    if (placing != Fat16Placing::Placed) continue;
    ScanState quiet{0};
    if (!ParseFat(&quiet, part, findings) || part.NextIndex() <= ROOT_FOLDER_INDEX + 1) {
      part.FreeFiles();
      continue;
    }
    FillFatPartInfo(device, part);
    parts.push_back(part);
  }
  RemoveParsedRuns(runs);
  return unconfirmed;
}

// FAT32 volumes whose boot sector and its backup are gone: each table the scan found whose second
// copy opens alike a table's length on places the volume with the root folder behind them, which
// is then read as any other. Returns how many such tables placed none.
size_t RebuildFat32FromTables(DeviceHandle& device, const std::vector<FatFoundRecord>& found,
                              PartInfoVector& parts, const ScanFindings* findings) {
  size_t notPlaced = 0, tries = 0;
  std::set<UINT64> tried;  // tables tried, and the second copies they found
  for (const FatFoundRecord& r : found) {
    if (r.kind != KEY_FAT32_FAT_TABLE || r.state != FAT_TABLE_VALID) continue;
    if (tries == FAT32_REBUILD_TRIES_MAX) break;
    if (InsideListedFat(device, parts, r.start) || IsFatLbaParsed(FALSE, r.start) ||
        !tried.insert(r.start).second)
      continue;
    ++tries;
    PartInfo part;
    UINT64 second = 0;
    const bool placed = PlaceFat32FromTables(device, r.start, part, &second);
    // The second copy is the same volume's: it is not looked behind again.
    if (second != 0) tried.insert(second);
    if (!placed) {
      if (second != 0) ++notPlaced;
      continue;
    }
    ScanState quiet{0};
    if (!ParseFat(&quiet, part, findings) || part.NextIndex() <= ROOT_FOLDER_INDEX + 1) {
      part.FreeFiles();
      ++notPlaced;
      continue;
    }
    FillFatPartInfo(device, part);
    part.caption = FormatVolumeCaption(part);
    parts.push_back(part);
  }
  return notPlaced;
}

}  // namespace

void RebuildFatFromScan(DeviceHandle& device, const std::vector<FatFoundRecord>& found,
                        PartInfoVector& partitions, const ScanFindings* findings) {
  DirRunList runs = CollectFatDirRuns(found);
  const std::vector<UINT64> fat16Seen = RebuildFat16Volumes(device, runs, partitions, findings);
  const size_t fat32NotPlaced = RebuildFat32FromTables(device, found, partitions, findings);
  RemoveParsedRuns(runs);
  AddFoundDirsToFatParts(device, runs, partitions, findings);
  RemoveParsedRuns(runs);
  // Roots that sub-folders point at as their data start, enough of them or not.
  std::set<UINT64> votedStarts;
  for (const DataStartVote& v : TallyFatDataStarts(runs))
    if (v.votes >= FAT_VOTE_SEEN_MIN) votedStarts.insert(v.dataStart);
  const std::vector<DataStartVote> votes = GuessFatDataStarts(runs);
  const std::vector<FatTableHit> tables = LoadFoundFatTables(device, found);
  MatchTablesToRoots(device, runs, votes, tables, partitions, findings);
  BuildPartsFromGrids(device, runs, votes, partitions, findings);
  RemoveParsedRuns(runs);
  AddRemainingDirsToFatParts(device, partitions, runs, findings);
  // A root folder (its volume label first) that sub-folders point at and no volume took: a
  // volume was seen and dropped.
  for (const DirRun& r : runs)
    if (r.info.sectorKind == 1 && !RunIsParsed(r) && votedStarts.count(r.first)) ++FatVolumesNotRebuilt;
  // FAT16 tables whose root did not place them, and no volume listed over them: one dropped.
  std::set<UINT64> told;
  for (const UINT64 table : fat16Seen)
    if (!InsideListedFat(device, partitions, table) && told.insert(table).second) ++FatVolumesNotRebuilt;
  // FAT32 tables in two alike copies that placed no volume.
  FatVolumesNotRebuilt += uint32_t(fat32NotPlaced);
}
