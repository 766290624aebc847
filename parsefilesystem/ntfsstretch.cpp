// Placing an NTFS volume whose $MFT record is gone from the MFT and from its mirror: the found
// records in sequence give the MFT's start, the mirror's copy of record 1 or the upper-case table
// the cluster size and the volume's first sector, each confirmed by what else lies in place.
#include "parsefilesystem/ntfsstretch.h"

#include <algorithm>

#include "parsefilesystem/ntfsevidence.h"
#include "parsefilesystem/parttable.h"

namespace {

constexpr size_t kMinStretchRecords = 8;
constexpr int kMinSystemNames = 3;
constexpr size_t kMaxStretchesTried = 64;
constexpr size_t kMaxMirrorCopies = 4;
constexpr size_t kMaxUpcaseHits = 4;
constexpr size_t kMaxUpcaseProbes = 2;  // windows read per rebuild: each is up to 64 MiB
constexpr size_t kMaxChainedRuns = 64;
constexpr DWORD kMaxSpc = 128;
constexpr UINT64 kUpcaseProbeSectors = 65536;  // 32 MiB each side of the MFT's start
constexpr DWORD kProbePieceSectors = 2048;
constexpr UINT64 kUsualMftSectors = 6291456;

struct StretchEvidence {
  UINT64 mirror = 0, upcase = 0, attrDef = 0, volumeClusters = 0;
  UINT64 rootIndex = 0;  // the root folder's first index block: records of 4096 bytes hold $AttrDef
  DWORD recordBytes = MFT_RECORD_BYTES;
};

}  // namespace

// Sorting (base, record) pairs keeps the memory at 16 bytes a record however many records a
// large disk gives.
std::vector<MftStretch> FindMftStretches(const std::vector<NtfsFoundRecord>& found) {
  std::vector<std::pair<UINT64, size_t>> byBase;
  byBase.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (!found[i].hit) continue;
    const UINT64 offset = found[i].hit->RecordSectors() * found[i].hit->recordNumber;
    if (found[i].start >= offset) byBase.push_back({found[i].start - offset, i});
  }
  std::sort(byBase.begin(), byBase.end());
  std::vector<MftStretch> out;
  for (size_t i = 0, j = 0; i < byBase.size(); i = j) {
    while (j < byBase.size() && byBase[j].first == byBase[i].first) ++j;
    if (j - i < 2) continue;
    MftStretch s;
    s.base = byBase[i].first;
    s.recordBytes = found[byBase[i].second].hit->recordBytes;
    for (size_t k = i; k < j; ++k) {
      // Records of the other size meet this base by chance only.
      if (found[byBase[k].second].hit->recordBytes != s.recordBytes) continue;
      const DWORD n = found[byBase[k].second].hit->recordNumber;
      s.lowest = std::min(s.lowest, n);
      s.highest = std::max(s.highest, n);
      s.members.push_back(byBase[k].second);
    }
    if (s.members.size() >= 2) out.push_back(std::move(s));
  }
  std::stable_sort(out.begin(), out.end(), [](const MftStretch& a, const MftStretch& b) {
    return a.members.size() > b.members.size();
  });
  return out;
}

