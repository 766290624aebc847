#include "parsefilesystem/clusterowners.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/runlist.h"

namespace {

// The spans as apart segments, each with the latest (or earliest) time of the spans over it: a
// sweep over their bounds, with the times of the spans open at each point counted.
std::vector<ClusterOwners::Span> SweepSpans(const std::vector<ClusterOwners::Span>& spans, bool latest) {
  std::vector<ClusterOwners::Span> out;
  std::vector<std::pair<DWORD, MadeTime>> opens, closes;
  for (const ClusterOwners::Span& s : spans) {
    if (s.end <= s.first) continue;
    opens.emplace_back(s.first, s.made);
    closes.emplace_back(s.end, s.made);
  }
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  std::map<MadeTime, DWORD> open;  // time -> spans open with it
  DWORD from = 0;
  for (size_t o = 0, c = 0; o < opens.size() || c < closes.size();) {
    const DWORD at = std::min(o < opens.size() ? opens[o].first : ~DWORD(0),
                              c < closes.size() ? closes[c].first : ~DWORD(0));
    if (!open.empty() && from < at) {
      const MadeTime made = latest ? open.rbegin()->first : open.begin()->first;
      if (!out.empty() && out.back().end == from && out.back().made == made)
        out.back().end = at;
      else
        out.push_back({from, at, made});
    }
    for (; c < closes.size() && closes[c].first == at; ++c)
      if (auto it = open.find(closes[c].second); it != open.end() && --it->second == 0) open.erase(it);
    for (; o < opens.size() && opens[o].first == at; ++o) ++open[opens[o].second];
    from = at;
  }
  return out;
}

// Adds the clusters (in file order) as spans of consecutive runs made at `made`.
void AddRuns(const std::vector<DWORD>& clusters, MadeTime made, std::vector<ClusterOwners::Span>& out) {
  for (size_t k = 0; k < clusters.size();) {
    size_t e = k + 1;
    while (e < clusters.size() && clusters[e] == clusters[e - 1] + 1) ++e;
    out.push_back({clusters[k], clusters[e - 1] + 1, made});
    k = e;
  }
}

// Where entries of one time name the same first cluster, the type whose header opens it (and no
// other claimant's does) holds it: a file deleted and its clusters taken by another within the
// same two seconds leaves two entries alike in time, and only the content tells which is there.
void NoteTiedOwners(DeviceHandle* device, const ScanFindings* findings, UINT64 dataStart, UINT64 spc,
                    const std::vector<DWORD>& types, std::vector<ClusterOwners::First>& firsts) {
  if (!device || !findings) return;
  for (size_t k = 0; k < firsts.size();) {
    size_t e = k + 1;
    while (e < firsts.size() && firsts[e].cluster == firsts[k].cluster) ++e;
    MadeTime latest = 0;
    for (size_t i = k; i < e; ++i) latest = std::max(latest, firsts[i].made);
    std::vector<DWORD> tied;
    for (size_t i = k; i < e; ++i)
      if (firsts[i].made == latest && std::find(tied.begin(), tied.end(), types[i]) == tied.end())
        tied.push_back(types[i]);
    BYTE sector[SECTOR_BYTES];
    const UINT64 at = dataStart + UINT64(firsts[k].cluster - 2) * spc;
    if (tied.size() > 1 && ReadSectors(*device, sector, at, 1)) {
      std::vector<DWORD> opening;
      for (const DWORD type : tied)
        if (findings->OpensAsType(type, sector, at)) opening.push_back(type);
      if (opening.size() == 1)
        for (size_t i = k; i < e; ++i) firsts[i].ownerType = opening.front();
    }
    k = e;
  }
}

// Whether an entry made before `made` claims one of the clusters (segments of earliest times).
bool EarlierInside(const std::vector<ClusterOwners::Span>& earliest, const std::vector<DWORD>& clusters,
                   MadeTime made) {
  for (const DWORD c : clusters) {
    auto it = std::upper_bound(earliest.begin(), earliest.end(), c,
                               [](DWORD v, const ClusterOwners::Span& s) { return v < s.first; });
    if (it != earliest.begin() && c < (it - 1)->end && (it - 1)->made < made) return true;
  }
  return false;
}

}  // namespace

