#include "parsefilesystem/clusterowners.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "parsefilesystem/runlist.h"

namespace {

// Clusters [first, end) with the earliest time of the claims over them.
struct Span {
  DWORD first;
  DWORD end;
  MadeTime made;
};

// The claims as apart segments, each with the earliest (or latest) time of the claims over it: a
// sweep over their bounds, with the times of the claims open at each point counted.
std::vector<Span> TimeSpans(const std::vector<ClusterOwners::Claim>& claims, bool latest) {
  std::vector<Span> out;
  std::vector<std::pair<DWORD, MadeTime>> opens, closes;
  for (const ClusterOwners::Claim& c : claims) {
    if (c.end <= c.first) continue;
    opens.emplace_back(c.first, c.made);
    closes.emplace_back(c.end, c.made);
  }
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  std::map<MadeTime, DWORD> open;  // time -> claims open with it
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

// Adds the clusters (in file order) as claims of consecutive runs.
void AddRuns(const std::vector<DWORD>& clusters, size_t from, size_t to, MadeTime made, DWORD entry,
             ClaimStrength strength, std::vector<ClusterOwners::Claim>& out) {
  for (size_t k = from; k < to;) {
    size_t e = k + 1;
    while (e < to && clusters[e] == clusters[e - 1] + 1) ++e;
    out.push_back({clusters[k], clusters[e - 1] + 1, made, entry, strength});
    k = e;
  }
}

// Whether an entry made before `made` claims one of the clusters.
bool EarlierInside(const std::vector<Span>& earliest, const std::vector<DWORD>& clusters, MadeTime made) {
  for (const DWORD c : clusters) {
    auto it = std::upper_bound(earliest.begin(), earliest.end(), c,
                               [](DWORD v, const Span& s) { return v < s.first; });
    if (it != earliest.begin() && c < (it - 1)->end && (it - 1)->made < made) return true;
  }
  return false;
}

}  // namespace

ClusterOwners::ClusterOwners(std::vector<bool> live, const std::vector<Claim>& claims,
                             const std::vector<Claim>& liveChains)
    : m_live(std::move(live)) {
  for (const Span& s : TimeSpans(liveChains, true)) m_liveChains.push_back({s.first, s.end, s.made, {}});
  // A sweep over the claims' bounds with the claims open at each point, the latest first.
  std::vector<std::pair<DWORD, size_t>> opens, closes;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].end <= claims[i].first) continue;
    opens.emplace_back(claims[i].first, i);
    closes.emplace_back(claims[i].end, i);
  }
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  std::set<std::pair<MadeTime, size_t>> open;
  DWORD from = 0;
  for (size_t o = 0, c = 0; o < opens.size() || c < closes.size();) {
    const DWORD at = std::min(o < opens.size() ? opens[o].first : ~DWORD(0),
                              c < closes.size() ? closes[c].first : ~DWORD(0));
    if (!open.empty() && from < at) {
      Segment seg{from, at, open.rbegin()->first, {}};
      for (auto it = open.rbegin(); it != open.rend() && it->first == seg.made; ++it) {
        const Claim& claim = claims[it->second];
        auto same = std::find_if(seg.claimants.begin(), seg.claimants.end(),
                                 [&](const Claimant& k) { return k.entry == claim.entry; });
        if (same == seg.claimants.end())
          seg.claimants.push_back({claim.entry, claim.strength});
        else
          same->strength = std::max(same->strength, claim.strength);
      }
      std::sort(seg.claimants.begin(), seg.claimants.end(), [](const Claimant& a, const Claimant& b) {
        return a.entry < b.entry || (a.entry == b.entry && a.strength < b.strength);
      });
      auto alike = [](const std::vector<Claimant>& a, const std::vector<Claimant>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Claimant& x, const Claimant& y) {
          return x.entry == y.entry && x.strength == y.strength;
        });
      };
      if (!m_segments.empty() && m_segments.back().end == from && m_segments.back().made == seg.made &&
          alike(m_segments.back().claimants, seg.claimants))
        m_segments.back().end = at;
      else
        m_segments.push_back(std::move(seg));
    }
    for (; c < closes.size() && closes[c].first == at; ++c)
      open.erase({claims[closes[c].second].made, closes[c].second});
    for (; o < opens.size() && opens[o].first == at; ++o)
      open.insert({claims[opens[o].second].made, opens[o].second});
    from = at;
  }
}

