// Placing a lost NTFS volume from its found MFT records, and listing it.
#include "parsefilesystem/ntfsrebuild.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <string_view>

#include "core/config.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/ntfsevidence.h"
#include "parsefilesystem/parttable.h"
#include "parsefilesystem/runlist.h"

namespace {

constexpr DWORD kMaxSpc = 128;         // 64 KiB clusters: larger votes are not a cluster size
constexpr size_t kEvidenceHits = 4;    // found $UpCase / $AttrDef records tried per volume
constexpr size_t kRecordsConfirm = 8;  // records in place that confirm a placing alone
constexpr size_t kMaxAnchors = 256;    // found $MFT records tried as volume anchors
constexpr DWORD kExtendRecord = 11;    // $Extend: the files in it are the volume's own

// A part that only resolves run lists: its first sector and cluster size.
PartInfo Placing(UINT64 first, DWORD spc) {
  PartInfo p;
  p.firstSector = first;
  p.bootSector[13] = BYTE(spc);
  return p;
}

struct Evidence {
  UINT64 mirror = 0;                    // $MFTMirr's cluster named next to the anchor
  UINT64 volumeClusters = 0;            // from $Bitmap's size; 0 when unknown
  std::vector<UINT64> upcase, attrDef;  // clusters named by found records
};

Evidence GatherEvidence(const std::vector<NtfsFoundRecord>& found, size_t anchor) {
  Evidence e;
  const UINT64 s = found[anchor].start;
  const DWORD recordBytes = found[anchor].hit->recordBytes;
  for (const NtfsFoundRecord& r : found) {
    if (!r.hit || r.hit->recordBytes != recordBytes) continue;
    const FileRecordHit& h = *r.hit;
    // Records of the same copy of the MFT's first records sit right after the anchor.
    const bool sameCopy = r.start > s && r.start - s == h.RecordSectors() * h.recordNumber;
    if (sameCopy && IsNtfsRecordNamed(h, 1, u"$MFTMirr")) e.mirror = FirstRunCluster(h.runs);
    if (sameCopy && IsNtfsRecordNamed(h, 6, u"$Bitmap") && h.size <= (UINT64(1) << 40))
      e.volumeClusters = h.size * 8;
    if (IsNtfsRecordNamed(h, 10, u"$UpCase") && e.upcase.size() < kEvidenceHits)
      if (UINT64 c = FirstRunCluster(h.runs)) e.upcase.push_back(c);
    if (IsNtfsRecordNamed(h, 4, u"$AttrDef") && e.attrDef.size() < kEvidenceHits)
      if (UINT64 c = FirstRunCluster(h.runs)) e.attrDef.push_back(c);
  }
  return e;
}

// How many found records beyond the system records sit where the MFT runs put them (counted
// up to kRecordsConfirm). Records of the run the anchor itself starts say nothing about the
// cluster size: they follow it whatever the size is, so they are left out then.
size_t RecordsInPlace(const std::vector<NtfsFoundRecord>& found, const RunExtentList& mft, bool anchorRun,
                      DWORD recordBytes) {
  size_t n = 0;
  const UINT64 skipFrom = mft[0].firstSector, skipTo = anchorRun ? skipFrom + mft[0].sectorCount : skipFrom;
  for (const NtfsFoundRecord& r : found) {
    UINT64 at = 0;
    if (!r.hit || r.hit->recordBytes != recordBytes || r.hit->recordNumber < 16 ||
        !MftRecordLba(mft, r.hit->recordNumber, at, recordBytes) || at != r.start ||
        (at >= skipFrom && at < skipTo))
      continue;
    if (++n == kRecordsConfirm) break;
  }
  return n;
}

bool AnyAt(DeviceHandle& device, const std::vector<UINT64>& clusters, UINT64 first, DWORD spc,
           bool (*check)(DeviceHandle&, UINT64)) {
  for (UINT64 c : clusters)
    if (check(device, first + c * spc)) return true;
  return false;
}

int ScorePlacing(DeviceHandle& device, const std::vector<NtfsFoundRecord>& found, const Evidence& e,
                 const FileRecordHit& mftHit, UINT64 other, bool anchorIsMft, UINT64 first, DWORD spc) {
  const std::vector<BYTE>& mftRuns = mftHit.runs;
  int score = 0;
  if (other && NtfsRecordAt(device, first + other * spc, 0, mftHit.recordBytes)) score += 2;
  if (AnyAt(device, e.upcase, first, spc, UpcaseAt)) score += 2;
  if (AnyAt(device, e.attrDef, first, spc, AttrDefAt)) score += 2;
  RunExtentList mft;
  // Records of a later MFT run land in place for the right cluster size only: many of them
  // confirm the placing when the first run (and with it $UpCase and $AttrDef) is gone.
  if (ResolveRunLbas(Placing(first, spc), mftRuns.data(), mftRuns.size(), mft)) {
    const size_t inPlace = RecordsInPlace(found, mft, anchorIsMft, mftHit.recordBytes);
    score += inPlace >= kRecordsConfirm ? 2 : inPlace > 0 ? 1 : 0;
  }
  return score;
}

bool ListsFiles(const PartInfo& part) {
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i);
    if (f && f->name && f->name[0] != u'$' && (f->Kind() == KIND_FILE || f->Kind() == KIND_DELETED_FILE))
      return true;
  }
  return false;
}

}  // namespace

