// An NTFS volume formatted over another: the earlier volume's MFT, placed by its own record 0 or
// in place past the live MFT, and its records listed as deleted files.
#include "parsefilesystem/ntfsearlier.h"

#include <algorithm>
#include <bit>
#include <map>

#include "core/config.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/ntfsevidence.h"
#include "parsefilesystem/ntfsstretch.h"
#include "parsefilesystem/runlist.h"
#include "sources/imagemarks.h"

namespace {

constexpr DWORD kExtendRecord = 11;    // $Extend: the files in it are the volume's own
constexpr DWORD kBitmapRecord = 6;     // $Bitmap: a bit for each of the volume's clusters
constexpr size_t kMaxMftAnchors = 64;  // found $MFT records tried per partition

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
                                            const RunExtentList& liveMft, UINT64 first, UINT64 end,
                                            const std::vector<SectorSpan>& taken = {}) {
  std::vector<EarlierRecord> records;
  for (const NtfsFoundRecord& r : found) {
    UINT64 at = 0;
    if (!r.hit || r.hit->recordBytes != recordBytes || r.hit->recordNumber < firstRecord ||
        r.hit->parent == kExtendRecord || r.start < first || r.start >= end || InsideRuns(liveMft, r.start) ||
        SpansHoldSector(taken, r.start) || !MftRecordLba(mft, r.hit->recordNumber, at, recordBytes) ||
        at != r.start)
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
    if (!std::has_single_bit(bytes) || bytes < SECTOR_BYTES || bytes / SECTOR_BYTES > NTFS_MAX_SPC) continue;
    if (const DWORD spc = DWORD(bytes / SECTOR_BYTES); spc % unit == 0) ++votes[spc];
  }
  DWORD best = prefer;
  size_t most = votes.count(prefer) ? votes[prefer] : 0;
  for (const auto& [spc, n] : votes)
    if (n > most) best = spc, most = n;
  return best;
}

// The MFT as a found record 0's own runs lay it out: its first run at the record itself, a whole
// number of clusters (spc sectors each) past the partition's start at first. Empty when they do not.
RunExtentList OwnMftRuns(const NtfsFoundRecord& r, UINT64 first, DWORD unit, DWORD& spc) {
  const UINT64 cluster = FirstRunCluster(r.hit->runs), offset = r.start - first;
  if (cluster == 0 || offset % cluster != 0) return {};
  const UINT64 size = offset / cluster;
  if (!std::has_single_bit(size) || size < unit || size > NTFS_MAX_SPC || size % unit != 0) return {};
  RunExtentList mft;
  if (!ResolveRunLbas(NtfsPlacing(first, DWORD(size)), r.hit->runs.data(), r.hit->runs.size(), mft) ||
      mft[0].firstSector != r.start)
    return {};
  spc = DWORD(size);
  return mft;
}

// The MFT from the found record 0 at start on as the found records lay it out by their own
// numbers, for a record 0 whose list is emptied or names other records: the stretch it begins
// and the later ones that follow it, in the cluster size the stretch's records vote for (spc,
// 0 when none votes). Empty when no stretch of files' records begins there: a mirror's copy
// begins one of its first four records only.
RunExtentList MftByRecordNumbers(const std::vector<NtfsFoundRecord>& found,
                                 const std::vector<MftStretch>& all, UINT64 start, DWORD recordBytes,
                                 const RunExtentList& liveMft, UINT64 first, UINT64 end, DWORD unit,
                                 DWORD& spc) {
  const auto s = std::find_if(all.begin(), all.end(), [&](const MftStretch& m) {
    return m.base == start && m.recordBytes == recordBytes && m.lowest == 0 &&
           m.highest >= NTFS_FIRST_USER_RECORD;
  });
  if (s == all.end()) return {};
  RunExtent own;
  own.firstSector = start;
  own.sectorCount = (UINT64(s->highest) + 1) * s->RecordSectors();
  spc = VotedClusterSectors(
      EarlierRecordsAt(found, RunExtentList{own}, NTFS_FIRST_USER_RECORD, recordBytes, liveMft, first, end),
      unit);
  return MftStretchRuns(all, *s, first, spc ? spc : unit, end);
}