bool ClusterOwners::ClaimedAfter(DWORD first, DWORD end, MadeTime made) const {
  for (const std::vector<Segment>* segments : {&m_segments, &m_liveChains}) {
    auto it = std::upper_bound(segments->begin(), segments->end(), first,
                               [](DWORD c, const Segment& s) { return c < s.first; });
    if (it != segments->begin() && (it - 1)->end > first) --it;
    for (; it != segments->end() && it->first < end; ++it)
      if (it->made > made) return true;
  }
  return false;
}

const ClusterOwners::Segment* ClusterOwners::At(DWORD cluster) const {
  auto it = std::upper_bound(m_segments.begin(), m_segments.end(), cluster,
                             [](DWORD c, const Segment& s) { return c < s.first; });
  if (it == m_segments.begin()) return nullptr;
  --it;
  return cluster < it->end ? &*it : nullptr;
}

ClusterHolder ClusterOwners::HolderOf(DWORD cluster, MadeTime made, DWORD entry, bool liveCounts) const {
  if (liveCounts && Live(cluster)) return ClusterHolder::LiveFile;
  const Segment* seg = At(cluster);
  if (!seg || seg->made < made) return ClusterHolder::Nobody;
  if (seg->made > made) return ClusterHolder::LaterEntry;
  // Entries of one time tell no order: the claim that stands stronger does.
  ClaimStrength own = ClaimStrength::Unproven;
  bool others = false;
  ClaimStrength other = ClaimStrength::Unproven;
  for (const Claimant& k : seg->claimants) {
    if (k.entry == entry) {
      own = k.strength;
    } else {
      other = others ? std::max(other, k.strength) : k.strength;
      others = true;
    }
  }
  if (!others || own > other) return ClusterHolder::Nobody;
  return own < other ? ClusterHolder::LaterEntry : ClusterHolder::Undecided;
}

bool ClusterOwners::TiedWithOthers(DWORD cluster, MadeTime made, DWORD entry) const {
  const Segment* seg = At(cluster);
  return seg && seg->made == made &&
         std::any_of(seg->claimants.begin(), seg->claimants.end(),
                     [&](const Claimant& k) { return k.entry != entry; });
}