ClusterOwners::ClusterOwners(std::vector<bool> live, std::vector<Span> spans, std::vector<First> firsts)
    : m_live(std::move(live)), m_segments(SweepSpans(spans, true)) {
  // One per cluster, with the latest time of the entries that name it.
  std::sort(firsts.begin(), firsts.end(), [](const First& a, const First& b) {
    return a.cluster < b.cluster || (a.cluster == b.cluster && a.made > b.made);
  });
  for (const First& f : firsts)
    if (m_firsts.empty() || m_firsts.back().cluster != f.cluster) m_firsts.push_back(f);
}

MadeTime ClusterOwners::LatestSpanning(DWORD cluster) const {
  auto it = std::upper_bound(m_segments.begin(), m_segments.end(), cluster,
                             [](DWORD c, const Span& s) { return c < s.first; });
  if (it == m_segments.begin()) return 0;
  --it;
  return cluster < it->end ? it->made : 0;
}

const ClusterOwners::First* ClusterOwners::Starting(DWORD cluster) const {
  auto it = std::lower_bound(m_firsts.begin(), m_firsts.end(), cluster,
                             [](const First& f, DWORD c) { return f.cluster < c; });
  return it != m_firsts.end() && it->cluster == cluster ? &*it : nullptr;
}

ClusterHolder ClusterOwners::HolderOf(DWORD cluster, MadeTime made, bool liveCounts, DWORD typeId) const {
  if (liveCounts && Live(cluster)) return ClusterHolder::LiveFile;
  const First* named = Starting(cluster);
  if (LatestSpanning(cluster) > made || (named && named->made > made)) return ClusterHolder::LaterEntry;
  // Entries of one time tell no order: the header that opens the cluster does, where there is one.
  if (named && named->made == made && named->ownerType != 0 && typeId != named->ownerType)
    return ClusterHolder::LaterEntry;
  return ClusterHolder::Nobody;
}

MadeTime EntryMadeTime(const FileInfo& record) {
  return MadeTime(record.created ? record.created : record.modified) << 8 | record.made10ms;
}

namespace {

// FAT: the clusters in use in either sound copy of the table (or that a live chain names).
std::vector<bool> FatLiveClusters(const PartInfo& part, const FatGeometry& g) {
  std::vector<bool> live(size_t(g.clusterCount) + 2, false);
  for (DWORD c = 2; g.ValidCluster(c); ++c) live[c] = FatClusterInUse(part, g, c);
  return live;
}

// exFAT: the clusters the allocation bitmap gives out; none known without it.
std::vector<bool> ExfatLiveClusters(const PartInfo& part, const ExfatGeometry& g) {
  std::vector<bool> live(size_t(g.clusterCount) + 2, false);
  const BYTE* bitmap = static_cast<const BYTE*>(part.fileTable.fsTableBuffer2);
  const UINT64 bits = UINT64(part.fileTable.fsTableBytes2) * 8;
  if (!bitmap) return live;
  for (DWORD c = 2; g.ValidCluster(c) && UINT64(c - 2) < bits; ++c)
    live[c] = (bitmap[(c - 2) / 8] >> ((c - 2) % 8)) & 1;
  return live;
}

// Whether a record's data is a deleted file's: its entry is deleted, or (FAT) it lies in a
// deleted or lost folder whose chains went with it.
bool DeletedData(const PartInfo& part, const FileInfo& r) {
  return r.IsDeleted() || (IsFatFs(part) && FatChainOf(part, r) == FatChain::Cleared);
}

// The clusters a deleted record's data spans as its extents read them (read while the volume
// has no map yet, so nothing cuts them). A FAT deleted file whose first cluster a live file holds
// now still spans what it reads: its entry still proves it was written after the older entries
// under it, and they are not given its bytes as their own.
std::vector<DWORD> DeletedRecordClusters(PartInfo& part, const FileInfo& r, RunExtentList& extents) {
  std::vector<DWORD> clusters;
  if (IsFatFs(part)) {
    FatGeometry g;
    if (GetFatGeometry(part, g) && GetFatFileExtents(part, r, extents))
      clusters = FatExtentClusters(g, extents);
    return clusters;
  }
  GetExfatFileClusters(part, r, r.extraLength, clusters,
                       std::min<UINT64>(r.size, UINT64(OWNER_SPAN_CLUSTER_LIMIT) << 9));
  if (clusters.empty() && r.extraLength >= 2) clusters.push_back(r.extraLength);  // a folder without a size
  return clusters;
}

}  // namespace