bool GuessNtfsVolume(DeviceHandle& device, const std::vector<NtfsFoundRecord>& found, size_t anchor,
                     UINT64 sourceFirst, UINT64 sourceEnd, NtfsVolumeGuess& out) {
  if (anchor >= found.size() || !found[anchor].hit || !IsNtfsRecordNamed(*found[anchor].hit, 0, u"$MFT"))
    return false;
  const FileRecordHit& mftHit = *found[anchor].hit;
  const UINT64 s = found[anchor].start, mftCluster = FirstRunCluster(mftHit.runs);
  if (mftCluster == 0) return false;
  const Evidence e = GatherEvidence(found, anchor);
  NtfsVolumeGuess best;
  // A cluster is never smaller than the device's own sector.
  const DWORD unit = TableSectorBytes(device) / SECTOR_BYTES;
  // The anchor is either the MFT's own record 0 or its copy in the mirror.
  for (const UINT64 here : {mftCluster, e.mirror}) {
    if (here == 0) continue;
    const UINT64 other = here == mftCluster ? e.mirror : mftCluster;
    for (DWORD spc = std::max<DWORD>(unit, 1); spc <= kMaxSpc; spc *= 2) {
      if (here > s / spc) break;
      const UINT64 first = s - here * spc;
      if (first < sourceFirst) continue;
      const int score = ScorePlacing(device, found, e, mftHit, other, here == mftCluster, first, spc);
      if (score <= best.score) continue;
      best.score = score;
      best.firstSector = first;
      best.spc = spc;
    }
  }
  if (best.score < NTFS_GUESS_MIN_SCORE) return false;
  best.mftCluster = mftCluster;
  best.mirrorCluster = e.mirror;
  best.recordBytes = mftHit.recordBytes;
  best.sectorUnit = std::max<DWORD>(unit, 1);
  const UINT64 room = sourceEnd > best.firstSector ? sourceEnd - best.firstSector : 0;
  const UINT64 claimed =
      e.volumeClusters && e.volumeClusters <= room / best.spc ? e.volumeClusters * best.spc : 0;
  best.sectorCount = claimed ? claimed : room;
  out = best;
  return best.sectorCount > 0;
}

