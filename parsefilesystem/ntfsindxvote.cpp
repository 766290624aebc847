// Placing an NTFS volume whose MFT start, mirror and upper-case table are all gone: each found
// index block of a folder lies where the folder's own $INDEX_ALLOCATION runs put it, so for
// every cluster size it votes for one first sector. Folders of one volume agree only for the
// true cluster size and start; two of them must agree, and the MFT records must then sit on a
// cluster boundary of that placing.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "parsefilesystem/indxhit.h"
#include "parsefilesystem/ntfsrebuild.h"
#include "parsefilesystem/ntfsstretch.h"
#include "parsefilesystem/parttable.h"

namespace {

constexpr DWORD kMaxSpc = 128;
constexpr size_t kMinChildMatches = 3;  // entries naming found children that tie a block to its folder
constexpr size_t kMinFolders = 2;       // folders that must agree on a placing
constexpr size_t kMaxFolders = 2048;    // folders whose records and blocks are read
// Record numbers repeat from volume to volume: a folder's blocks may share their owner number
// with those of other volumes' folders.
constexpr size_t kMaxBlocksPerFolder = 32;
constexpr size_t kMaxVolumes = 16;
constexpr UINT64 kMaxVcn = UINT64(1) << 40;
constexpr BYTE kInUse = 1, kDirectory = 2, kIndexAlloc = 8;

// (first cluster, cluster count) of each run, in VCN order.
using ClusterRuns = std::vector<std::pair<UINT64, UINT64>>;

struct StartVote {
  UINT64 first = 0;
  DWORD spc = 0;
  std::vector<size_t> folders;  // found-record indexes of the folders that voted, each once
};

// The $INDEX_ALLOCATION runs of the folder record (number, of recordBytes) at sector, re-read
// from the device.
bool ReadIndexAllocRuns(DeviceHandle& device, UINT64 sector, DWORD number, size_t recordBytes,
                        ClusterRuns& out) {
  BYTE rec[MFT_RECORD_MAX_BYTES];
  if (recordBytes > MFT_RECORD_MAX_BYTES || !ReadMftRecord(device, rec, sector, recordBytes) ||
      std::memcmp(rec, "FILE", 4) != 0 || Le32(rec + 44) != number)
    return false;
  const size_t a = FindAttribute(rec, 0xA0, 0, recordBytes);
  if (a == 0 || a + 64 > recordBytes || rec[a + 8] == 0) return false;
  const size_t length = Le32(rec + a + 4), pairs = Le16(rec + a + 32);
  if (length > recordBytes - a || pairs >= length) return false;
  INT64 lcn = 0;
  for (const auto& [delta, count] : DecodeDataRuns(rec + a + pairs, length - pairs)) {
    if (delta == RUN_SPARSE_DELTA) return false;  // an index allocation is never sparse
    lcn += delta;
    if (lcn <= 0) return false;
    out.push_back({UINT64(lcn), count});
  }
  return !out.empty();
}

// The index block at sector when at least kMinChildMatches of its entries name found children of
// its folder; vcn is the block's own.
bool ReadFolderBlock(DeviceHandle& device, UINT64 sector, const std::unordered_set<DWORD>& children,
                     UINT64& vcn) {
  std::vector<BYTE> raw(INDX_BLOCK_BYTES), fixed(INDX_BLOCK_BYTES);
  if (!ReadSectors(device, raw.data(), sector, INDX_BLOCK_BYTES / SECTOR_BYTES) ||
      !FixupIndxBlock(raw.data(), fixed.data()))
    return false;
  vcn = Le64(fixed.data() + 16);
  size_t named = 0;
  for (DWORD r : IndxEntryRecords(fixed.data())) named += children.count(r);
  return vcn < kMaxVcn && named >= kMinChildMatches;
}

// Sectors from the volume's start to the block of the VCN. VCNs count clusters, or 512-byte
// units when a cluster is larger than an index block.
bool BlockOffset(const ClusterRuns& runs, UINT64 vcn, DWORD spc, UINT64& out) {
  const UINT64 at = spc * SECTOR_BYTES > INDX_BLOCK_BYTES ? vcn : vcn * spc;
  UINT64 cluster = at / spc;
  for (const auto& [lcn, count] : runs) {
    if (cluster < count) {
      out = (lcn + cluster) * spc + at % spc;
      return true;
    }
    cluster -= count;
  }
  return false;
}

// The votes, and where each placing's vote lies in them.
struct VoteBox {
  std::vector<StartVote> votes;
  std::unordered_map<UINT64, size_t> at;  // by first sector * 256 + spc
};

// One vote of the folder for the placing; a folder counts once however many of its blocks agree
// (its votes come one after another).
void CastStartVote(VoteBox& box, UINT64 first, DWORD spc, size_t folder) {
  const auto [it, added] = box.at.try_emplace(first * 256 + spc, box.votes.size());
  if (added) {
    box.votes.push_back({first, spc, {folder}});
    return;
  }
  std::vector<size_t>& folders = box.votes[it->second].folders;
  if (folders.back() != folder) folders.push_back(folder);
}

struct FoundLists {
  std::unordered_map<DWORD, std::vector<UINT64>> blocksByOwner;
  std::unordered_map<DWORD, std::unordered_set<DWORD>> childrenByParent;
};

FoundLists SortFound(const std::vector<NtfsFoundRecord>& found, const std::vector<NtfsFoundIndx>& indx) {
  FoundLists l;
  for (const NtfsFoundIndx& b : indx) {
    std::vector<UINT64>& v = l.blocksByOwner[b.owner];
    if (v.size() < kMaxBlocksPerFolder) v.push_back(b.start);
  }
  for (const NtfsFoundRecord& r : found)
    if (r.hit && (r.hit->flags & kInUse)) l.childrenByParent[r.hit->parent].insert(r.hit->recordNumber);
  return l;
}

// Every folder's votes: each of its blocks, for every cluster size that puts it inside the source.
std::vector<StartVote> CollectVotes(ScanState* state, DeviceHandle& device,
                                    const std::vector<NtfsFoundRecord>& found, const FoundLists& l,
                                    UINT64 sourceFirst) {
  VoteBox box;
  size_t folders = 0;
  for (size_t i = 0; i < found.size() && folders < kMaxFolders; ++i) {
    if (state && state->load() == SCAN_STOP) break;
    const NtfsFoundRecord& d = found[i];
    if (!d.hit || (d.hit->flags & (kInUse | kDirectory | kIndexAlloc)) != (kInUse | kDirectory | kIndexAlloc))
      continue;
    const auto blocks = l.blocksByOwner.find(d.hit->recordNumber);
    const auto children = l.childrenByParent.find(d.hit->recordNumber);
    if (blocks == l.blocksByOwner.end() || children == l.childrenByParent.end() ||
        children->second.size() < kMinChildMatches)
      continue;
    ++folders;
    ClusterRuns runs;
    if (!ReadIndexAllocRuns(device, d.start, d.hit->recordNumber, d.hit->recordBytes, runs)) continue;
    for (UINT64 x : blocks->second) {
      UINT64 vcn = 0, offset = 0;
      if (!ReadFolderBlock(device, x, children->second, vcn)) continue;
      for (DWORD spc = 1; spc <= kMaxSpc; spc *= 2)
        if (BlockOffset(runs, vcn, spc, offset) && offset <= x && x - offset >= sourceFirst)
          CastStartVote(box, x - offset, spc, i);
    }
  }
  return std::move(box.votes);
}

// The placing most folders agree on; none when fewer than kMinFolders do or another placing
// has as many.
const StartVote* Leader(const std::vector<StartVote>& votes) {
  const StartVote* best = nullptr;
  bool tied = false;
  for (const StartVote& v : votes) {
    if (best && v.folders.size() == best->folders.size()) tied = true;
    if (!best || v.folders.size() > best->folders.size()) best = &v, tied = false;
  }
  return best && !tied && best->folders.size() >= kMinFolders ? best : nullptr;
}

// Where record 0 lay for most of the voting folders, on a cluster boundary of the placing.
bool VotedMftBase(const std::vector<NtfsFoundRecord>& found, const StartVote& v, UINT64& base) {
  std::unordered_map<UINT64, size_t> bases;
  for (size_t i : v.folders) {
    const UINT64 offset = found[i].hit->RecordSectors() * found[i].hit->recordNumber;
    if (found[i].start < offset) continue;
    const UINT64 b = found[i].start - offset;
    if (b > v.first && (b - v.first) % v.spc == 0) ++bases[b];
  }
  size_t most = 0;
  for (const auto& [b, n] : bases)
    if (n > most || (n == most && b < base)) most = n, base = b;
  return most > 0;
}

bool GuessFromVote(const std::vector<NtfsFoundRecord>& found, const std::vector<MftStretch>& stretches,
                   const StartVote& v, UINT64 sourceEnd, const std::vector<UINT64>& placedMftStarts,
                   NtfsVolumeGuess& out) {
  UINT64 base = 0;
  if (v.first >= sourceEnd || !VotedMftBase(found, v, base)) return false;
  if (std::find(placedMftStarts.begin(), placedMftStarts.end(), base) != placedMftStarts.end()) return false;
  const auto mft =
      std::find_if(stretches.begin(), stretches.end(), [&](const MftStretch& s) { return s.base == base; });
  if (mft == stretches.end()) return false;
  out = NtfsVolumeGuess{};
  out.firstSector = v.first;
  out.spc = v.spc;
  out.mftCluster = (base - v.first) / v.spc;
  out.sectorCount = sourceEnd - v.first;
  out.score = int(2 * v.folders.size());
  out.mftRuns = MftStretchRuns(stretches, *mft, v.first, v.spc, sourceEnd);
  out.recordBytes = mft->recordBytes;
  return true;
}

}  // namespace

