// FAT cluster chains: their kind, the copy of the table an entry is taken from, the clusters a
// deleted file steps over, and the extents of a listed file.
#include "parsefilesystem/fatchain.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/memory.h"
#include "parsefilesystem/clusterowners.h"
#include "parsefilesystem/fsdefs.h"

namespace {
constexpr DWORD MEM_TAG_FAT_TABLE = 300;

DWORD FatEntryIn(const PartInfo& part, const void* table, DWORD tableBytes, DWORD cluster) {
  if (!table) return 0;
  const std::span<const BYTE> bytes(static_cast<const BYTE*>(table), tableBytes);
  // The top four bits of a FAT32 entry are reserved; volumes that set them still chain by the
  // lower 28.
  if (part.fsCode == FS_FAT16) return Le16At(bytes, size_t(cluster) * 2).value_or(0);
  return Le32At(bytes, size_t(cluster) * 4).value_or(0) & FAT32_CLUSTER_MASK;
}

DWORD CopyEntry(const PartInfo& part, DWORD cluster) {
  return FatEntryIn(part, part.fileTable.fatCopyBuffer, part.fileTable.fatCopyBytes, cluster);
}

bool IsBadMark(const FatGeometry& g, DWORD entry) {
  return g.fat16 ? (entry & 0xFFFF) == 0xFFF7 : entry == 0x0FFFFFF7;
}

// Whether the table sector holding the cluster's entry is all zeros in that copy.
bool EntrySectorZero(const PartInfo& part, const void* table, DWORD tableBytes, DWORD cluster) {
  const UINT64 at = UINT64(cluster) * (part.fsCode == FS_FAT16 ? 2 : 4);
  const UINT64 first = at / SECTOR_BYTES * SECTOR_BYTES;
  if (!table || first >= tableBytes) return true;
  const BYTE* p = static_cast<const BYTE*>(table) + first;
  return std::all_of(p, p + std::min<UINT64>(SECTOR_BYTES, tableBytes - first),
                     [](BYTE b) { return b == 0; });
}

// Whether a copy's zero at the cluster lies in a stretch that copy alone has wiped: its whole
// table sector is zero where the other copy's is not, or its zeros run on over a sector's edge
// (a stretch that starts or ends inside the sector) across entries where the other copy still
// links clusters. A free run bounded by live entries, or one the other copy only marks, is
// free.
bool EntryWiped(const PartInfo& part, const FatGeometry& g, DWORD cluster, const void* table,
                DWORD tableBytes, const void* otherTable, DWORD otherBytes) {
  if (EntrySectorZero(part, table, tableBytes, cluster))
    return !EntrySectorZero(part, otherTable, otherBytes, cluster);
  if (FatEntryIn(part, table, tableBytes, cluster) != 0) return false;
  const DWORD perSector = SECTOR_BYTES / (g.fat16 ? 2 : 4);
  const DWORD sectorFirst = cluster / perSector * perSector;
  const DWORD entries = tableBytes / (g.fat16 ? 2 : 4);
  // A sector's worth of entries either side bounds the look.
  const DWORD lowest = sectorFirst >= perSector ? sectorFirst - perSector : 0;
  const DWORD highest = std::min<DWORD>(sectorFirst + 2 * perSector, entries);
  DWORD lo = cluster, hi = cluster + 1;
  while (lo > lowest && FatEntryIn(part, table, tableBytes, lo - 1) == 0) --lo;
  while (hi < highest && FatEntryIn(part, table, tableBytes, hi) == 0) ++hi;
  if (lo >= sectorFirst && hi <= sectorFirst + perSector) return false;
  for (DWORD k = lo; k < hi; ++k)
    if (g.ValidCluster(FatEntryIn(part, otherTable, otherBytes, k))) return true;
  return false;
}

// Whether a copy's entry can be believed where the two copies differ: a zero in a stretch that
// copy alone has wiped is not, nor an end or bad mark that copy alone sets on a cluster the other
// shows free (a chain's end is in both copies) unless the other's zero was wiped.
bool EntrySound(const PartInfo& part, const FatGeometry& g, DWORD cluster, DWORD own, const void* ownTable,
                DWORD ownBytes, DWORD other, const void* otherTable, DWORD otherBytes) {
  if (own == 0) return !EntryWiped(part, g, cluster, ownTable, ownBytes, otherTable, otherBytes);
  if ((IsFatEndMark(g, own) || IsBadMark(g, own)) && other == 0)
    return EntryWiped(part, g, cluster, otherTable, otherBytes, ownTable, ownBytes);
  return true;
}

bool InSorted(const std::vector<DWORD>& list, DWORD cluster) {
  return std::binary_search(list.begin(), list.end(), cluster);
}
bool Claimed(const PartInfo& part, DWORD cluster) {
  return part.fatClaims && InSorted(part.fatClaims->claimed, cluster);
}
bool UnnamedHead(const PartInfo& part, DWORD cluster) {
  return part.fatClaims && InSorted(part.fatClaims->heads, cluster);
}
bool NamedFirst(const PartInfo& part, DWORD cluster) {
  return part.fatClaims && InSorted(part.fatClaims->firsts, cluster);
}
bool Crossed(const PartInfo& part, DWORD cluster) {
  return part.fatClaims && InSorted(part.fatClaims->crossed, cluster);
}
bool JunkTables(const PartInfo& part) { return part.fatClaims && part.fatClaims->junk; }
// Whether the entry of the cluster lies in a table sector of junk, in the loaded copy or the other.
bool JunkEntry(const PartInfo& part, const FatGeometry& g, DWORD cluster, bool otherCopy) {
  if (!part.fatClaims) return false;
  const DWORD sector = cluster / (SECTOR_BYTES / (g.fat16 ? 2 : 4));
  return InSorted(otherCopy ? part.fatClaims->copyJunkSectors : part.fatClaims->junkSectors, sector);
}

// The one head nothing names whose chain ends with an end mark after count clusters; 0 where no
// head or more than one has such a chain.
DWORD OnlyRestOf(const PartInfo& part, UINT64 count) {
  if (!part.fatClaims) return 0;
  const std::vector<DWORD>& lengths = part.fatClaims->restLengths;
  const std::vector<DWORD>& heads = part.fatClaims->restHeads;
  const auto at = std::lower_bound(lengths.begin(), lengths.end(), count);
  if (at == lengths.end() || *at != count || size_t(at - lengths.begin()) >= heads.size()) return 0;
  return heads[size_t(at - lengths.begin())];
}

// The first clusters the records of the part name, once each.
std::vector<DWORD> RecordFirstClusters(const PartInfo& part) {
  std::vector<DWORD> out;
  for (const RecordFirst& f : NamedFirstClusters(part))
    if (out.empty() || out.back() != f.cluster) out.push_back(f.cluster);
  return out;
}

bool FreeInBoth(const PartInfo& part, DWORD cluster) {
  return FatEntryLoaded(part, cluster) && GetFatEntry(part, cluster) == 0 && CopyEntry(part, cluster) == 0;
}

}  // namespace

