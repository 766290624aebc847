// The vote that finds lost exFAT volumes among found entry sets: the cluster size from the
// smallest directories, the cluster-heap start from carved files whose size and type a set
// names, or else from directories whose cluster lands on another found set.
#include <algorithm>
#include <map>

#include "core/trace.h"
#include "parsefilesystem/exfatrebuild.h"

bool CompareExfatKeys(const ExfatFileKey& a, const ExfatFileKey& b) {
  if (a.size != b.size) return a.size < b.size;
  return a.typeId < b.typeId;
}

DominantDirSize FindDominantDirSize(const std::vector<ExfatEntrySet>& sets, size_t from) {
  std::map<DWORD, DWORD> tally;
  DominantDirSize best;
  DWORD bestTally = 0;
  for (size_t i = from; i < sets.size(); ++i) {
    const ExfatEntrySet& s = sets[i];
    if (s.smallestDirSize == 0) continue;
    DWORD& t = tally[s.smallestDirSize];
    t += s.smallestDirCount;
    if (t >= EXFAT_DOMINANT_DIR_VOTES) return {s.smallestDirSize, EXFAT_DOMINANT_DIR_VOTES, true};
    if (t > bestTally) {
      bestTally = t;
      best = {s.smallestDirSize, 0, true};
    }
  }
  return best;
}

std::vector<ClusterSizeGroup> GroupSetsByClusterSize(const std::vector<ExfatEntrySet>& sets) {
  std::vector<ClusterSizeGroup> groups;
  const DominantDirSize first = FindDominantDirSize(sets, 0);
  if (sets.empty() || !first.found || first.size / 512 == 0) return groups;
  DWORD key = first.size;
  ClusterSizeGroup cur{0, 0, key / 512, 0};
  bool started = false;
  for (size_t i = 0; i < sets.size(); ++i) {
    const ExfatEntrySet& s = sets[i];
    if (s.smallestDirSize == 0) continue;
    if (s.smallestDirSize != key) {
      if (!started) continue;
      const DominantDirSize next = FindDominantDirSize(sets, i);
      if (next.votes < EXFAT_DOMINANT_DIR_VOTES || next.size != s.smallestDirSize ||
          s.smallestDirSize / 512 == 0)
        continue;
      groups.push_back(cur);
      key = s.smallestDirSize;
      cur = {DWORD(i), DWORD(i), key / 512, 0};
    }
    started = true;
    cur.votes += s.smallestDirCount;
    cur.lastSet = DWORD(i);
  }
  groups.push_back(cur);
  return groups;
}

namespace {

struct VoteBook {
  std::vector<HeapVote> votes;
  std::map<std::pair<UINT64, DWORD>, size_t> at;

  void Add(DWORD set, UINT64 base) {
    auto [it, added] = at.emplace(std::make_pair(base, set), votes.size());
    if (added)
      votes.push_back({set, base, 1});
    else
      ++votes[it->second].votes;
  }
};

std::vector<ExfatFileKey> CollectSetFileKeys(const std::vector<ExfatEntrySet>& sets) {
  std::vector<ExfatFileKey> keys;
  for (size_t i = 0; i < sets.size(); ++i)
    for (DWORD k = 0; k < std::min(sets[i].entryCount, EXFAT_SET_RECORDED_MAX); ++k) {
      const ExfatSetEntry& e = sets[i].entries[k];
      // A file without a cluster of its own has no position to vote with.
      if (IsExfatMatchType(e.typeId) && e.firstCluster >= 2)
        keys.push_back({DWORD(i), e.typeId, 0, e.firstCluster, e.size});
    }
  std::sort(keys.begin(), keys.end(), CompareExfatKeys);
  return keys;
}

// Per set only its strongest votes (ties kept).
std::vector<HeapVote> KeepBestVotesPerSet(std::vector<HeapVote> votes) {
  std::sort(votes.begin(), votes.end(), [](const HeapVote& a, const HeapVote& b) {
    return a.setIndex != b.setIndex ? a.setIndex < b.setIndex : a.votes > b.votes;
  });
  std::vector<HeapVote> kept;
  for (const HeapVote& v : votes)
    if (kept.empty() || v.setIndex != kept.back().setIndex || v.votes == kept.back().votes) kept.push_back(v);
  return kept;
}

std::vector<UINT64> TopHeapCandidates(const std::vector<HeapVote>& kept) {
  std::map<UINT64, UINT64> totals;
  for (const HeapVote& v : kept) totals[v.base] += v.votes;
  std::vector<std::pair<UINT64, UINT64>> ranked(totals.begin(), totals.end());
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<UINT64> top;
  for (size_t i = 0; i < ranked.size() && i < EXFAT_HEAP_CANDIDATES; ++i) top.push_back(ranked[i].first);
  return top;
}

// For each set the kept vote whose base ranks best among the top bases, in set order.
std::vector<HeapVote> PickSetCandidates(const std::vector<HeapVote>& kept, const std::vector<UINT64>& top) {
  std::vector<HeapVote> picks;
  size_t bestRank = top.size();
  for (const HeapVote& v : kept) {
    const size_t rank = size_t(std::find(top.begin(), top.end(), v.base) - top.begin());
    if (picks.empty() || picks.back().setIndex != v.setIndex) {
      bestRank = top.size();
      if (rank < top.size()) {
        picks.push_back(v);
        bestRank = rank;
      }
    } else if (rank < bestRank) {
      picks.back() = v;
      bestRank = rank;
    }
  }
  return picks;
}

std::vector<ExfatVolumeGroup> BuildExfatGroupsFromVotes(size_t setCount, DWORD spc,
                                                        const std::vector<HeapVote>& picks, UINT64 topBase) {
  std::vector<ExfatVolumeGroup> groups;
  if (picks.size() >= EXFAT_GROUP_AGREEING_SETS) {
    UINT64 base = 0;
    for (size_t m = 0; m < picks.size(); ++m) {
      const HeapVote& p = picks[m];
      if (!groups.empty() && p.base == base) {
        groups.back().lastSet = p.setIndex;
      } else if (m + 2 < picks.size() && picks[m + 1].base == p.base && picks[m + 2].base == p.base) {
        groups.push_back({groups.empty() ? 0 : p.setIndex, p.setIndex, spc, p.base + 2 * UINT64(spc)});
        base = p.base;
      }
    }
    if (!groups.empty()) groups.back().lastSet = picks.back().setIndex;
  }
  if (groups.empty()) groups.push_back({0, DWORD(setCount - 1), spc, topBase + 2 * UINT64(spc)});
  return groups;
}

}  // namespace

