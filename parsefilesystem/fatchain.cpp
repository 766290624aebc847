// FAT cluster chains: their kind, the copy of the table an entry is taken from, the clusters a
// deleted file steps over, and the extents of a listed file.
#include "parsefilesystem/fatchain.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/memory.h"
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

// The claims block: a count n, the n claimed free clusters, a count m, the m heads of chains
// nothing names, then the first clusters the records name; each list sorted.
std::span<const DWORD> ClaimBlock(const PartInfo& part) {
  if (!part.fileTable.fatClaims || part.fileTable.fatClaimBytes < sizeof(DWORD)) return {};
  return {static_cast<const DWORD*>(part.fileTable.fatClaims), part.fileTable.fatClaimBytes / sizeof(DWORD)};
}

enum class ClaimList { Claimed, Heads, Firsts };

std::span<const DWORD> ListOf(std::span<const DWORD> block, ClaimList which) {
  if (block.empty()) return {};
  const size_t n = std::min<size_t>(block[0], block.size() - 1);
  if (which == ClaimList::Claimed) return block.subspan(1, n);
  const auto rest = block.subspan(1 + n);
  if (rest.empty()) return {};
  const size_t m = std::min<size_t>(rest[0], rest.size() - 1);
  return which == ClaimList::Heads ? rest.subspan(1, m) : rest.subspan(1 + m);
}

bool InList(std::span<const DWORD> block, ClaimList which, DWORD cluster) {
  const auto list = ListOf(block, which);
  return std::binary_search(list.begin(), list.end(), cluster);
}

bool Claimed(const PartInfo& part, DWORD cluster) {
  return InList(ClaimBlock(part), ClaimList::Claimed, cluster);
}
bool UnnamedHead(const PartInfo& part, DWORD cluster) {
  return InList(ClaimBlock(part), ClaimList::Heads, cluster);
}
bool NamedFirst(const PartInfo& part, DWORD cluster) {
  return InList(ClaimBlock(part), ClaimList::Firsts, cluster);
}

// Replaces the claims block by the lists given (claimed and heads with their counts in front).
void StoreClaimBlock(PartInfo& part, const std::vector<DWORD>& block) {
  MemFree(part.fileTable.fatClaims);
  part.fileTable.fatClaims = nullptr;
  part.fileTable.fatClaimBytes = 0;
  const DWORD bytes = DWORD(block.size() * sizeof(DWORD));
  void* copy = MemAlloc(bytes, MEM_TAG_FAT_TABLE);
  if (!copy) return;
  std::memcpy(copy, block.data(), bytes);
  part.fileTable.fatClaims = copy;
  part.fileTable.fatClaimBytes = bytes;
}