// ---- kinds ----

FatChain FatChainOf(const PartInfo& part, const FileInfo& record) {
  if (record.IsDeleted()) return FatChain::Deleted;
  // The entries inside a deleted or lost folder may still read as live, but their chains went
  // with the folder.
  DWORD index = record.parent;
  for (DWORD depth = 0; depth < FAT_FOLDER_DEPTH_LIMIT && index != 0 && index != ROOT_FOLDER_INDEX; ++depth) {
    const FileInfo* folder = part.GetFile(index, TRUE);
    if (!folder) break;
    if (folder->IsDeleted()) return FatChain::Cleared;
    if (folder->parent == index) break;
    index = folder->parent;
  }
  return FatChain::Live;
}

FatChain FatFolderChainOf(const PartInfo& part, DWORD firstCluster, DWORD parent) {
  if (firstCluster == 0) return FatChain::Live;
  const FileInfo* folder = part.GetFile(parent, TRUE);
  if (folder && folder->IsFolder() && folder->extraLength == firstCluster) return FatChainOf(part, *folder);
  return FatChain::Deleted;
}

// ---- entries ----

DWORD GetFatEntry(const PartInfo& part, DWORD cluster) {
  return FatEntryIn(part, part.fileTable.fsTableBuffer, part.fileTable.fsTableBytes, cluster);
}