std::vector<HeapVote> VoteHeapByCarvedFiles(const std::vector<ExfatEntrySet>& sets, DWORD spc,
                                            const std::vector<ExfatFileKey>& carvedKeys) {
  VoteBook book;
  for (const ExfatFileKey& k : CollectSetFileKeys(sets)) {
    auto it = std::lower_bound(carvedKeys.begin(), carvedKeys.end(), k, CompareExfatKeys);
    const UINT64 offset = UINT64(spc) * k.firstCluster;
    for (; it != carvedKeys.end() && it->size == k.size && it->typeId == k.typeId; ++it)
      if (it->firstSector > offset) book.Add(k.setIndex, it->firstSector - offset);
  }
  return book.votes;
}

std::vector<HeapVote> VoteHeapByDirLinks(const std::vector<ExfatEntrySet>& sets, DWORD spc) {
  VoteBook book;
  for (size_t i = 0; i < sets.size(); ++i) {
    const ExfatEntrySet& s = sets[i];
    for (DWORD k = 0; k < std::min({s.entryCount, EXFAT_DIR_LINK_ENTRIES, EXFAT_SET_RECORDED_MAX}); ++k) {
      const ExfatSetEntry& d = s.entries[k];
      if (d.typeId != EXFAT_DIR_TYPE_ID) continue;
      const UINT64 offset = UINT64(spc) * d.firstCluster;
      for (size_t j = i + 1; j < std::min(i + EXFAT_DIR_LINK_SETS, sets.size()); ++j) {
        const ExfatEntrySet& t = sets[j];
        if (t.sectorKind != 2 || t.firstSector == s.firstSector) continue;
        const UINT64 distance =
            t.firstSector > s.firstSector ? t.firstSector - s.firstSector : s.firstSector - t.firstSector;
        if (distance % spc != 0 || t.earliest < d.created || t.firstSector <= offset) continue;
        book.Add(DWORD(i), t.firstSector - offset);
      }
    }
  }
  return book.votes;
}

std::vector<ExfatVolumeGroup> ResolveHeapVotes(size_t setCount, DWORD spc, std::vector<HeapVote> votes) {
  if (setCount == 0 || spc == 0 || votes.empty()) return {};
  const std::vector<HeapVote> kept = KeepBestVotesPerSet(std::move(votes));
  const std::vector<UINT64> top = TopHeapCandidates(kept);
  if (top.empty()) return {};
  return BuildExfatGroupsFromVotes(setCount, spc, PickSetCandidates(kept, top), top[0]);
}