void MakeNtfsBootCopy(const NtfsVolumeGuess& g, BYTE* boot) {
  std::memset(boot, 0, SECTOR_BYTES);
  boot[0] = 0xEB, boot[1] = 0x52, boot[2] = 0x90;
  std::memcpy(boot + 3, "NTFS    ", 8);
  // In the device's own sectors where the cluster holds whole ones, as the format wrote it.
  const DWORD unit = g.sectorUnit > 1 && g.spc % g.sectorUnit == 0 ? g.sectorUnit : 1;
  PutLe16(boot + 11, WORD(SECTOR_BYTES * unit));
  boot[13] = BYTE(g.spc / unit);
  boot[21] = 0xF8;
  PutLe64(boot + 40, g.sectorCount / unit ? g.sectorCount / unit - 1 : 0);
  PutLe64(boot + 48, g.mftCluster);
  PutLe64(boot + 56, g.mirrorCluster ? g.mirrorCluster : g.mftCluster);
  // 0xF6, 0xF5 or 0xF4: a negative byte, 2^10 to 2^12 bytes a record.
  boot[64] = BYTE(-std::countr_zero(MftRecordSizeOr1024(g.recordBytes)));
  boot[68] = 0xF4;  // 4096-byte index blocks
  boot[510] = 0x55, boot[511] = 0xAA;
}

namespace {

// An NTFS volume the scan placed on the device, before its boot sector and files are filled in.
PartInfo NewFoundNtfsPart(const CString& devicePath, UINT64 firstSector, UINT64 sectorCount) {
  PartInfo part;
  part.Reset();
  part.fsCode = FS_NTFS;
  part.kind = PART_KIND_RAWPART;
  part.fsName = u"NTFS";
  part.devicePath = devicePath;
  part.firstSector = firstSector;
  part.sectorCount = sectorCount;
  return part;
}

}  // namespace

bool BuildRebuiltNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const NtfsVolumeGuess& guess, PartInfo& out, ScanFindings* findings) {
  PartInfo part = NewFoundNtfsPart(devicePath, guess.firstSector, guess.sectorCount);
  MakeNtfsBootCopy(guess, part.bootSector);
  if (guess.mftRuns.empty())
    FillNtfsPartInfo(device, part);
  else
    FillNtfsPartInfo(device, part, guess.mftRuns);
  const BOOL parsed = guess.mftRuns.empty()
                          ? ParseNtfs(state, part, IndexEntries::Place, findings)
                          : ParseNtfsWithMftRuns(state, part, IndexEntries::Place, guess.mftRuns, findings);
  if (!parsed || !ListsFiles(part)) {
    part.FreeFiles();
    return false;
  }
  part.caption = FormatVolumeCaption(part);
  out = part;
  return true;
}

