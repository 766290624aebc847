// Re-homing deleted FAT32 records whose first cluster lost its upper half.
#include "parsefilesystem/fatrelocate.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/progress.h"
#include "parsefilesystem/fatchain.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"
#include "sources/filetype.h"

namespace {
// A null state never counts as stopped, so callers without a scan state always run to the end of
// their range.
bool Stopped(const ScanState* state) { return state && state->load() == SCAN_STOP; }

// Entries of the loaded table at 4 bytes each, e.g. a 1 MiB table holds 262144; 0 when no table is
// loaded, which makes every cluster test against it fail.
DWORD TableEntries(const PartInfo& part) {
  return part.fileTable.fsTableBuffer ? part.fileTable.fsTableBytes / 4 : 0;
}

// Free for a deleted file's data, within the loaded table (32-bit entries; relocation runs on
// FAT32 only).
bool IsFreeCluster(const PartInfo& part, DWORD cluster) {
  // The cluster must lie inside the loaded table, the volume must yield geometry, and the table
  // must show the cluster unused.
  FatGeometry g;
  return cluster < TableEntries(part) && GetFatGeometry(part, g) && !FatClusterInUse(part, g, cluster);
}

// Without a scan's fill map nothing matches it and nothing is rejected by it.
bool MatchTailFill(const ScanFindings* findings, UINT64 first, UINT64 size) {
  return findings && findings->MatchTailFill(first, size);
}
bool CheckTailFill(const ScanFindings* findings, UINT64 first, UINT64 size) {
  return !findings || findings->CheckTailFill(first, size);
}

// Matches an 11-character name "Dir" plus eight decimal digits with no extra length, e.g.
// "Dir00000012" but not "Dir0000001a"; relocation leaves such records alone.
bool IsDirPlaceholder(const FileInfo& r) {
  if (r.extraLength != 0 || !r.name || FileNameLength(r.name) != 11) return false;
  if (r.name[0] != u'D' || r.name[1] != u'i' || r.name[2] != u'r') return false;
  return std::all_of(r.name + 3, r.name + 11, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// Unnamed slots are treated like missing records.
const FileInfo* Present(const PartInfo& part, DWORD index) {
  const FileInfo* r = part.GetFile(index);
  return (r && r->name) ? r : nullptr;
}
}  // namespace

// The match is one-way for the zip and raw families: an office zip type found on disk fits a zip
// record, but a zip found on disk does not fit a docx record. Compound documents match each other
// in either direction.
bool InFatTypeFamily(DWORD found, DWORD record) {
  auto in = [](DWORD v, std::initializer_list<DWORD> set) {
    return std::find(set.begin(), set.end(), v) != set.end();
  };
  if (in(found, {FT_DOC, FT_XLS, FT_PPT}) && in(record, {FT_DOC, FT_XLS, FT_PPT})) return true;
  if (in(found, {FT_DOCX, FT_XLSX, FT_PPTX}) && record == FAT_TYPE_ZIP) return true;
  if (in(found, {FT_CR2, FT_RAW, FT_DNG, FT_NEF, FT_PEF, FT_SR2, FT_MEF, FT_ORF}) && record == FT_TIF)
    return true;
  return false;
}

// One entry per cluster plus the two reserved numbers, capped at CLUSTER_TYPE_MAP_LIMIT, all zero;
// e.g. 1000000 clusters give 1000002 entries. Without findings the map stays zero and is typed
// later by probes. A scan record counts only on a cluster boundary of the data area: with spc 8
// and dataStart 1000, sector 1016 is cluster (16 / 8) + 2 = 4.
BOOL ClusterTypeMap::Build(const PartInfo& part) {
  m_types.clear();
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  m_types.assign(size_t(std::min<UINT64>(g.clusterCount + 2, CLUSTER_TYPE_MAP_LIMIT)), 0);
  if (!m_findings) return TRUE;
  std::vector<FatScanRecord> records;
  m_findings->CollectRecords(part.firstSector, part.firstSector + part.sectorCount, records);
  for (const FatScanRecord& r : records) {
    if (r.startSector < g.dataStart || r.startSector > part.firstSector + part.sectorCount) continue;
    if ((r.startSector - g.dataStart) % g.spc != 0) continue;
    const UINT64 cluster = (r.startSector - g.dataStart) / g.spc + 2;
    if (cluster < m_types.size()) m_types[size_t(cluster)] = r.kind;
  }
  return TRUE;
}

// Only the low 16 bits of a record's first cluster survive in extraLength; any of bits 16-27 still
// set means the cluster is whole and needs nothing. Deleted folders always qualify, deleted files
// only with withFiles.
BOOL NeedsRelocation(const FileInfo* r, BOOL withFiles) {
  if (!r || r->Kind() == KIND_FILE || r->Kind() == KIND_FOLDER) return FALSE;
  if (IsDirPlaceholder(*r)) return FALSE;
  if (r->extraLength & 0x0FFF0000) return FALSE;
  return r->Kind() == KIND_DELETED_FOLDER || (withFiles && r->Kind() == KIND_DELETED_FILE);
}

// Reads one sector. A directory cluster starts with the "." entry and has ".." as its second
// 32-byte entry; otherwise the findings' signature match decides, or FILE_TYPE_NONE without
// findings.
DWORD ProbeClusterType(DeviceHandle& device, UINT64 sector, const ScanFindings* findings) {
  BYTE data[SECTOR_BYTES];
  ReadSectors(device, data, sector, 1);
  if (std::memcmp(data, ".   ", 4) == 0 && std::memcmp(data + 32, "..  ", 4) == 0) return KEY_FAT_DIR;
  return findings ? findings->MatchSignature(data, sector) : DWORD(FILE_TYPE_NONE);
}

// Each 64 K bank b offers candidate b * 65536 + low: a low half of 0x1234 over three banks gives
// 0x1234, 0x11234 and 0x21234. Used clusters are skipped; the loop ends at the first candidate
// past the table or the map. An untyped cluster is probed once, its type cached as a byte in the
// map and counted in m_probes.
BOOL ClusterTypeMap::RebuildFirstCluster(DeviceHandle& device, PartInfo& part, FileInfo& record) {
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  const UINT64 banks = (part.sectorCount / g.spc) / FAT_BANK_CLUSTERS + 1;
  const bool families = m_findings && m_findings->TypeFamiliesApply();
  std::vector<DWORD> candidates;
  for (UINT64 b = 0; b < banks; ++b) {
    const UINT64 candidate = b * FAT_BANK_CLUSTERS + record.extraLength;
    if (candidate >= TableEntries(part)) break;
    const DWORD c = DWORD(candidate);
    if (FatClusterInUse(part, g, c)) continue;
    if (c >= Length()) break;
    // Clusters 0 and 1 are not data clusters.
    if (c < 2) continue;
    if (m_types[c] == 0) {
      m_types[c] = BYTE(ProbeClusterType(device, g.ClusterSector(c), m_findings));
      ++m_probes;
    }
    if (m_types[c] == record.typeId || (families && InFatTypeFamily(m_types[c], record.typeId)))
      candidates.push_back(c);
  }
  // Folders and files are chosen among the same candidates by different evidence.
  if (record.Kind() == KIND_DELETED_FOLDER) return ChooseFolderCluster(part, candidates, record, m_findings);
  return ChooseFileCluster(part, candidates, record, m_findings);
}

// No candidate clears extraLength to 0 and fails. Otherwise the first candidate stands unless
// another has a found directory sector whose ".." entry names the parent's first cluster; a
// missing parent or no findings keeps the first.
BOOL ChooseFolderCluster(PartInfo& part, const std::vector<DWORD>& candidates, FileInfo& record,
                         const ScanFindings* findings) {
  if (candidates.empty()) {
    record.extraLength = 0;
    return FALSE;
  }
  record.extraLength = candidates[0];
  if (candidates.size() == 1) return TRUE;
  FatGeometry g;
  const FileInfo* parent = Present(part, record.parent);
  if (!parent || !findings || !GetFatGeometry(part, g)) return TRUE;
  for (DWORD c : candidates) {
    DWORD dotDot = 0;
    if (findings->FindFatDirHit(g.ClusterSector(c), &dotDot) && dotDot == parent->extraLength) {
      record.extraLength = c;
      return TRUE;
    }
  }
  return TRUE;
}

// A tail-fill type takes the first candidate whose fill map matches its size outright. Otherwise
// the first neighbour hint (closest in time) among the kept candidates wins; failing that, the
// kept cluster nearest the closest hint's cluster, ignoring distances of 0x0FFFFFFF or more, with
// kept[0] as the default.
BOOL ChooseFileCluster(PartInfo& part, const std::vector<DWORD>& candidates, FileInfo& record,
                       const ScanFindings* findings) {
  if (candidates.empty()) return FALSE;
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  if (IsTailFillType(record.typeId)) {
    for (DWORD c : candidates)
      if (MatchTailFill(findings, g.ClusterSector(c), record.size)) {
        record.extraLength = c;
        return TRUE;
      }
  }
  std::vector<DWORD> kept;
  for (DWORD c : candidates)
    if (CheckTailFill(findings, g.ClusterSector(c), record.size)) kept.push_back(c);
  // A fragmented file fails the fill check at every start. A cluster whose content has the file's
  // type is still a sounder start than a neighbour's guess, whose content nobody checked.
  if (kept.empty()) kept = candidates;
  NeighbourHints hints;
  if (GetNeighbourHints(part, record.index, hints)) {
    for (const auto& h : hints)
      if (std::find(kept.begin(), kept.end(), h.second) != kept.end()) {
        record.extraLength = h.second;
        return TRUE;
      }
    DWORD best = kept[0];
    UINT64 bestDistance = UINT64(-1);
    for (DWORD c : kept) {
      const UINT64 d = c > hints[0].second ? c - hints[0].second : hints[0].second - c;
      if (d < 0x0FFFFFFF && d < bestDistance) {
        bestDistance = d;
        best = c;
      }
    }
    record.extraLength = best;
    return TRUE;
  }
  record.extraLength = kept[0];
  return TRUE;
}

// The fallback for a deleted file no typed candidate placed: the hints themselves, preferring a
// fill-map match, then the first the fill check does not reject, then the closest hint. False only
// without hints or geometry.
BOOL NeighbourFirstCluster(PartInfo& part, FileInfo& record, DWORD index, const ScanFindings* findings) {
  NeighbourHints hints;
  if (!GetNeighbourHints(part, index, hints)) return FALSE;
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  if (IsTailFillType(record.typeId)) {
    for (const auto& h : hints)
      if (MatchTailFill(findings, g.ClusterSector(h.second), record.size)) {
        record.extraLength = h.second;
        return TRUE;
      }
  }
  for (const auto& h : hints)
    if (CheckTailFill(findings, g.ClusterSector(h.second), record.size)) {
      record.extraLength = h.second;
      return TRUE;
    }
  record.extraLength = hints[0].second;
  return TRUE;
}

// Keeps one pair per cluster in ascending distance, and only free clusters. A known cluster is
// replaced only by a strictly smaller distance: adding (3, B) to [(5, A), (9, B)] gives [(3, B),
// (5, A)]. A new pair goes before pairs of equal distance.
void AddNeighbourHint(const PartInfo& part, NeighbourHints& hints, DWORD distance, DWORD cluster) {
  if (!IsFreeCluster(part, cluster)) return;
  auto same = std::find_if(hints.begin(), hints.end(), [&](const auto& h) { return h.second == cluster; });
  if (same != hints.end()) {
    if (distance >= same->first) return;
    hints.erase(same);
  }
  auto at = std::lower_bound(hints.begin(), hints.end(), distance,
                             [](const auto& h, DWORD d) { return h.first < d; });
  hints.insert(at, {distance, cluster});
}

// Walks outward from index in both directions. Only live neighbours or those still holding an
// upper half contribute: their upper 16 bits joined to this record's low 16 bits, at a distance
// equal to the difference of the creation times. The walk stops after more than four hints, or
// after 100 steps with at least two.
BOOL GetNeighbourHints(PartInfo& part, DWORD index, NeighbourHints& hints) {
  hints.clear();
  const DWORD next = part.NextIndex();
  if (index == 0 || index >= next) return FALSE;
  const FileInfo* self = Present(part, index);
  if (!self) return FALSE;
  const DWORD low = self->extraLength & 0xFFFF;
  auto look = [&](UINT64 at) {
    // Records up to the root folder's index are never neighbours.
    if (at <= ROOT_FOLDER_INDEX || at >= next) return;
    const FileInfo* n = Present(part, DWORD(at));
    if (!n || n == self) return;
    if (!(n->Kind() == KIND_FILE || n->Kind() == KIND_FOLDER || (n->extraLength & 0x0FFF0000))) return;
    const DWORD distance =
        n->created > self->created ? n->created - self->created : self->created - n->created;
    AddNeighbourHint(part, hints, distance, (n->extraLength & 0xFFFF0000) | low);
  };
  for (DWORD i = 0; i < NEIGHBOUR_HINT_STEPS; ++i) {
    look(UINT64(index) + i);
    // i != 0 keeps index itself from being looked at twice; index > i keeps the backward step from
    // wrapping.
    if (i != 0 && index > i) look(index - i);
    if (hints.size() > 4 || (i >= 100 && hints.size() >= 2)) break;
  }
  return hints.empty() ? FALSE : TRUE;
}

// FAT32 only, and a range ending below 6 is refused. The first pass only counts records for the
// progress line. A jar record is typed as zip while it is placed, so zip-typed clusters match it,
// and gets its type back afterwards.
BOOL ClusterTypeMap::RelocateFatFiles(ScanState* state, DeviceHandle& device, PartInfo& part, DWORD first,
                                      DWORD end, BOOL withFiles) {
  if (part.fsCode != FS_FAT32 && part.fsCode != FS_FAT32_REBUILT) return FALSE;
  if (end <= first || end < 6) return FALSE;
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  DWORD total = 0;
  if (withFiles)
    for (DWORD i = first; i < end; ++i)
      if (NeedsRelocation(Present(part, i), TRUE)) ++total;
  DWORD done = 0;
  for (DWORD i = first; i < end; ++i) {
    FileInfo* r = part.GetFile(i);
    if (!r || !r->name || !NeedsRelocation(r, withFiles)) continue;
    const bool jar = r->typeId == FAT_TYPE_JAR;
    if (jar) r->typeId = FAT_TYPE_ZIP;
    bool placed = false;
    if (r->typeId >= FILE_TYPE_FIRST && r->typeId <= KEY_GPT)
      placed = RebuildFirstCluster(device, part, *r) != FALSE;
    if (!placed && r->Kind() == KIND_DELETED_FILE) NeighbourFirstCluster(part, *r, i, m_findings);
    // The first sector follows the cluster just chosen.
    if (r->typeId < FILE_TYPE_SLOTS) r->firstLba = FatRecordFirstLba(g, r->extraLength);
    if (jar) r->typeId = FAT_TYPE_JAR;
    if (withFiles && total != 0) {
      ++done;
      CString line;
      line.Format(GetLangText(u"RelocationFileNum"), done, total);
      PostProgressText(GetLangText(u"RelocationFile"), line, CString());
    }
    // The stop is checked after each record, leaving the records handled so far relocated.
    if (Stopped(state)) return FALSE;
  }
  return TRUE;
}
