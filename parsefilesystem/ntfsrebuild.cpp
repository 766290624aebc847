// Placing a lost NTFS volume from its found MFT records, and listing it.
#include "parsefilesystem/ntfsrebuild.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/ntfsevidence.h"
#include "parsefilesystem/parttable.h"
#include "parsefilesystem/runlist.h"

namespace {

constexpr size_t kEvidenceHits = 4;    // found $UpCase / $AttrDef records tried per volume
constexpr size_t kRecordsConfirm = 8;  // records in place that confirm a placing alone
constexpr size_t kMaxAnchors = 256;    // found $MFT records tried as volume anchors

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
  if (ResolveRunLbas(NtfsPlacing(first, spc), mftRuns.data(), mftRuns.size(), mft)) {
    const size_t inPlace = RecordsInPlace(found, mft, anchorIsMft, mftHit.recordBytes);
    score += inPlace >= kRecordsConfirm ? 2 : inPlace > 0 ? 1 : 0;
  }
  return score;
}

}  // namespace

PartInfo NtfsPlacing(UINT64 first, DWORD spc) {
  PartInfo p;
  p.firstSector = first;
  p.bootSector[13] = BYTE(spc);
  return p;
}

bool ListsUserFiles(const PartInfo& part) {
  for (DWORD i = ROOT_FOLDER_INDEX + 1; i < part.NextIndex(); ++i) {
    const FileInfo* f = part.GetFile(i);
    if (f && f->name && f->name[0] != u'$' && (f->Kind() == KIND_FILE || f->Kind() == KIND_DELETED_FILE))
      return true;
  }
  return false;
}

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
    for (DWORD spc = std::max<DWORD>(unit, 1); spc <= NTFS_MAX_SPC; spc *= 2) {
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
  if (!parsed || !ListsUserFiles(part)) {
    part.FreeFiles();
    return false;
  }
  part.caption = FormatVolumeCaption(part);
  out = part;
  return true;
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