namespace {

// A found record of the earlier volume and where it lies.
struct EarlierRecord {
  UINT64 sector = 0;
  const FileRecordHit* hit = nullptr;
};

bool InsideRuns(const RunExtentList& runs, UINT64 sector) {
  for (const RunExtent& r : runs)
    if (sector >= r.firstSector && sector - r.firstSector < r.sectorCount) return true;
  return false;
}

// The found records inside the partition [first, end) that sit where the MFT runs put them, from
// record firstRecord on and none among the live volume's own (inside liveMft), each number once.
std::vector<EarlierRecord> EarlierRecordsAt(const std::vector<NtfsFoundRecord>& found,
                                            const RunExtentList& mft, UINT64 firstRecord, DWORD recordBytes,
                                            const RunExtentList& liveMft, UINT64 first, UINT64 end) {
  std::vector<EarlierRecord> records;
  for (const NtfsFoundRecord& r : found) {
    UINT64 at = 0;
    if (!r.hit || r.hit->recordBytes != recordBytes || r.hit->recordNumber < firstRecord ||
        r.hit->parent == kExtendRecord || r.start < first || r.start >= end || InsideRuns(liveMft, r.start) ||
        !MftRecordLba(mft, r.hit->recordNumber, at, recordBytes) || at != r.start)
      continue;
    records.push_back({r.start, r.hit.get()});
  }
  auto byNumber = [](const EarlierRecord& a, const EarlierRecord& b) {
    return a.hit->recordNumber < b.hit->recordNumber;
  };
  std::sort(records.begin(), records.end(), byNumber);
  records.erase(std::unique(records.begin(), records.end(),
                            [](const EarlierRecord& a, const EarlierRecord& b) {
                              return a.hit->recordNumber == b.hit->recordNumber;
                            }),
                records.end());
  return records;
}

// The sectors of those records; each extent holds consecutive ones.
RunExtentList EarlierRecordExtents(const std::vector<EarlierRecord>& records, DWORD recordBytes) {
  const UINT64 recordSectors = recordBytes / SECTOR_BYTES;
  RunExtentList extents;
  for (const EarlierRecord& r : records) {
    if (!extents.empty() && extents.back().firstSector + extents.back().sectorCount == r.sector) {
      extents.back().sectorCount += recordSectors;
      continue;
    }
    RunExtent e;
    e.firstSector = r.sector;
    e.sectorCount = recordSectors;
    extents.push_back(e);
  }
  return extents;
}

// The cluster size (512-byte sectors, a multiple of unit) the earlier volume's own records show:
// a non-resident $DATA's allocated size is its runs' clusters, sparse ones too, times the
// cluster size. The size most records give wins, prefer on a tie; prefer when none tells.
DWORD VotedClusterSectors(const std::vector<EarlierRecord>& records, DWORD unit, DWORD prefer = 0) {
  std::map<DWORD, size_t> votes;
  for (const EarlierRecord& r : records) {
    const FileRecordHit* h = r.hit;
    if (h->runs.empty() || h->allocated == 0) continue;
    UINT64 clusters = 0;
    for (const auto& [delta, count] : DecodeDataRuns(h->runs.data(), h->runs.size())) {
      clusters += count;
      if (clusters > h->allocated) break;
    }
    if (clusters == 0 || clusters > h->allocated || h->allocated % clusters != 0) continue;
    const UINT64 bytes = h->allocated / clusters;
    if (!std::has_single_bit(bytes) || bytes < SECTOR_BYTES || bytes / SECTOR_BYTES > kMaxSpc) continue;
    if (const DWORD spc = DWORD(bytes / SECTOR_BYTES); spc % unit == 0) ++votes[spc];
  }
  DWORD best = prefer;
  size_t most = votes.count(prefer) ? votes[prefer] : 0;
  for (const auto& [spc, n] : votes)
    if (n > most) best = spc, most = n;
  return best;
}

// Where the earlier volume's MFT lay by its own record 0, found inside the partition outside the
// live MFT: its $DATA's first run puts it a whole number of clusters past the partition's start,
// at the cluster size its own records vote for (or, when none votes, the only one that fits).
// With several such records, the one whose MFT places the most found records wins.
struct EarlierMft {
  RunExtentList runs;
  DWORD spc = 0;
  size_t records = 0;
};
EarlierMft FindEarlierMft(const std::vector<NtfsFoundRecord>& found, const PartInfo& live,
                          const RunExtentList& liveMft, DWORD recordBytes, DWORD unit) {
  const UINT64 first = live.firstSector, end = live.firstSector + live.sectorCount;
  EarlierMft best;
  for (const NtfsFoundRecord& r : found) {
    if (!r.hit || r.hit->recordBytes != recordBytes || r.start <= first || r.start >= end ||
        InsideRuns(liveMft, r.start) || !IsNtfsRecordNamed(*r.hit, 0, u"$MFT"))
      continue;
    const UINT64 cluster = FirstRunCluster(r.hit->runs), offset = r.start - first;
    if (cluster == 0 || offset % cluster != 0) continue;
    const UINT64 spc = offset / cluster;
    if (!std::has_single_bit(spc) || spc < unit || spc > kMaxSpc || spc % unit != 0) continue;
    // The live volume's own $MFT record, as its mirror copy holds it, describes the live MFT.
    if (first + cluster * PartClusterSectors(live) == liveMft[0].firstSector) continue;
    RunExtentList mft;
    if (!ResolveRunLbas(Placing(first, DWORD(spc)), r.hit->runs.data(), r.hit->runs.size(), mft) ||
        mft[0].firstSector != r.start)
      continue;
    const std::vector<EarlierRecord> records =
        EarlierRecordsAt(found, mft, NTFS_FIRST_USER_RECORD, recordBytes, liveMft, first, end);
    const DWORD voted = VotedClusterSectors(records, unit);
    if ((voted != 0 && voted != spc) || records.size() <= best.records) continue;
    best.runs = mft;
    best.spc = DWORD(spc);
    best.records = records.size();
  }
  return best;
}

// The earlier MFT as the part keeps it, its first records placed where nothing reads: they are
// the live volume's now, or system files of a volume that is gone. An attribute list naming one
// of them finds no record of its own there.
RunExtentList HideFirstRecords(const RunExtentList& mft, UINT64 records, UINT64 recordSectors) {
  RunExtentList out(1);
  out[0].firstSector = UINT64(RUN_SPARSE_DELTA);
  out[0].sectorCount = records * recordSectors;
  UINT64 skip = out[0].sectorCount;
  for (RunExtent run : mft) {
    const UINT64 cut = std::min(skip, run.sectorCount);
    skip -= cut;
    if (cut == run.sectorCount) continue;
    run.firstSector += cut;
    run.sectorCount -= cut;
    out.push_back(run);
  }
  return out;
}

// Gives the boot-sector copy another cluster size; its record and index-block sizes stay in
// bytes (a positive byte there counts clusters, which would change with them).
void SetBootClusterSectors(BYTE* boot, DWORD spc) {
  const DWORD recordBytes = NtfsRecordBytes(boot);
  const UINT64 indexBytes = UINT64(boot[68]) * Le16(boot + 11) * boot[13];
  boot[13] = BYTE(spc / BootSectorScale(boot));
  boot[64] = BYTE(-std::countr_zero(recordBytes));
  if (!(boot[68] & 0x80) && std::has_single_bit(indexBytes)) boot[68] = BYTE(-std::countr_zero(indexBytes));
}

}  // namespace