// Where the earlier volume's MFT lay by its own record 0, found inside the partition outside the
// live MFT: its $DATA's first run puts it a whole number of clusters past the partition's start,
// at the cluster size its own records vote for (or, when none votes, the only one that fits); a
// list that is gone or damaged leaves the found records to lay it out by their own numbers.
// With several such records (or both layouts), the MFT that places the most found records wins.
struct EarlierMft {
  RunExtentList runs;
  DWORD spc = 0;
  size_t records = 0;
};
EarlierMft FindEarlierMft(const std::vector<NtfsFoundRecord>& found, const PartInfo& live,
                          const RunExtentList& liveMft, DWORD recordBytes, DWORD unit) {
  const UINT64 first = live.firstSector, end = live.firstSector + live.sectorCount;
  EarlierMft best;
  size_t tried = 0;
  std::vector<MftStretch> stretches;  // sorted out once, when a record 0 first needs them
  bool sorted = false;
  for (const NtfsFoundRecord& r : found) {
    if (!r.hit || r.hit->recordBytes != recordBytes || r.start <= first || r.start >= end ||
        InsideRuns(liveMft, r.start) || !IsNtfsRecordNamed(*r.hit, 0, u"$MFT"))
      continue;
    // The live volume's own $MFT record, as its mirror copy holds it, describes the live MFT.
    const UINT64 cluster = FirstRunCluster(r.hit->runs);
    if (cluster != 0 && first + cluster * PartClusterSectors(live) == liveMft[0].firstSector) continue;
    // Each try walks every found record: a partition formatted many times must not stall the end
    // of scan.
    if (++tried > kMaxMftAnchors) break;
    if (!sorted) stretches = FindMftStretches(found), sorted = true;
    DWORD ownSpc = 0, numberedSpc = 0;
    const RunExtentList own = OwnMftRuns(r, first, unit, ownSpc);
    const RunExtentList numbered =
        MftByRecordNumbers(found, stretches, r.start, recordBytes, liveMft, first, end, unit, numberedSpc);
    for (const auto& [mft, spc] : {std::pair{&own, ownSpc}, std::pair{&numbered, numberedSpc}}) {
      if (mft->empty()) continue;
      const std::vector<EarlierRecord> records =
          EarlierRecordsAt(found, *mft, NTFS_FIRST_USER_RECORD, recordBytes, liveMft, first, end);
      const DWORD voted = VotedClusterSectors(records, unit);
      if ((voted != 0 && spc != 0 && voted != spc) || records.size() <= best.records) continue;
      best.runs = *mft;
      best.spc = spc;
      best.records = records.size();
    }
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

// The end (one past its last sector) of the earlier volume that began at first with its MFT at
// mftSector, by its backup boot sector among boots: a volume's last sector, so it lies its
// total sector count past the start; only one past the live volume's end (liveEnd) tells
// anything. liveEnd when none does.
UINT64 EarlierVolumeEnd(const std::vector<FoundStructure>& boots, UINT64 first, UINT64 liveEnd,
                        UINT64 mftSector) {
  UINT64 end = liveEnd;
  for (const FoundStructure& b : boots) {
    if (b.kind != KEY_NTFS_DBR || !b.sector || b.sector->size() < SECTOR_BYTES) continue;
    const BYTE* boot = b.sector->data();
    const UINT64 scale = BootSectorScale(boot), total = Le64(boot + 40), spc = boot[13];
    if (total == 0 || total >= RUN_SPARSE_FIRST_SECTOR / scale || !std::has_single_bit(spc) ||
        b.startSector < first || b.startSector - first != total * scale || b.startSector + scale <= end)
      continue;
    const UINT64 mftCluster = Le64(boot + 48);
    if (mftCluster >= total / spc || first + mftCluster * spc * scale != mftSector) continue;
    end = b.startSector + scale;
  }
  return end;
}

// The same by the earlier volume's own $Bitmap, found where its MFT (placed by its own record 0)
// keeps record 6: a bit a cluster, so the volume ends no later than its bits reach (the size is
// rounded up to 8 bytes). liveEnd when that record is not there.
UINT64 EarlierBitmapEnd(const std::vector<NtfsFoundRecord>& found, const RunExtentList& mft,
                        DWORD recordBytes, UINT64 first, DWORD spc, UINT64 liveEnd) {
  UINT64 at = 0;
  if (spc == 0 || !MftRecordLba(mft, kBitmapRecord, at, recordBytes)) return liveEnd;
  for (const NtfsFoundRecord& r : found) {
    if (!r.hit || r.start != at || r.hit->recordBytes != recordBytes ||
        !IsNtfsRecordNamed(*r.hit, kBitmapRecord, u"$Bitmap") || r.hit->size == 0 ||
        r.hit->size > (RUN_SPARSE_FIRST_SECTOR - first) / 8 / spc)
      continue;
    return std::max(liveEnd, first + r.hit->size * 8 * spc);
  }
  return liveEnd;
}

}  // namespace

bool BuildEarlierNtfsPart(ScanState* state, DeviceHandle& device, const CString& devicePath,
                          const PartInfo& live, const std::vector<NtfsFoundRecord>& found,
                          const std::vector<FoundStructure>& boots, const std::vector<SectorSpan>& others,
                          UINT64 limit, PartInfo& out, ScanFindings* findings) {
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
  // A partition made smaller: the earlier volume reaches its own end, read wherever the space
  // past the live partition belongs to no other.
  UINT64 ownEnd = EarlierVolumeEnd(boots, live.firstSector, end, earlier.runs[0].firstSector);
  if (ownEnd == end)
    ownEnd = EarlierBitmapEnd(found, earlier.runs, recordBytes, live.firstSector, earlier.spc, end);
  const UINT64 readEnd = std::max(end, std::min(ownEnd, limit));
  part.sectorCount = readEnd - live.firstSector;
  const std::vector<SectorSpan> taken = MergeSectorSpans(others, end, readEnd);
  if (!taken.empty()) part.takenSectors = std::make_shared<const std::vector<SectorSpan>>(taken);
  const std::vector<EarlierRecord> records = EarlierRecordsAt(found, earlier.runs, firstRecord, recordBytes,
                                                              liveRuns, live.firstSector, readEnd, taken);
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
  if (!ParseEarlierNtfs(state, part, walked, earlierMft, liveFacts, findings) || !ListsUserFiles(part)) {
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