std::vector<RecordFirst> NamedFirstClusters(const PartInfo& part) {
  DWORD end = 0;  // past the last valid cluster
  if (FatGeometry g; IsFatFs(part) && GetFatGeometry(part, g)) end = g.clusterCount + 2;
  if (ExfatGeometry g; part.fsCode == FS_EXFAT && GetExfatGeometry(part, g)) end = g.clusterCount + 2;
  std::vector<RecordFirst> out;
  for (DWORD i = ROOT_FOLDER_INDEX; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (r && r->name && r->extraLength >= 2 && r->extraLength < end) out.push_back({r->extraLength, i});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const RecordFirst& a, const RecordFirst& b) { return a.cluster < b.cluster; });
  return out;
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
  FatGeometry fat;
  if (IsFatFs(part)) {
    if (!GetFatGeometry(part, fat) || !part.fileTable.fsTableBuffer) return;
    live = FatLiveClusters(part, fat);
    dataStart = fat.dataStart;
    spc = fat.spc;
  } else if (part.fsCode == FS_EXFAT) {
    ExfatGeometry g;
    if (!GetExfatGeometry(part, g)) return;
    live = ExfatLiveClusters(part, g);
    dataStart = part.firstSector + g.heapOffset;
    spc = g.spc;
  } else {
    return;
  }
  const bool canRead = device && findings;
  auto sectorOf = [&](DWORD c) { return dataStart + UINT64(c - 2) * spc; };
  // The first sector of a cluster, read once however often it is asked for; null where it does not
  // read (or nothing can be read).
  std::map<DWORD, std::optional<std::array<BYTE, SECTOR_BYTES>>> heads;
  auto headOf = [&](DWORD c) -> const BYTE* {
    auto [it, added] = heads.try_emplace(c);
    if (added && canRead) {
      std::array<BYTE, SECTOR_BYTES> sector;
      if (ReadSectors(*device, sector.data(), sectorOf(c), 1)) it->second = sector;
    }
    return it->second ? it->second->data() : nullptr;
  };
  // Every record's first cluster is stated by its entry.
  std::vector<ClusterOwners::Claim> named;
  std::map<DWORD, MadeTime> latestNaming;  // by cluster: the latest time of the entries naming it
  for (const auto& [cluster, index] : NamedFirstClusters(part)) {
    const MadeTime made = EntryMadeTime(*part.GetFile(index, TRUE));
    named.push_back({cluster, cluster + 1, made, index, ClaimStrength::Stated});
    MadeTime& latest = latestNaming[cluster];
    latest = std::max(latest, made);
  }
  // Whether a file header still starts the cluster: the entry naming it was not written over.
  auto beginsFile = [&](DWORD c) {
    const BYTE* head = headOf(c);
    return head && findings->MatchSignature(head, sectorOf(c)) != FILE_TYPE_NONE;
  };
  const UINT64 clusterBytes = spc * SECTOR_BYTES;
  struct Reach {
    const FileInfo* record;
    DWORD entry;
    MadeTime made;
    std::vector<DWORD> clusters;
    size_t known;  // clusters its entry names or its extents know; the rest is a guess
    RunExtentList extents;
    ClaimStrength guess = ClaimStrength::Unproven;
    std::optional<GuessCheck> check;  // its type's check of its data, once asked
    UINT64 ownBytes = 0;              // where a refused check says its own bytes end
  };
  auto checkOf = [&](Reach& r) {
    if (!r.check)
      r.check = findings->CheckGuess(*device, r.record->typeId, r.extents, r.record->size, &r.ownBytes);
    return *r.check;
  };
  std::vector<Reach> reaches;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    if (!r || !r->name || r->extraLength < 2 || !DeletedData(part, *r)) continue;
    Reach reach{r, i, EntryMadeTime(*r), {}, 0, {}, ClaimStrength::Unproven, std::nullopt, 0};
    reach.clusters = DeletedRecordClusters(part, *r, reach.extents);
    reach.known =
        reach.extents.guessedFrom == 0 || clusterBytes == 0
            ? reach.clusters.size()
            : std::min<size_t>(reach.clusters.size(), size_t(reach.extents.guessedFrom / clusterBytes));
    // Its reach past its first cluster stops at another entry's first cluster that still starts a
    // file (this one was written around it, not over it); its guess stops at any first cluster an
    // entry of its time or later names (that entry was written there, or one the same time).
    for (size_t k = 1; k < reach.clusters.size(); ++k) {
      auto naming = latestNaming.find(reach.clusters[k]);
      if (naming != latestNaming.end() &&
          ((k >= reach.known && naming->second >= reach.made) || beginsFile(reach.clusters[k]))) {
        reach.clusters.resize(k);
        break;
      }
    }
    reach.known = std::min(reach.known, reach.clusters.size());
    reaches.push_back(std::move(reach));
  }
  std::set<DWORD> openers;      // entries whose first cluster their own type's header opens
  std::set<DWORD> proven;       // ... and whose data their type's check takes
  std::set<DWORD> overwritten;  // entries whose first cluster does not open as their type
  auto claimsOf = [&]() {
    std::vector<ClusterOwners::Claim> claims = named;
    for (ClusterOwners::Claim& c : claims)
      if (overwritten.count(c.entry))
        c.strength = ClaimStrength::Unproven;
      else if (openers.count(c.entry))
        c.strength = proven.count(c.entry) ? ClaimStrength::Proven : ClaimStrength::Opened;
    for (const Reach& r : reaches) {
      const bool over = overwritten.count(r.entry) != 0;
      AddRuns(r.clusters, 1, r.known, r.made, r.entry, over ? ClaimStrength::Unproven : ClaimStrength::Stated,
              claims);
      AddRuns(r.clusters, std::max<size_t>(1, r.known), r.clusters.size(), r.made, r.entry,
              over ? ClaimStrength::Unproven : r.guess, claims);
    }
    return claims;
  };
  const std::vector<Span> earliest = TimeSpans(claimsOf(), false);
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
      const BYTE* head = headOf(e.clusters.front());
      if (head && findings->OpensAsType(e.record->typeId, head, sectorOf(e.clusters.front())))
        theirs.insert(e.clusters.begin(), e.clusters.end());
    }
    return theirs;
  };
  for (Reach& r : reaches) {
    if (r.known >= r.clusters.size() || !canRead) continue;
    const std::vector<DWORD> guessed(r.clusters.begin() + ptrdiff_t(r.known), r.clusters.end());
    if (!EarlierInside(earliest, guessed, r.made)) continue;
    if (checkOf(r) != GuessCheck::Refused) continue;
    const size_t own = std::max(r.known, size_t((r.ownBytes + clusterBytes - 1) / clusterBytes));
    if (own >= r.clusters.size()) continue;
    const std::set<DWORD> theirs =
        stillTheirs(r, std::vector<DWORD>(r.clusters.begin() + ptrdiff_t(own), r.clusters.end()));
    std::vector<DWORD> kept(r.clusters.begin(), r.clusters.begin() + ptrdiff_t(own));
    for (size_t k = own; k < r.clusters.size(); ++k)
      if (theirs.count(r.clusters[k]) == 0) kept.push_back(r.clusters[k]);
    r.clusters = std::move(kept);
  }
  // Where entries of one time claim a cluster, what tells them apart. The content at each one's first
  // cluster: its own type's header there opens it; another type's header, or none where its type
  // has one, shows it written over from its start, and its claims prove nothing. Then its type's
  // check: a guess the check takes stands over one nothing proves, and so does an opened first
  // cluster whose data the check takes over one whose data it does not.
  const ClusterOwners tied(live, claimsOf());
  for (Reach& r : reaches) {
    const DWORD first = r.record->extraLength;
    if (!canRead || std::none_of(r.clusters.begin(), r.clusters.end(),
                                 [&](DWORD c) { return tied.TiedWithOthers(c, r.made, r.entry); }))
      continue;
    const BYTE* head = headOf(first);
    if (!head) continue;
    if (!findings->OpensAsType(r.record->typeId, head, sectorOf(first))) {
      overwritten.insert(r.entry);
      continue;
    }
    const bool opened = beginsFile(first);
    if (opened) openers.insert(r.entry);
    if (checkOf(r) != GuessCheck::Holds) continue;
    if (r.known < r.clusters.size()) r.guess = ClaimStrength::Checked;
    if (opened) proven.insert(r.entry);
  }
  // FAT: the live files' chains, with the times they were made, tell a deleted file's guess whether
  // it steps around a live file made before it or into one made after.
  std::vector<ClusterOwners::Claim> liveChains;
  for (DWORD i = ROOT_FOLDER_INDEX + 1; IsFatFs(part) && i < part.NextIndex(); ++i) {
    const FileInfo* r = part.GetFile(i, TRUE);
    RunExtentList extents;
    if (!r || !r->name || r->extraLength < 2 || FatChainOf(part, *r) != FatChain::Live ||
        !GetFatFileExtents(part, *r, extents))
      continue;
    const std::vector<DWORD> clusters = FatExtentClusters(fat, extents);
    AddRuns(clusters, 0, clusters.size(), EntryMadeTime(*r), i, ClaimStrength::Stated, liveChains);
  }
  std::vector<ClusterOwners::Claim> claims = claimsOf();
  part.clusterOwners = std::make_shared<const ClusterOwners>(std::move(live), claims, liveChains);
}