std::vector<NtfsVolumeGuess> GuessNtfsVolumesFromIndx(ScanState* state, DeviceHandle& device,
                                                      const std::vector<NtfsFoundRecord>& found,
                                                      const std::vector<NtfsFoundIndx>& indx,
                                                      UINT64 sourceFirst, UINT64 sourceEnd,
                                                      const std::vector<UINT64>& placedMftStarts) {
  std::vector<NtfsVolumeGuess> out;
  std::vector<StartVote> votes = CollectVotes(state, device, found, SortFound(found, indx), sourceFirst);
  if (votes.empty()) return out;
  const std::vector<MftStretch> stretches = FindMftStretches(found);
  // Each decided volume takes its folders out of the vote; the rest may place another volume.
  while (out.size() < kMaxVolumes) {
    if (state && state->load() == SCAN_STOP) break;
    const StartVote* leader = Leader(votes);
    if (!leader) break;
    NtfsVolumeGuess guess;
    if (GuessFromVote(found, stretches, *leader, sourceEnd, placedMftStarts, guess)) {
      guess.sectorUnit = std::max<DWORD>(TableSectorBytes(device) / SECTOR_BYTES, 1);
      out.push_back(std::move(guess));
    }
    const std::unordered_set<size_t> used(leader->folders.begin(), leader->folders.end());
    for (StartVote& v : votes)
      v.folders.erase(
          std::remove_if(v.folders.begin(), v.folders.end(), [&](size_t f) { return used.count(f); }),
          v.folders.end());
  }
  return out;
}