namespace {

// Files of the sets that a carved file of the same type and size could place.
DWORD CountMatchableFiles(const std::vector<ExfatEntrySet>& sets,
                          const std::vector<ExfatFileKey>& carvedKeys) {
  DWORD n = 0;
  for (const ExfatFileKey& k : CollectSetFileKeys(sets)) {
    auto it = std::lower_bound(carvedKeys.begin(), carvedKeys.end(), k, CompareExfatKeys);
    n += it != carvedKeys.end() && it->size == k.size && it->typeId == k.typeId;
  }
  return n;
}

// The votes of the strongest heap base: how many files start, at this cluster size, exactly
// where a carved file of their type and size was found by its signature.
DWORD AgreeingFiles(const std::vector<ExfatEntrySet>& sets, DWORD spc,
                    const std::vector<ExfatFileKey>& carvedKeys) {
  std::map<UINT64, DWORD> totals;
  DWORD best = 0;
  for (const HeapVote& v : VoteHeapByCarvedFiles(sets, spc, carvedKeys))
    best = std::max(best, totals[v.base] += v.votes);
  return best;
}

// Directory clusters start on cluster boundaries: at the right size nearly every found set
// lies at one offset within its cluster.
bool SetsShareClusterOffset(const std::vector<ExfatEntrySet>& sets, DWORD spc) {
  std::map<UINT64, size_t> at;
  size_t most = 0;
  for (const ExfatEntrySet& s : sets) most = std::max(most, ++at[s.firstSector % spc]);
  return most * 10 >= sets.size() * 9;
}

}  // namespace

DWORD ConfirmExfatClusterSize(const std::vector<ExfatEntrySet>& sets, DWORD dirSpc,
                              const std::vector<ExfatFileKey>& carvedKeys) {
  if (dirSpc == 0 || sets.empty()) return 0;
  // A folder holds whole clusters: the cluster size is its smallest size or a power-of-two part
  // of it. Larger sizes first, so a tie keeps the size the folders show.
  DWORD best = 0, bestFiles = 0, aligned = 0;
  for (DWORD spc = dirSpc; spc >= 1; spc >>= 1) {
    if (aligned == 0 && SetsShareClusterOffset(sets, spc)) aligned = spc;
    const DWORD files = AgreeingFiles(sets, spc, carvedKeys);
    if (files > bestFiles) {
      best = spc;
      bestFiles = files;
    }
  }
  if (bestFiles >= EXFAT_CLUSTER_CONFIRMING_FILES) return best;
  // Too few files to check against: the size the found folders' clusters agree with.
  if (CountMatchableFiles(sets, carvedKeys) < EXFAT_CLUSTER_CONFIRMING_FILES) return aligned;
  return 0;  // files to check against, and no size puts two of them where they were found
}

std::vector<ExfatVolumeGroup> SolveExfatGroups(const std::vector<ExfatEntrySet>& sets,
                                               const std::vector<ClusterSizeGroup>& groups,
                                               const std::vector<ExfatFileKey>& carvedKeys) {
  std::vector<ExfatVolumeGroup> out;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const ClusterSizeGroup& g = groups[gi];
    if (g.firstSet > g.lastSet || g.lastSet >= sets.size() || g.sectorsPerCluster == 0) continue;
    // Sets that name no folder (files only, as in folders without sub-folders) up to the next
    // group belong to this one: their files vote too.
    const size_t end =
        gi + 1 < groups.size() && groups[gi + 1].firstSet > g.lastSet ? groups[gi + 1].firstSet : sets.size();
    const std::vector<ExfatEntrySet> part(sets.begin() + g.firstSet, sets.begin() + end);
    const DWORD spc = ConfirmExfatClusterSize(part, g.sectorsPerCluster, carvedKeys);
    if (spc == 0) {
      // Files read at an unconfirmed cluster size would hold other data: the sets stay unbuilt.
      TraceText(u"exFAT rebuild: no cluster size is confirmed by the found files; volume not built");
      ++ExfatUnconfirmedVolumes;
      continue;
    }
    std::vector<HeapVote> votes = VoteHeapByCarvedFiles(part, spc, carvedKeys);
    if (votes.empty()) votes = VoteHeapByDirLinks(part, spc);
    for (ExfatVolumeGroup v : ResolveHeapVotes(part.size(), spc, std::move(votes))) {
      v.firstSet += g.firstSet;
      v.lastSet += g.firstSet;
      out.push_back(v);
    }
  }
  return out;
}

void AdjustExfatGroupBounds(const std::vector<ExfatEntrySet>& sets, std::vector<ExfatVolumeGroup>& groups) {
  if (groups.empty() || sets.empty()) return;
  groups.front().firstSet = 0;
  groups.back().lastSet = DWORD(sets.size() - 1);
  for (size_t g = 1; g < groups.size(); ++g) {
    const DWORD f = groups[g].firstSet;
    if (f == 0) continue;
    const DWORD formerLast = groups[g - 1].lastSet;
    groups[g - 1].lastSet = f - 1;
    // Sets between the two groups that lie past this volume's heap start may belong to it too.
    for (DWORD x = formerLast + 1; x < f; ++x)
      if (sets[x].firstSector > groups[g].heapStart) {
        groups[g].firstSet = x;
        break;
      }
  }
}