void CutAtHeldCluster(const PartInfo& part, const FileInfo& file, bool tableMayHoldIt, UINT64 clusterBytes,
                      std::vector<DWORD>& clusters, RunExtentList& extents) {
  if (!part.clusterOwners) return;
  const MadeTime made = EntryMadeTime(file);
  for (size_t k = 0; k < clusters.size(); ++k) {
    const ClusterHolder holder = part.clusterOwners->HolderOf(clusters[k], made, file.index, !tableMayHoldIt);
    if (holder == ClusterHolder::Nobody) continue;
    extents.heldBy = holder;
    extents.heldFrom = k * clusterBytes;
    extents.chainBroken = k != 0;
    clusters.resize(k);
    return;
  }
}

void CutAtLaterStep(const PartInfo& part, const FileInfo& file, UINT64 clusterBytes,
                    std::vector<DWORD>& clusters, RunExtentList& extents) {
  if (!part.clusterOwners) return;
  const MadeTime made = EntryMadeTime(file);
  for (size_t k = 1; k < clusters.size(); ++k) {
    if (clusters[k] == clusters[k - 1] + 1 ||
        !part.clusterOwners->ClaimedAfter(clusters[k - 1] + 1, clusters[k], made))
      continue;
    extents.heldBy = ClusterHolder::LiveFile;
    extents.heldFrom = k * clusterBytes;
    extents.chainBroken = true;
    clusters.resize(k);
    return;
  }
}