bool IsFatEndMark(const FatGeometry& g, DWORD entry) {
  return g.fat16 ? (entry & 0xFFFF) >= 0xFFF8 : (entry & FAT32_CLUSTER_MASK) >= 0x0FFFFFF8;
}

DWORD FatChainEntry(const PartInfo& part, const FatGeometry& g, DWORD cluster, FatChain kind, bool endOk) {
  const DWORD e = GetFatEntry(part, cluster);
  // A cleared or deleted chain's remains in the other copy are stale.
  if (kind != FatChain::Live || g.ValidCluster(e) || (endOk && IsFatEndMark(g, e))) return e;
  const DWORD other = CopyEntry(part, cluster);
  return g.ValidCluster(other) ? other : e;
}

bool FatEntryLoaded(const PartInfo& part, DWORD cluster) {
  const UINT64 width = part.fsCode == FS_FAT16 ? 2 : 4;
  return part.fileTable.fsTableBuffer && (UINT64(cluster) + 1) * width <= part.fileTable.fsTableBytes;
}

bool FatClusterInUse(const PartInfo& part, const FatGeometry& g, DWORD cluster) {
  const DWORD a = GetFatEntry(part, cluster);
  if (!part.fileTable.fatCopyBuffer && !part.fatClaims) return a != 0;
  if (Claimed(part, cluster)) return true;
  const DWORD b = CopyEntry(part, cluster);
  if (!part.fileTable.fatCopyBuffer || a == b) return a != 0;
  const FileTable& t = part.fileTable;
  const bool aSound =
      EntrySound(part, g, cluster, a, t.fsTableBuffer, t.fsTableBytes, b, t.fatCopyBuffer, t.fatCopyBytes);
  const bool bSound =
      EntrySound(part, g, cluster, b, t.fatCopyBuffer, t.fatCopyBytes, a, t.fsTableBuffer, t.fsTableBytes);
  return (aSound && a != 0) || (bSound && b != 0);
}

DWORD NextFreeFatCluster(const PartInfo& part, const FatGeometry& g, DWORD c) {
  for (++c; g.ValidCluster(c); ++c)
    if (!FatClusterInUse(part, g, c)) return c;
  return c;
}

std::vector<DWORD> FatExtentClusters(const FatGeometry& g, const RunExtentList& extents) {
  std::vector<DWORD> out;
  for (const RunExtent& e : extents)
    for (UINT64 s = e.firstSector; g.spc && s + g.spc <= e.firstSector + e.sectorCount && s >= g.dataStart;
         s += g.spc)
      out.push_back(DWORD((s - g.dataStart) / g.spc + 2));
  return out;
}

std::vector<DWORD> DeletedFatClusters(const PartInfo& part, const FatGeometry& g, DWORD first, UINT64 count) {
  std::vector<DWORD> out;
  for (DWORD c = first; out.size() < count && g.ValidCluster(c); c = NextFreeFatCluster(part, g, c))
    out.push_back(c);
  return out;
}

// ---- the other copy and the claims ----

void LoadOtherFatCopy(DeviceHandle& device, PartInfo& part, const FatGeometry& g, DWORD sectors, UINT64 other,
                      bool wholeRead) {
  MemFree(part.fileTable.fatCopyBuffer);
  part.fileTable.fatCopyBuffer = nullptr;
  part.fileTable.fatCopyBytes = 0;
  // Read sector by sector, the loaded table already holds whatever of the other copy reads.
  if (g.fatCount != 2 || !wholeRead) return;
  const DWORD bytes = sectors * SECTOR_BYTES;
  BYTE* copy = static_cast<BYTE*>(MemAlloc(bytes, MEM_TAG_FAT_TABLE));
  if (!copy) return;
  if (!ReadSectors(device, copy, other, sectors) ||
      std::memcmp(copy, part.fileTable.fsTableBuffer, bytes) == 0) {
    MemFree(copy);
    return;
  }
  part.fileTable.fatCopyBuffer = copy;
  part.fileTable.fatCopyBytes = bytes;
}