bool BuildEarlierNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const PartInfo& live, const std::vector<NtfsFoundRecord>& found, PartInfo& out,
                          ScanFindings* findings) {
  PartInfo part = NewFoundNtfsPart(devicePath, live.firstSector, live.sectorCount);
  std::copy(std::begin(live.bootSector), std::end(live.bootSector), part.bootSector);
  RunExtentList liveRuns;
  if (!ReadMftRuns(device, part, liveRuns)) return false;
  const DWORD recordBytes = NtfsRecordBytes(part.bootSector);
  const UINT64 recordSectors = recordBytes / SECTOR_BYTES;
  const DWORD unit = BootSectorScale(part.bootSector);
  const UINT64 end = live.firstSector + live.sectorCount;
  EarlierNtfsLive liveFacts;
  const UINT64 liveRecords = MftRecordCount(part, liveRuns);
  // Where the earlier volume's own record 0 says its MFT lay; without it, where a format that
  // keeps the MFT's byte (as mkntfs does for one cluster size and another) put both: the
  // earlier records past the live MFT's data size are still in their places.
  EarlierMft earlier = FindEarlierMft(found, live, liveRuns, recordBytes, unit);
  UINT64 firstRecord = NTFS_FIRST_USER_RECORD;
  if (earlier.runs.empty()) {
    RunExtent inPlace;
    inPlace.firstSector = liveRuns[0].firstSector;
    inPlace.sectorCount = end > inPlace.firstSector ? end - inPlace.firstSector : 0;
    earlier.runs = {inPlace};
    firstRecord = liveRecords;
  }
  liveFacts.records = firstRecord;
  const std::vector<EarlierRecord> records =
      EarlierRecordsAt(found, earlier.runs, firstRecord, recordBytes, liveRuns, live.firstSector, end);
  if (records.empty()) return false;
  const RunExtentList walked = EarlierRecordExtents(records, recordBytes);
  // The MFT up to the last record found: the rest of an in-place guess is no MFT at all.
  RunExtentList earlierMft;
  UINT64 keep = (records.back().hit->recordNumber + 1) * recordSectors;
  for (RunExtent run : earlier.runs) {
    if (keep == 0) break;
    run.sectorCount = std::min(run.sectorCount, keep);
    keep -= run.sectorCount;
    earlierMft.push_back(run);
  }
  earlierMft = HideFirstRecords(earlierMft, firstRecord, recordSectors);
  LoadNtfsBitmap(state, part, liveFacts.clusters);
  liveFacts.clusterSectors = PartClusterSectors(part);
  // A format may choose another cluster size: the earlier files' runs count in their own.
  const DWORD spc = earlier.spc ? earlier.spc : VotedClusterSectors(records, unit, liveFacts.clusterSectors);
  if (spc != liveFacts.clusterSectors) SetBootClusterSectors(part.bootSector, spc);
  if (!ParseEarlierNtfs(state, part, walked, earlierMft, liveFacts, findings) || !ListsFiles(part)) {
    part.FreeFiles();
    return false;
  }
  part.label = GetLangText(u"NfEarlierVolume");
  part.caption = FormatVolumeCaption(part);
  out = part;
  return true;
}