// The first clusters every record of the part names, live, deleted, or in a found or lost folder.
std::vector<DWORD> RecordFirstClusters(const PartInfo& part, const FatGeometry& g) {
  std::vector<DWORD> out;
  for (DWORD i = ROOT_FOLDER_INDEX; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (r && r->name && g.ValidCluster(r->extraLength)) out.push_back(r->extraLength);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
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
  if (!part.fileTable.fatCopyBuffer && !part.fileTable.fatClaims) return a != 0;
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

void NoteFatClaims(PartInfo& part) {
  MemFree(part.fileTable.fatClaims);
  part.fileTable.fatClaims = nullptr;
  part.fileTable.fatClaimBytes = 0;
  FatGeometry g;
  if (!GetFatGeometry(part, g) || !part.fileTable.fsTableBuffer) return;
  const DWORD entries =
      DWORD(std::min<UINT64>(part.fileTable.fsTableBytes / (g.fat16 ? 2 : 4), g.clusterCount + 2));
  std::vector<bool> named(entries, false);
  auto name = [&](DWORD c) {
    if (g.ValidCluster(c) && c < entries) named[c] = true;
  };
  for (DWORD c = 2; c < entries; ++c) {
    name(GetFatEntry(part, c));
    name(CopyEntry(part, c));
  }
  for (DWORD i = ROOT_FOLDER_INDEX; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (r && r->name && FatChainOf(part, *r) == FatChain::Live) name(r->extraLength);
  }
  std::vector<DWORD> claims{0}, heads;
  for (DWORD c = 2; c < entries; ++c) {
    const bool free = FreeInBoth(part, c);
    if (free && named[c]) claims.push_back(c);
    if (!free && !named[c]) heads.push_back(c);
  }
  claims[0] = DWORD(claims.size() - 1);
  claims.push_back(DWORD(heads.size()));
  claims.insert(claims.end(), heads.begin(), heads.end());
  const std::vector<DWORD> firsts = RecordFirstClusters(part, g);
  claims.insert(claims.end(), firsts.begin(), firsts.end());
  StoreClaimBlock(part, claims);
}

void NoteFatFirstClusters(PartInfo& part) {
  FatGeometry g;
  const std::span<const DWORD> block = ClaimBlock(part);
  if (block.empty() || !GetFatGeometry(part, g)) return;
  // The claimed clusters, the heads' count and the heads stay; the first clusters are noted anew.
  const size_t n = block[0];
  if (n + 2 > block.size() || n + 2 + block[n + 1] > block.size()) return;
  std::vector<DWORD> kept(block.begin(), block.begin() + ptrdiff_t(n + 2 + block[n + 1]));
  const std::vector<DWORD> firsts = RecordFirstClusters(part, g);
  kept.insert(kept.end(), firsts.begin(), firsts.end());
  StoreClaimBlock(part, kept);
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

// The clusters a live chain broken at c goes on over, count of them, or false where that cannot
// be checked (the claims were noted after the listing; without them nothing is read on). The
// broken entry and the clusters after it must be free in both copies and named by no live
// chain; where they meet a cluster in use, it must head a chain that nothing names (the rest of
// the file, cut off by the break) and that ends exactly where the file does. None of the
// clusters gone into may be one a record names as its first: that is another file's start.
bool BridgeClusters(const PartInfo& part, const FatGeometry& g, DWORD c, UINT64 count,
                    std::vector<DWORD>& out) {
  out.clear();
  if (!part.fileTable.fatClaims || !FreeInBoth(part, c)) return false;
  DWORD k = c + 1;
  for (; out.size() < count; ++k) {
    if (!g.ValidCluster(k) || Claimed(part, k) || NamedFirst(part, k)) return false;
    if (!FreeInBoth(part, k)) break;
    out.push_back(k);
  }
  if (out.size() == count) return true;
  if (!FatEntryLoaded(part, k) || !UnnamedHead(part, k)) return false;
  std::unordered_set<DWORD> seen;
  while (true) {
    if (!g.ValidCluster(k) || !seen.insert(k).second) return false;
    out.push_back(k);
    const DWORD next = FatChainEntry(part, g, k, FatChain::Live, true);
    if (out.size() == count) return IsFatEndMark(g, next);
    if (!g.ValidCluster(next)) return false;
    k = next;
  }
}
}  // namespace

BOOL GetFatFileExtents(PartInfo& part, const FileInfo& file, RunExtentList& out) {
  out.clear();
  out.bridgedFrom = 0;
  out.guessedFrom = 0;
  out.chainBroken = false;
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
  std::unordered_set<DWORD> visited;
  UINT64 total = 0;
  DWORD c = first;
  for (UINT64 n = 0; n < steps && g.ValidCluster(c); ++n) {
    // A chain that comes back to a cluster loops: the file ends damaged, short of its size.
    if (kind != FatChain::Deleted && !visited.insert(c).second) {
      out.chainBroken = kind == FatChain::Live;
      break;
    }
    AppendCluster(g, c, out);
    total += clusterBytes;
    if (total >= file.size) break;
    if (kind == FatChain::Deleted) {
      // Only the first cluster is named by the entry; the rest is the contiguous guess.
      if (out.guessedFrom == 0) out.guessedFrom = total;
      c = NextFreeFatCluster(part, g, c);
      continue;
    }
    const DWORD next = NextChainCluster(part, g, c, kind);
    if (next == 0) {
      // A live chain broken before its size: read on where nothing else can own the clusters,
      // else the file is short of its size and recovered as damaged, never filled with
      // whatever follows.
      const UINT64 rest = (file.size - total + clusterBytes - 1) / clusterBytes;
      std::vector<DWORD> bridge;
      if (BridgeClusters(part, g, c, rest, bridge)) {
        out.bridgedFrom = total;
        for (DWORD k : bridge) AppendCluster(g, k, out);
      } else {
        out.chainBroken = true;
      }
      break;
    }
    c = next;
  }
  return out.empty() ? FALSE : TRUE;
}