namespace {
DWORD NextChainCluster(const PartInfo& part, const FatGeometry& g, DWORD c, FatChain kind);

// How many clusters each count of clusters is missing from live files whose chains break in both
// copies before their size: rest, files.
std::map<UINT64, DWORD> RestsMissing(const PartInfo& part, const FatGeometry& g) {
  std::map<UINT64, DWORD> missing;
  const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
  for (DWORD i = ROOT_FOLDER_INDEX; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (!r || !r->name || !r->IsFile() || FatChainOf(part, *r) != FatChain::Live) continue;
    const UINT64 steps = std::min<UINT64>(r->size / clusterBytes + 1, g.clusterCount);
    UINT64 total = 0;
    DWORD c = r->extraLength;
    for (UINT64 n = 0; n < steps && g.ValidCluster(c); ++n) {
      total += clusterBytes;
      if (total >= r->size) break;
      c = NextChainCluster(part, g, c, FatChain::Live);
      if (c == 0) ++missing[(r->size - total + clusterBytes - 1) / clusterBytes];
    }
  }
  return missing;
}

// The heads' chains that end with an end mark, by length, where one head alone has a chain of
// that length and one broken live chain alone misses that many clusters: that head is its rest
// (lengths, then their heads). A chain that runs into one followed before ends nowhere.
std::pair<std::vector<DWORD>, std::vector<DWORD>> OnlyRests(const PartInfo& part, const FatGeometry& g,
                                                            const std::vector<DWORD>& heads, DWORD entries) {
  const std::map<UINT64, DWORD> missing = RestsMissing(part, g);
  std::vector<bool> seen(entries, false);
  std::vector<std::pair<DWORD, DWORD>> byLength;  // (length, head), 0 heads where two share it
  for (DWORD head : heads) {
    DWORD length = 0, c = head;
    bool ended = false;
    while (!ended && g.ValidCluster(c) && c < entries && !seen[c]) {
      seen[c] = true;
      ++length;
      const DWORD next = FatChainEntry(part, g, c, FatChain::Live, true);
      ended = IsFatEndMark(g, next);
      c = next;
    }
    if (ended) byLength.emplace_back(length, head);
  }
  std::sort(byLength.begin(), byLength.end());
  std::vector<DWORD> lengths, only;
  for (size_t i = 0; i < byLength.size(); ++i) {
    const DWORD length = byLength[i].first;
    if ((i > 0 && byLength[i - 1].first == length) ||
        (i + 1 < byLength.size() && byLength[i + 1].first == length))
      continue;
    if (const auto m = missing.find(length); m == missing.end() || m->second != 1) continue;
    lengths.push_back(length);
    only.push_back(byLength[i].second);
  }
  return {lengths, only};
}
}  // namespace