namespace {

// The MFT's own first records, without its record 0: a mirror holds only the first few.
bool LooksLikeMftWithoutRecord0(const MftStretch& s, const std::vector<NtfsFoundRecord>& found) {
  if (s.members.size() < kMinStretchRecords || s.highest < 16) return false;
  static constexpr std::pair<DWORD, std::u16string_view> kSystem[] = {
      {1, u"$MFTMirr"}, {2, u"$LogFile"}, {3, u"$Volume"}, {4, u"$AttrDef"}, {5, u"."},       {6, u"$Bitmap"},
      {7, u"$Boot"},    {8, u"$BadClus"}, {9, u"$Secure"}, {10, u"$UpCase"}, {11, u"$Extend"}};
  int named = 0;
  for (size_t i : s.members) {
    const FileRecordHit& h = *found[i].hit;
    if (IsNtfsRecordNamed(h, 0, u"$MFT")) return false;
    for (const auto& [number, name] : kSystem) named += IsNtfsRecordNamed(h, number, name) ? 1 : 0;
  }
  return named >= kMinSystemNames;
}

StretchEvidence GatherStretchEvidence(const MftStretch& s, const std::vector<NtfsFoundRecord>& found) {
  StretchEvidence e;
  e.recordBytes = s.recordBytes;
  for (size_t i : s.members) {
    const FileRecordHit& h = *found[i].hit;
    if (IsNtfsRecordNamed(h, 1, u"$MFTMirr")) e.mirror = FirstRunCluster(h.runs);
    if (IsNtfsRecordNamed(h, 4, u"$AttrDef")) e.attrDef = FirstRunCluster(h.runs);
    if (IsNtfsRecordNamed(h, 10, u"$UpCase")) e.upcase = FirstRunCluster(h.runs);
    if (IsNtfsRecordNamed(h, 5, u".")) e.rootIndex = h.indexCluster;
    if (IsNtfsRecordNamed(h, 6, u"$Bitmap") && h.size <= (UINT64(1) << 40)) e.volumeClusters = h.size * 8;
  }
  return e;
}

// Where the mirror's copies of record 1 lie: the mirror starts one record before each.
std::vector<UINT64> MirrorStarts(const std::vector<NtfsFoundRecord>& found, UINT64 mirrorCluster,
                                 const MftStretch& mft) {
  std::vector<UINT64> out;
  const UINT64 back = mft.RecordSectors();
  for (const NtfsFoundRecord& r : found) {
    if (!r.hit || r.hit->recordBytes != mft.recordBytes || r.start < back || r.start - back == mft.base ||
        !IsNtfsRecordNamed(*r.hit, 1, u"$MFTMirr"))
      continue;
    if (FirstRunCluster(r.hit->runs) != mirrorCluster) continue;
    out.push_back(r.start - back);
    if (out.size() == kMaxMirrorCopies) break;
  }
  return out;
}

// Sectors near the MFT's start that hold the start of an upper-case table.
std::vector<UINT64> UpcaseSectorsNear(DeviceHandle& device, UINT64 base, UINT64 sourceFirst,
                                      UINT64 sourceEnd) {
  std::vector<UINT64> out;
  const UINT64 from = std::max(sourceFirst, base > kUpcaseProbeSectors ? base - kUpcaseProbeSectors : 0);
  const UINT64 to = std::min(sourceEnd, base + kUpcaseProbeSectors);
  std::vector<BYTE> piece(size_t(kProbePieceSectors) * SECTOR_BYTES);
  for (UINT64 s = from; s < to && out.size() < kMaxUpcaseHits; s += kProbePieceSectors) {
    const DWORD n = DWORD(std::min<UINT64>(kProbePieceSectors, to - s));
    if (!ReadSectors(device, piece.data(), s, n)) continue;
    for (DWORD i = 0; i < n && out.size() < kMaxUpcaseHits; ++i)
      if (IsUpcaseSector(piece.data() + size_t(i) * SECTOR_BYTES)) out.push_back(s + i);
  }
  return out;
}

struct Placing {
  UINT64 first = 0;
  DWORD spc = 0;
  int derived = 0;  // the points of the check the placing was derived from, which proves nothing
};

// Checks that pass for the placing, two points each, less the one it was derived from.
int ScoreStretchPlacing(DeviceHandle& device, const StretchEvidence& e, const Placing& p) {
  int score = -p.derived;
  if (e.mirror &&
      NtfsRecordAt(device, p.first + e.mirror * p.spc + e.recordBytes / SECTOR_BYTES, 1, e.recordBytes))
    score += 2;
  if (e.upcase && UpcaseAt(device, p.first + e.upcase * p.spc)) score += 2;
  if (e.attrDef && AttrDefAt(device, p.first + e.attrDef * p.spc)) score += 2;
  if (e.rootIndex && IndxAt(device, p.first + e.rootIndex * p.spc)) score += 2;
  return score;
}

// Placings that put the sector at the cluster, for every cluster size.
void AddPlacings(UINT64 sector, UINT64 cluster, std::vector<Placing>& out) {
  for (DWORD spc = 1; spc <= kMaxSpc && cluster <= sector / spc; spc *= 2)
    out.push_back({sector - cluster * spc, spc, 2});
}

std::vector<Placing> CandidatePlacings(DeviceHandle& device, const std::vector<NtfsFoundRecord>& found,
                                       const MftStretch& mft, const StretchEvidence& e, UINT64 sourceFirst,
                                       UINT64 sourceEnd, size_t& probesLeft) {
  std::vector<Placing> out;
  if (e.mirror)
    for (UINT64 m : MirrorStarts(found, e.mirror, mft)) AddPlacings(m, e.mirror, out);
  if (out.empty() && e.upcase && probesLeft > 0) {
    --probesLeft;
    for (UINT64 u : UpcaseSectorsNear(device, mft.base, sourceFirst, sourceEnd))
      AddPlacings(u, e.upcase, out);
  }
  // Where large volumes keep their MFT: cluster 786432 of 4096 bytes. Only checks confirm it.
  if (mft.base >= kUsualMftSectors) out.push_back({mft.base - kUsualMftSectors, 8, 0});
  return out;
}

UINT64 RoundUp(UINT64 v, DWORD spc) { return (v + spc - 1) / spc * spc; }

// A run of the MFT in both forms: sectors on the device and clusters of the volume.
RunExtent MftRun(UINT64 at, UINT64 sectors, UINT64 first, DWORD spc, UINT64& prevCluster) {
  RunExtent run;
  run.firstSector = at;
  run.sectorCount = sectors;
  run.clusterCount = sectors / spc;
  const UINT64 cluster = (at - first) / spc;
  run.clusterDelta = INT64(cluster) - INT64(prevCluster);
  prevCluster = cluster;
  return run;
}

}  // namespace