bool IsEarlierNtfsPart(const PartInfo& part) {
  const RunExtentList mft = part.fsCode == FS_NTFS ? PartMftRuns(part) : RunExtentList();
  return !mft.empty() && mft[0].firstSector == UINT64(RUN_SPARSE_DELTA);
}

void RebuildNtfsFromScan(ScanState* state, DeviceHandle& device, const CString& devicePath,
                         const std::vector<NtfsFoundRecord>& found, const std::vector<NtfsFoundIndx>& indx,
                         UINT64 sourceFirst, UINT64 sourceEnd, std::vector<UINT64> knownStarts,
                         PartInfoVector& rebuilt, ScanFindings* findings) {
  std::vector<UINT64>& placed = knownStarts;
  std::vector<UINT64> placedMft;
  auto build = [&](const NtfsVolumeGuess& guess) {
    placedMft.push_back(guess.firstSector + guess.mftCluster * guess.spc);
    if (std::find(placed.begin(), placed.end(), guess.firstSector) != placed.end()) return;
    placed.push_back(guess.firstSector);
    PartInfo part;
    if (BuildRebuiltNtfsPart(state, device, devicePath, guess, part, findings)) rebuilt.push_back(part);
  };
  size_t tried = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    if (state && state->load() == SCAN_STOP) return;
    if (!found[i].hit || !IsNtfsRecordNamed(*found[i].hit, 0, u"$MFT")) continue;
    // Each try walks every found record: a disk full of old volumes must not stall the end of scan.
    if (++tried > kMaxAnchors) break;
    NtfsVolumeGuess guess;
    if (GuessNtfsVolume(device, found, i, sourceFirst, sourceEnd, guess)) build(guess);
  }
  for (const NtfsVolumeGuess& guess :
       GuessNtfsVolumesWithoutRecord0(state, device, found, sourceFirst, sourceEnd, placedMft)) {
    if (state && state->load() == SCAN_STOP) return;
    build(guess);
  }
  // Last, what only the folders' index blocks can place: their MFT's first run is gone.
  if (indx.empty() || (state && state->load() == SCAN_STOP)) return;
  for (const NtfsVolumeGuess& guess :
       GuessNtfsVolumesFromIndx(state, device, found, indx, sourceFirst, sourceEnd, placedMft)) {
    if (state && state->load() == SCAN_STOP) return;
    build(guess);
  }
}