void NoteFatClaims(PartInfo& part) {
  part.fatClaims.reset();
  FatGeometry g;
  if (!GetFatGeometry(part, g) || !part.fileTable.fsTableBuffer) return;
  const DWORD entries =
      DWORD(std::min<UINT64>(part.fileTable.fsTableBytes / (g.fat16 ? 2 : 4), g.clusterCount + 2));
  std::vector<bool> named(entries, false);
  // How often the loaded copy names each cluster (up to 2), and the live records' first clusters.
  std::vector<BYTE> names(entries, 0);
  std::vector<bool> liveFirst(entries, false);
  auto name = [&](DWORD c) {
    if (g.ValidCluster(c) && c < entries) named[c] = true;
  };
  auto count = [&](DWORD c) {
    if (g.ValidCluster(c) && c < entries && names[c] < 2) ++names[c];
  };
  // A link that names no cluster, or a free one out of turn (a stretch zeroed in both copies is
  // mostly entered from the cluster before it), leads nowhere.
  auto leadsNowhere = [&](DWORD c, DWORD e) {
    return (e != 0 && !g.ValidCluster(e) && !IsFatEndMark(g, e) && !IsBadMark(g, e)) ||
           (g.ValidCluster(e) && e != c + 1 && FreeInBoth(part, e));
  };
  // Junk is judged per table sector and copy: the links of a sector that leads nowhere
  // FAT_JUNK_MIN_ENTRIES times claim no cluster, and no chain through them is proof; elsewhere
  // the table's word stands.
  const DWORD perSector = SECTOR_BYTES / (g.fat16 ? 2 : 4);
  std::vector<DWORD> junkLoaded(entries / perSector + 1, 0), junkCopy(entries / perSector + 1, 0);
  for (DWORD c = 2; c < entries; ++c) {
    junkLoaded[c / perSector] += leadsNowhere(c, GetFatEntry(part, c));
    if (part.fileTable.fatCopyBuffer) junkCopy[c / perSector] += leadsNowhere(c, CopyEntry(part, c));
  }
  FatClaims out;
  for (DWORD k = 0; k < junkLoaded.size(); ++k) {
    if (junkLoaded[k] >= FAT_JUNK_MIN_ENTRIES) out.junkSectors.push_back(k);
    if (junkCopy[k] >= FAT_JUNK_MIN_ENTRIES) out.copyJunkSectors.push_back(k);
  }
  DWORD used = 0, nowhere = 0;
  for (DWORD c = 2; c < entries; ++c) {
    const DWORD e = GetFatEntry(part, c);
    if (junkLoaded[c / perSector] < FAT_JUNK_MIN_ENTRIES) name(e);
    if (junkCopy[c / perSector] < FAT_JUNK_MIN_ENTRIES) name(CopyEntry(part, c));
    count(e);
    if (e != 0) ++used;
    nowhere += leadsNowhere(c, e);
  }
  // The boot sector names the FAT32 root folder's first cluster.
  name(g.rootCluster);
  for (DWORD i = ROOT_FOLDER_INDEX; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (r && r->name && FatChainOf(part, *r) == FatChain::Live) {
      name(r->extraLength);
      if (g.ValidCluster(r->extraLength) && r->extraLength < entries) liveFirst[r->extraLength] = true;
    }
  }
  for (DWORD c = 2; c < entries; ++c) {
    const bool free = FreeInBoth(part, c);
    if (free && named[c]) out.claimed.push_back(c);
    if (!free && !named[c]) out.heads.push_back(c);
    if (names[c] > 1 || (names[c] == 1 && liveFirst[c])) out.crossed.push_back(c);
  }
  const UINT64 junk = UINT64(nowhere) + out.crossed.size();
  std::tie(out.restLengths, out.restHeads) = OnlyRests(part, g, out.heads, entries);
  out.junk = junk >= FAT_JUNK_MIN_ENTRIES && junk * FAT_JUNK_SHARE >= used;
  out.firsts = RecordFirstClusters(part);
  part.fatClaims = std::make_shared<const FatClaims>(std::move(out));
}

void NoteFatFirstClusters(PartInfo& part, DeviceHandle& device, const ScanFindings* findings) {
  FatGeometry g;
  // The other claims stay; the first clusters are noted anew.
  if (part.fatClaims && GetFatGeometry(part, g)) {
    auto claims = std::make_shared<FatClaims>(*part.fatClaims);
    claims->firsts = RecordFirstClusters(part);
    part.fatClaims = std::move(claims);
  }
  NoteClusterOwners(part, &device, findings);
}

// ---- extents ----