void NoteClusterOwners(PartInfo& part, DeviceHandle* device, const ScanFindings* findings) {
  part.clusterOwners.reset();
  std::vector<bool> live;
  UINT64 dataStart = 0, spc = 0;  // where cluster 2 lies on the device, and its sectors
  if (IsFatFs(part)) {
    FatGeometry g;
    if (!GetFatGeometry(part, g) || !part.fileTable.fsTableBuffer) return;
    live = FatLiveClusters(part, g);
    dataStart = g.dataStart;
    spc = g.spc;
  } else if (part.fsCode == FS_EXFAT) {
    ExfatGeometry g;
    if (!GetExfatGeometry(part, g)) return;
    live = ExfatLiveClusters(part, g);
    dataStart = part.firstSector + g.heapOffset;
    spc = g.spc;
  } else {
    return;
  }
  std::vector<ClusterOwners::First> firsts;
  std::vector<DWORD> types;  // of each first's entry, kept beside it while they are sorted
  {
    std::vector<std::pair<ClusterOwners::First, DWORD>> named;
    for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
      const FileInfo* r = part.GetFile(i, TRUE);
      if (r && r->name && r->extraLength >= 2)
        named.push_back({{r->extraLength, EntryMadeTime(*r)}, r->typeId});
    }
    std::sort(named.begin(), named.end(),
              [](const auto& a, const auto& b) { return a.first.cluster < b.first.cluster; });
    for (const auto& [f, type] : named) {
      firsts.push_back(f);
      types.push_back(type);
    }
  }
  NoteTiedOwners(device, findings, dataStart, spc, types, firsts);
  auto named = [&](DWORD c) {
    return std::binary_search(
        firsts.begin(), firsts.end(), ClusterOwners::First{c, 0},
        [](const ClusterOwners::First& a, const ClusterOwners::First& b) { return a.cluster < b.cluster; });
  };
  // Whether a file header still starts the cluster: the entry naming it was not written over.
  std::map<DWORD, bool> starts;
  auto beginsFile = [&](DWORD c) {
    if (!device || !findings) return false;
    auto [it, added] = starts.try_emplace(c, false);
    BYTE sector[SECTOR_BYTES];
    if (added && ReadSectors(*device, sector, dataStart + UINT64(c - 2) * spc, 1))
      it->second = findings->MatchSignature(sector, dataStart + UINT64(c - 2) * spc) != FILE_TYPE_NONE;
    return it->second;
  };
  const UINT64 clusterBytes = spc * SECTOR_BYTES;
  struct Reach {
    const FileInfo* record;
    MadeTime made;
    std::vector<DWORD> clusters;
    size_t known;  // clusters its entry names or its extents know; the rest is a guess
    RunExtentList extents;
  };
  std::vector<Reach> reaches;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (!r || !r->name || r->extraLength < 2 || !DeletedData(part, *r)) continue;
    Reach reach{r, EntryMadeTime(*r), {}, 0, {}};
    reach.clusters = DeletedRecordClusters(part, *r, reach.extents);
    // Its reach past its first cluster is a guess: it stops at another entry's first cluster that
    // still starts a file (this one was written around it, not over it).
    for (size_t k = 1; k < reach.clusters.size(); ++k)
      if (named(reach.clusters[k]) && beginsFile(reach.clusters[k])) {
        reach.clusters.resize(k);
        break;
      }
    reach.known =
        reach.extents.guessedFrom == 0 || clusterBytes == 0
            ? reach.clusters.size()
            : std::min<size_t>(reach.clusters.size(), size_t(reach.extents.guessedFrom / clusterBytes));
    reaches.push_back(std::move(reach));
  }
  std::vector<ClusterOwners::Span> claims;  // every entry's, to find the guesses run over an earlier one
  for (const Reach& r : reaches) AddRuns(r.clusters, r.made, claims);
  for (const ClusterOwners::First& f : firsts) claims.push_back({f.cluster, f.cluster + 1, f.made});
  const std::vector<ClusterOwners::Span> earliest = SweepSpans(claims, false);
  // A guess that its type's check refuses claims nothing, from where its structure breaks, over
  // earlier entries whose first clusters still open as their own types: their own data may well be
  // there. Up to the break the structure holds and the clusters are the later file's. A guess that
  // nothing checks still claims, and so does a refused one over an entry whose header is gone: the
  // later entry may have been written over it, and the earlier one's name would be given another
  // file's bytes.
  auto stillTheirs = [&](const Reach& r, const std::vector<DWORD>& guessed) {
    const std::set<DWORD> tail(guessed.begin(), guessed.end());
    std::set<DWORD> theirs;
    for (const Reach& e : reaches) {
      if (&e == &r || !(e.made < r.made) || e.clusters.empty() ||
          std::none_of(e.clusters.begin(), e.clusters.end(), [&](DWORD c) { return tail.count(c) != 0; }))
        continue;
      BYTE sector[SECTOR_BYTES];
      const UINT64 at = dataStart + UINT64(e.clusters.front() - 2) * spc;
      if (ReadSectors(*device, sector, at, 1) && findings->OpensAsType(e.record->typeId, sector, at))
        theirs.insert(e.clusters.begin(), e.clusters.end());
    }
    return theirs;
  };
  for (Reach& r : reaches) {
    if (r.known >= r.clusters.size() || !device || !findings) continue;
    const std::vector<DWORD> guessed(r.clusters.begin() + ptrdiff_t(r.known), r.clusters.end());
    if (!EarlierInside(earliest, guessed, r.made)) continue;
    UINT64 ownBytes = 0;
    if (findings->CheckGuess(*device, r.record->typeId, r.extents, r.record->size, &ownBytes) !=
        GuessCheck::Refused)
      continue;
    const size_t own = std::max(r.known, size_t((ownBytes + clusterBytes - 1) / clusterBytes));
    if (own >= r.clusters.size()) continue;
    const std::set<DWORD> theirs =
        stillTheirs(r, std::vector<DWORD>(r.clusters.begin() + ptrdiff_t(own), r.clusters.end()));
    std::vector<DWORD> kept(r.clusters.begin(), r.clusters.begin() + ptrdiff_t(own));
    for (size_t k = own; k < r.clusters.size(); ++k)
      if (theirs.count(r.clusters[k]) == 0) kept.push_back(r.clusters[k]);
    r.clusters = std::move(kept);
  }
  std::vector<ClusterOwners::Span> spans;
  for (const Reach& r : reaches) AddRuns(r.clusters, r.made, spans);
  part.clusterOwners =
      std::make_shared<const ClusterOwners>(std::move(live), std::move(spans), std::move(firsts));
}

void CutAtHeldCluster(const PartInfo& part, MadeTime made, DWORD typeId, bool tableMayHoldIt,
                      UINT64 clusterBytes, std::vector<DWORD>& clusters, RunExtentList& extents) {
  if (!part.clusterOwners) return;
  for (size_t k = 0; k < clusters.size(); ++k) {
    const ClusterHolder holder = part.clusterOwners->HolderOf(clusters[k], made, !tableMayHoldIt, typeId);
    if (holder == ClusterHolder::Nobody) continue;
    extents.heldBy = holder;
    extents.heldFrom = k * clusterBytes;
    extents.chainBroken = k != 0;
    clusters.resize(k);
    return;
  }
}