RunExtentList MftStretchRuns(const std::vector<MftStretch>& all, const MftStretch& mft, UINT64 first,
                             DWORD spc, UINT64 end) {
  std::vector<const MftStretch*> later;
  for (const MftStretch& s : all)
    if (&s != &mft && s.members.size() >= 2 && s.lowest > mft.highest) later.push_back(&s);
  std::sort(later.begin(), later.end(),
            [](const MftStretch* a, const MftStretch* b) { return a->lowest < b->lowest; });
  // (first sector, first record) of each run; a run ends where the next one's records begin.
  std::vector<std::pair<UINT64, DWORD>> starts{{mft.base, 0}};
  DWORD highest = mft.highest;
  for (const MftStretch* s : later) {
    if (starts.size() == kMaxChainedRuns) break;
    const UINT64 at = s->base + s->RecordSectors() * s->lowest;
    if (s->recordBytes != mft.recordBytes || s->lowest <= highest || at < first || at >= end ||
        (at - first) % spc || (mft.RecordSectors() * (s->lowest - starts.back().second)) % spc)
      continue;
    starts.push_back({at, s->lowest});
    highest = s->highest;
  }
  RunExtentList runs;
  UINT64 prevCluster = 0;
  for (size_t i = 0; i < starts.size(); ++i) {
    const UINT64 perRecord = mft.RecordSectors();
    const UINT64 sectors = i + 1 < starts.size() ? perRecord * (starts[i + 1].second - starts[i].second)
                                                 : RoundUp(perRecord * (highest + 1 - starts[i].second), spc);
    runs.push_back(MftRun(starts[i].first, sectors, first, spc, prevCluster));
  }
  return runs;
}

namespace {

bool GuessFromStretch(DeviceHandle& device, const std::vector<NtfsFoundRecord>& found,
                      const std::vector<MftStretch>& all, const MftStretch& mft, UINT64 sourceFirst,
                      UINT64 sourceEnd, size_t& probesLeft, NtfsVolumeGuess& out) {
  const StretchEvidence e = GatherStretchEvidence(mft, found);
  if (!e.mirror && !e.upcase && !e.attrDef) return false;
  NtfsVolumeGuess best;
  // A cluster is never smaller than the device's own sector.
  const DWORD unit = std::max<DWORD>(TableSectorBytes(device) / SECTOR_BYTES, 1);
  for (const Placing& p : CandidatePlacings(device, found, mft, e, sourceFirst, sourceEnd, probesLeft)) {
    if (p.spc < unit || p.first < sourceFirst || mft.base <= p.first || (mft.base - p.first) % p.spc)
      continue;
    const int score = ScoreStretchPlacing(device, e, p);
    if (score <= best.score) continue;
    best.score = score;
    best.firstSector = p.first;
    best.spc = p.spc;
  }
  if (best.score < NTFS_GUESS_MIN_SCORE) return false;
  best.mftCluster = (mft.base - best.firstSector) / best.spc;
  best.mirrorCluster = e.mirror;
  best.recordBytes = mft.recordBytes;
  best.sectorUnit = unit;
  const UINT64 room = sourceEnd > best.firstSector ? sourceEnd - best.firstSector : 0;
  best.sectorCount =
      e.volumeClusters && e.volumeClusters <= room / best.spc ? e.volumeClusters * best.spc : room;
  best.mftRuns = MftStretchRuns(all, mft, best.firstSector, best.spc, best.firstSector + best.sectorCount);
  out = best;
  return best.sectorCount > 0;
}

}  // namespace

std::vector<NtfsVolumeGuess> GuessNtfsVolumesWithoutRecord0(ScanState* state, DeviceHandle& device,
                                                            const std::vector<NtfsFoundRecord>& found,
                                                            UINT64 sourceFirst, UINT64 sourceEnd,
                                                            const std::vector<UINT64>& placedMftStarts) {
  std::vector<NtfsVolumeGuess> out;
  const std::vector<MftStretch> all = FindMftStretches(found);
  size_t tried = 0, probesLeft = kMaxUpcaseProbes;
  for (const MftStretch& s : all) {
    if (s.members.size() < kMinStretchRecords || tried == kMaxStretchesTried) break;
    if (state && state->load() == SCAN_STOP) break;
    if (std::find(placedMftStarts.begin(), placedMftStarts.end(), s.base) != placedMftStarts.end()) continue;
    if (!LooksLikeMftWithoutRecord0(s, found)) continue;
    ++tried;
    NtfsVolumeGuess guess;
    if (GuessFromStretch(device, found, all, s, sourceFirst, sourceEnd, probesLeft, guess))
      out.push_back(std::move(guess));
  }
  return out;
}