namespace {
void AppendCluster(const FatGeometry& g, DWORD cluster, RunExtentList& out) {
  const UINT64 sector = g.ClusterSector(cluster);
  if (!out.empty() && out.back().firstSector + out.back().sectorCount == sector) {
    out.back().sectorCount += g.spc;
    return;
  }
  RunExtent run;
  run.firstSector = sector;
  run.sectorCount = g.spc;
  out.push_back(run);
}

// The next cluster of a live or cleared chain; 0 where a live chain breaks (a free, bad or
// out-of-range entry, or an end mark, in both copies). Past the part of the table that was
// loaded nothing is known, and the file is read on as contiguous; so is a cleared chain where its
// entry is free.
DWORD NextChainCluster(const PartInfo& part, const FatGeometry& g, DWORD c, FatChain kind) {
  if (kind == FatChain::Live && !FatEntryLoaded(part, c)) return c + 1;
  const DWORD next = FatChainEntry(part, g, c, kind, false);
  if (g.ValidCluster(next)) return next;
  return kind == FatChain::Cleared ? c + 1 : 0;
}

// The count clusters of the chain from first in one copy of the table alone, when that copy
// holds it whole: every link to a cluster not met before, an end mark at the last. Such a chain is
// the file's whatever the other copy or the rest of the tables hold; false where it is not whole.
bool WholeInCopy(const PartInfo& part, const FatGeometry& g, bool otherCopy, DWORD first, UINT64 count,
                 std::vector<DWORD>& out) {
  out.clear();
  const void* table = otherCopy ? part.fileTable.fatCopyBuffer : part.fileTable.fsTableBuffer;
  const DWORD tableBytes = otherCopy ? part.fileTable.fatCopyBytes : part.fileTable.fsTableBytes;
  if (!table || count == 0 || count > g.clusterCount) return false;
  std::unordered_set<DWORD> seen;
  for (DWORD c = first;;) {
    if (!g.ValidCluster(c) || (UINT64(c) + 1) * (g.fat16 ? 2 : 4) > tableBytes || !seen.insert(c).second ||
        JunkEntry(part, g, c, otherCopy))
      return false;
    out.push_back(c);
    const DWORD next = FatEntryIn(part, table, tableBytes, c);
    if (out.size() == count) return IsFatEndMark(g, next);
    c = next;
  }
}

// The chain from first taken word by word from both copies, to an end mark after exactly count
// clusters: where the copies differ, a word that names no cluster of the volume nor ends the chain
// is junk, a zero is no link of a live chain, and where both words can be links each is followed
// in turn. Two copies junk in different stretches, or in different halves of one sector, still
// give every word of a chain right in one of them; junk followed runs into no end mark at the
// file's size. A bounded number of steps is taken.
bool WholeAcrossCopies(const PartInfo& part, const FatGeometry& g, DWORD first, UINT64 count,
                       std::vector<DWORD>& out) {
  const FileTable& t = part.fileTable;
  out.clear();
  if (!t.fsTableBuffer || !t.fatCopyBuffer || count == 0 || count > g.clusterCount) return false;
  // A cluster whose entry either copy does not hold ends the walk there.
  const UINT64 held = std::min(t.fsTableBytes, t.fatCopyBytes) / (g.fat16 ? 2 : 4);
  // Depth first: the path so far, and at each step the links not yet tried.
  struct Step {
    DWORD cluster;
    DWORD other;  // the second link to try from here, 0 when none
  };
  std::vector<Step> path;
  std::unordered_set<DWORD> onPath;
  UINT64 budget = std::min<UINT64>(count * 4 + 64, FAT_ACROSS_COPIES_STEPS);
  DWORD c = first;
  for (;;) {
    bool dead = !g.ValidCluster(c) || c >= held || onPath.count(c) != 0 || budget-- == 0;
    if (!dead) {
      const DWORD a = GetFatEntry(part, c), b = CopyEntry(part, c);
      const auto link = [&](DWORD w) { return g.ValidCluster(w); };
      path.push_back({c, 0});
      onPath.insert(c);
      if (path.size() == count) {
        if (IsFatEndMark(g, a) || IsFatEndMark(g, b)) break;
        dead = true;
      } else if (a == b || !link(b)) {
        dead = !link(a);
        c = a;
      } else if (!link(a)) {
        c = b;
      } else {
        path.back().other = b;
        c = a;
      }
      if (!dead) continue;
      onPath.erase(path.back().cluster);
      path.pop_back();
    }
    // Back to the last step with a link left to try.
    while (!path.empty() && path.back().other == 0) {
      onPath.erase(path.back().cluster);
      path.pop_back();
    }
    if (path.empty() || budget == 0) return false;
    c = path.back().other;
    path.back().other = 0;
  }
  for (const Step& s : path) out.push_back(s.cluster);
  return true;
}

// Appends the count clusters of the chain from head, which ends there with an end mark.
bool FollowRest(const PartInfo& part, const FatGeometry& g, DWORD head, UINT64 count,
                std::vector<DWORD>& out) {
  std::unordered_set<DWORD> seen;
  for (DWORD k = head;;) {
    if (!g.ValidCluster(k) || !seen.insert(k).second) return false;
    out.push_back(k);
    const DWORD next = FatChainEntry(part, g, k, FatChain::Live, true);
    if (seen.size() == count) return IsFatEndMark(g, next);
    if (!g.ValidCluster(next)) return false;
    k = next;
  }
}

// The clusters a live chain broken at c goes on over, count of them, or false where that cannot
// be checked (the claims were noted after the listing; without them nothing is read on). The
// file's own rest is taken first: the clusters after the break, free in both copies and named by
// no live chain, up to a cluster in use that heads a chain nothing names (the rest cut off by the
// break) ending exactly where the file does; else such a chain that alone in the volume holds as
// many clusters as this file alone misses; else the free clusters after the break alone. None
// of the clusters gone into may be one a record names as its first: that is another file's
// start.
bool BridgeClusters(const PartInfo& part, const FatGeometry& g, DWORD c, UINT64 count,
                    std::vector<DWORD>& out) {
  out.clear();
  if (!part.fatClaims || !FreeInBoth(part, c)) return false;
  DWORD k = c + 1;
  bool blocked = false;
  for (; out.size() < count; ++k) {
    if (!g.ValidCluster(k) || Claimed(part, k) || NamedFirst(part, k)) {
      blocked = true;
      break;
    }
    if (!FreeInBoth(part, k)) break;
    out.push_back(k);
  }
  const bool freeOnly = out.size() == count;
  if (!freeOnly && !blocked && FatEntryLoaded(part, k) && UnnamedHead(part, k) &&
      FollowRest(part, g, k, count - out.size(), out))
    return true;
  std::vector<DWORD> rest;
  if (const DWORD head = OnlyRestOf(part, count); head != 0 && FollowRest(part, g, head, count, rest)) {
    out = std::move(rest);
    return true;
  }
  return freeOnly;
}
}  // namespace

BOOL GetFatFileExtents(PartInfo& part, const FileInfo& file, RunExtentList& out) {
  out.clear();
  out.bridgedFrom = 0;
  out.guessedFrom = 0;
  out.chainBroken = false;
  out.heldBy = ClusterHolder::Nobody;
  out.heldFrom = 0;
  FatGeometry g;
  if (!GetFatGeometry(part, g)) return FALSE;
  out.clusterSectors = g.spc;
  const DWORD first = file.extraLength;
  if (file.Kind() == KIND_DELETED_FOLDER) {
    if (!g.ValidCluster(first)) return FALSE;
    RunExtent run;
    run.firstSector = g.ClusterSector(first);
    run.sectorCount = std::max<UINT64>((file.size + 511) / 512, g.spc);
    out.push_back(run);
    return TRUE;
  }
  const UINT64 clusterBytes = UINT64(g.spc) * SECTOR_BYTES;
  // A 32-bit size needs a bounded number of clusters, whatever the chain says, and no chain
  // holds more clusters than the volume.
  const UINT64 steps = std::min<UINT64>(file.size / clusterBytes + 1, g.clusterCount);
  const FatChain kind = FatChainOf(part, file);
  if (kind == FatChain::Deleted) {
    // Only the first cluster is named by the entry; the rest is the contiguous guess. It ends
    // where another file holds a cluster: a first cluster taken leaves nothing to walk for.
    if (!g.ValidCluster(first)) return FALSE;
    std::vector<DWORD> clusters = {first};
    CutAtHeldCluster(part, file, false, clusterBytes, clusters, out);
    if (clusters.empty()) return FALSE;
    clusters = DeletedFatClusters(part, g, first,
                                  std::max<UINT64>(1, (file.size + clusterBytes - 1) / clusterBytes));
    CutAtLaterStep(part, file, clusterBytes, clusters, out);
    CutAtHeldCluster(part, file, false, clusterBytes, clusters, out);
    for (DWORD c : clusters) AppendCluster(g, c, out);
    if (clusters.size() > 1) out.guessedFrom = clusterBytes;
    return out.empty() ? FALSE : TRUE;
  }
  const bool live = kind == FatChain::Live;
  if (live && file.size != 0) {
    // A chain whole in either copy, or word by word across both, to an end mark at the file's size,
    // is the file's.
    const UINT64 count = (file.size + clusterBytes - 1) / clusterBytes;
    std::vector<DWORD> whole;
    if (WholeInCopy(part, g, false, first, count, whole) || WholeInCopy(part, g, true, first, count, whole) ||
        WholeAcrossCopies(part, g, first, count, whole)) {
      for (DWORD k : whole) AppendCluster(g, k, out);
      return TRUE;
    }
  }
  // Else a live chain is the table's word only where it holds together. A link into a cluster two
  // entries name is a guess from there on; in tables that hold junk so is every chain that
  // breaks, runs into a cluster free in both copies or goes on past the file's end, from its first
  // cluster on (no link of theirs can be told from junk).
  const bool junk = live && JunkTables(part);
  auto guessFrom = [&](UINT64 from) {
    if (from < file.size && (out.bridgedFrom == 0 || from < out.bridgedFrom)) out.bridgedFrom = from;
  };
  std::unordered_set<DWORD> visited;
  UINT64 total = 0;
  DWORD c = first;
  for (UINT64 n = 0; n < steps && g.ValidCluster(c); ++n) {
    // A chain that comes back to a cluster loops: the file ends damaged, short of its size.
    if (!visited.insert(c).second) {
      out.chainBroken = live;
      break;
    }
    AppendCluster(g, c, out);
    total += clusterBytes;
    if (total >= file.size) {
      if (junk && !IsFatEndMark(g, FatChainEntry(part, g, c, kind, true))) guessFrom(clusterBytes);
      break;
    }
    const DWORD next = NextChainCluster(part, g, c, kind);
    if (next == 0) {
      // A live chain broken before its size: read on where nothing else can own the clusters,
      // else the file is short of its size and recovered as damaged, never filled with
      // whatever follows.
      const UINT64 rest = (file.size - total + clusterBytes - 1) / clusterBytes;
      std::vector<DWORD> bridge;
      if (BridgeClusters(part, g, c, rest, bridge)) {
        guessFrom(total);
        for (DWORD k : bridge) AppendCluster(g, k, out);
      } else {
        out.chainBroken = true;
      }
      if (junk) guessFrom(clusterBytes);
      break;
    }
    if (live && Crossed(part, next)) guessFrom(junk ? clusterBytes : total);
    if (junk && FreeInBoth(part, next)) guessFrom(clusterBytes);
    c = next;
  }
  if (kind == FatChain::Cleared) {
    // A file of a deleted folder is a deleted file: it ends where another file holds a cluster.
    // Its own chain may still stand in the table, so the table's word is none against it.
    std::vector<DWORD> clusters = FatExtentClusters(g, out);
    CutAtHeldCluster(part, file, true, clusterBytes, clusters, out);
    ClipRunExtents(out, UINT64(clusters.size()) * g.spc);
  }
  return out.empty() ? FALSE : TRUE;
}
