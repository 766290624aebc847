/*
 * Holds the MFT records the deep scan finds as chunks keyed by block, joins neighbouring chunks
 * into runs, and once the blocks on both sides of a run are settled takes its records out and
 * hands them to the NTFS rebuild, whose new volumes are shown at once. HandBlockFileHits drives
 * this after each block; CollectPrev/NextChunkFileHits find and take a finished run.
 * MftRunPartStart and QueueMftReads turn a run of consecutive records into an early read request
 * for the MFT's or volume's start.
 */
#include "scan/ntfsscanchunks.h"

#include <algorithm>
#include <map>

#include "core/config.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/ntfsevidence.h"
#include "parsefilesystem/ntfsrebuild.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/runlist.h"
#include "scan/blockanalysis.h"
#include "scan/deepscanjob.h"
#include "scan/ntfsfoundrecords.h"
#include "scan/scanfindings.h"
#include "scan/scanrange.h"
#include "sources/device.h"
#include "sources/filestore.h"

namespace {

// QueueMftReads returns at once when a block has fewer file records than this, and a run shorter
// than this asks for no read.
constexpr size_t kMinQueuedRun = 4;
constexpr DWORD kMaxStoreSources = 50;

bool IsFileRecord(const SectorInfo& r) { return r.kind == KEY_FILE_RECORD && r.payload; }

const FileRecordHit& Hit(const SectorInfo& r) { return *r.Payload<FileRecordHit>(); }

// A block whose records can no longer join a run: read already, or outside what the scan reads.
bool IsSettledBlock(const ScanRun& run, UINT64 blockFirst) {
  // Masking rounds rangeStart down to its block's first sector, so a range that starts mid-block
  // still counts that block as inside it.
  const UINT64 rangeFirst = run.rangeStart.load() & ~UINT64(SECTORS_PER_BLOCK - 1);
  if (blockFirst < rangeFirst || blockFirst > run.rangeEnd.load()) return true;
  return run.blockMap.Get(blockFirst >> BLOCK_SHIFT) == BLOCK_HANDLED;
}

// Takes the chunks [first, last] out of the list, their records in order into hits.
void TakeChunkRange(ScanRun& run, UINT64 first, UINT64 last, SectorInfoVector& hits) {
  auto& chunks = run.fileHitChunks;
  // Chunks are keyed by their block's first sector, so this visits the run in sector order; erase
  // hands back the next chunk.
  auto it = chunks.lower_bound(first);
  while (it != chunks.end() && it->first <= last) {
    for (SectorInfo& r : it->second.hits) hits.push_back(std::move(r));
    it = chunks.erase(it);
  }
}

bool NtfsSearchWhileScanning(const DeepScanJob& job) {
  const DeepScanParam& param = job.param;
  return param.options[OPT_SHOW_WHILE_SCANNING] && param.options[OPT_NTFS] &&
         param.options[OPT_NTFS_SEARCH] && GetSoftCfg(u"ParseFileSys") == u"1" &&
         !IsSubFolderSource(job.source);
}

// The collector both fills hits and decides whether a finished run is there; the rebuild runs only
// when it answers true.
void PlaceCollected(DeepScanJob& job, bool (*collect)(ScanRun&, SectorInfoVector&, UINT64),
                    UINT64 blockFirst) {
  SectorInfoVector hits;
  if (collect(job.run, hits, blockFirst)) FindNtfsPartsFromFileHits(job.run, &job.state, job.source, hits);
}

}  // namespace

void AddChunkFileHits(ScanRun& run, const SectorInfoVector& records, UINT64 blockFirst) {
  FileHitChunk chunk;
  chunk.sector = blockFirst;
  for (const SectorInfo& r : records)
    if (IsFileRecord(r)) chunk.hits.push_back(r);
  // A block handled again replaces its earlier chunk under the same key.
  if (!chunk.hits.empty()) run.fileHitChunks[blockFirst] = std::move(chunk);
}

bool CollectPrevChunkFileHits(ScanRun& run, SectorInfoVector& out, UINT64 blockFirst) {
  out.clear();
  auto& chunks = run.fileHitChunks;
  // The block at sector 0 has no block before it, and the check keeps the subtraction from
  // wrapping.
  if (chunks.empty() || blockFirst < SECTORS_PER_BLOCK) return false;
  auto it = chunks.find(blockFirst - SECTORS_PER_BLOCK);
  if (it == chunks.end()) return false;
  const UINT64 last = it->first;
  while (it != chunks.begin() && std::prev(it)->first + SECTORS_PER_BLOCK == it->first) --it;
  const UINT64 first = it->first;
  // The run is complete only once the block before its first chunk is settled; a run that starts
  // at sector 0 has no such block.
  if (first >= SECTORS_PER_BLOCK && !IsSettledBlock(run, first - SECTORS_PER_BLOCK)) return false;
  TakeChunkRange(run, first, last, out);
  return KeepFileHitsOutsideMirror(out);
}

bool CollectNextChunkFileHits(ScanRun& run, SectorInfoVector& out, UINT64 blockFirst) {
  out.clear();
  auto& chunks = run.fileHitChunks;
  if (chunks.empty()) return false;
  auto it = chunks.find(blockFirst + SECTORS_PER_BLOCK);
  if (it == chunks.end()) return false;
  const UINT64 first = it->first;
  for (auto next = std::next(it); next != chunks.end() && it->first + SECTORS_PER_BLOCK == next->first;
       ++next)
    it = next;
  const UINT64 last = it->first;
  // The block after the run's last chunk must be settled too, or the run may still grow.
  if (!IsSettledBlock(run, last + SECTORS_PER_BLOCK)) return false;
  TakeChunkRange(run, first, last, out);
  // The chunks are taken out even when every record is dropped here; the caller then gets false.
  return KeepFileHitsOutsideMirror(out);
}

bool KeepFileHitsOutsideMirror(SectorInfoVector& hits) {
  SectorInfoVector kept;
  for (SectorInfo& r : hits)
    if (IsFileRecord(r) && !FindMftMirrRun(r.start)) kept.push_back(std::move(r));
  hits.swap(kept);
  return !hits.empty();
}

void FindNtfsPartsFromFileHits(ScanRun& run, ScanState* state, const PartInfo& source,
                               const SectorInfoVector& hits) {
  const DWORD sources = TheFileStore().SourceCount();
  // A store full of sources takes only large finds: each adds a listing to the result page.
  if (sources >= kMaxStoreSources || (sources > 10 && hits.size() < 1024) ||
      (sources > 20 && hits.size() < 10240))
    return;
  DeviceHandle device;
  // When the device cannot be opened the records are lost to this pass: the caller has already
  // taken them out of the chunks.
  if (!OpenDevice(source, device)) return;
  PartInfoVector rebuilt;
  RunFindings findings(run);
  // Index blocks vote at the end of the scan, once all of them are found.
  RebuildNtfsFromScan(state, device, source.devicePath, ToNtfsFoundRecords(hits), {}, source.firstSector,
                      source.firstSector + source.sectorCount, run.knownPartStarts, rebuilt, &findings);
  CloseDevice(device);
  // The parse took the volume's MFT records out of the scan's lists; without a boot sector they
  // are all the end of scan has to place it again.
  RestoreFileRecordHits(run, hits);
  // Every volume rebuilt is counted already: each one added holds the others' counts as well.
  const AnalysisHandOver handOver;
  for (PartInfo& part : rebuilt)
    if (NoteKnownPartStart(run, part.firstSector)) ShowPartitionWhileScanning(run, state, part);
}

void HandBlockFileHits(DeepScanJob& job, const SectorInfoVector& records, UINT64 blockFirst) {
  bool any = false;
  for (const SectorInfo& r : records) any = any || IsFileRecord(r);
  // Nothing to do when the block adds no records and none wait, or the job does not search NTFS
  // while scanning.
  if ((!any && job.run.fileHitChunks.empty()) || !NtfsSearchWhileScanning(job)) return;
  // A block without records settles its neighbours' runs: it may end the run before it and start
  // the run after it.
  if (!any) {
    PlaceCollected(job, CollectPrevChunkFileHits, blockFirst);
    PlaceCollected(job, CollectNextChunkFileHits, blockFirst);
    return;
  }
  AddChunkFileHits(job.run, records, blockFirst);
  // Blocks read out of order: a neighbour without records that was handled earlier (or the
  // scan's edge) closes the run this block belongs to.
  const UINT64 after = blockFirst + SECTORS_PER_BLOCK;
  // The run holding this block ends here when the next block has no chunk and is settled;
  // collecting before "after" takes that run.
  if (!job.run.fileHitChunks.count(after) && IsSettledBlock(job.run, after))
    PlaceCollected(job, CollectPrevChunkFileHits, after);
  if (blockFirst >= SECTORS_PER_BLOCK) {
    const UINT64 before = blockFirst - SECTORS_PER_BLOCK;
    if (!job.run.fileHitChunks.count(before) && IsSettledBlock(job.run, before))
      PlaceCollected(job, CollectNextChunkFileHits, before);
  }
}

void ShowNtfsVolumesFromSavedRecords(DeepScanJob& job) {
  SectorInfoVector records;
  CollectSectorInfo(job.run, records, true, &job.source);
  // The any_of test runs first, before the configuration lookup inside NtfsSearchWhileScanning.
  if (!std::any_of(records.begin(), records.end(), IsFileRecord) || !NtfsSearchWhileScanning(job)) return;
  if (KeepFileHitsOutsideMirror(records)) FindNtfsPartsFromFileHits(job.run, &job.state, job.source, records);
}

bool MftRunPartStart(const SectorInfoVector& records, size_t first, size_t count, UINT64& partStart) {
  // The run must begin with the $MFT record and hold the $MFTMirr record right after it.
  if (count < 2 || first + 1 >= records.size()) return false;
  const SectorInfo &mft = records[first], &mirror = records[first + 1];
  if (!IsFileRecord(mft) || !IsFileRecord(mirror) || !IsNtfsRecordNamed(Hit(mft), 0, u"$MFT") ||
      !IsNtfsRecordNamed(Hit(mirror), 1, u"$MFTMirr"))
    return false;
  // The mirror holds four records, or one cluster when a cluster is larger.
  UINT64 spc = 0;
  const UINT64 mirrorBytes = Hit(mirror).size, fourRecords = 4 * Hit(mirror).RecordSectors();
  // Example, with 512-byte sectors and 2-sector records: fourRecords is 8; a 64 KiB mirror gives
  // spc 128, while a 4 KiB mirror falls to its first run, whose 2 clusters give spc 8 / 2 = 4.
  if (mirrorBytes > fourRecords * SECTOR_BYTES) {
    spc = mirrorBytes / SECTOR_BYTES;
  } else {
    const auto runs = DecodeDataRuns(Hit(mirror).runs.data(), Hit(mirror).runs.size());
    if (runs.empty() || runs[0].second == 0 || runs[0].second > fourRecords) return false;
    spc = fourRecords / runs[0].second;
  }
  // Sectors per cluster must be a power of two from 1 to 128.
  if (spc == 0 || spc > 128 || (spc & (spc - 1))) return false;
  const UINT64 cluster = FirstRunCluster(Hit(mft).runs);
  // A cluster past mft.start / spc would put the volume's start below sector 0.
  if (cluster == 0 || cluster > mft.start / spc) return false;
  // Example: spc 8, $MFT's first run at cluster 786432, $MFT record at sector 6293504: the volume
  // starts at 6293504 - 6291456 = 2048.
  partStart = mft.start - cluster * spc;
  return true;
}

void QueueMftReads(ScanRun& run, const SectorInfoVector& records) {
  SectorInfoVector files;
  for (const SectorInfo& r : records)
    if (IsFileRecord(r)) files.push_back(r);
  if (files.size() < kMinQueuedRun) return;
  size_t runFirst = 0, runCount = 0;
  auto close = [&] {
    if (runCount < kMinQueuedRun || FindMftMirrRun(files[runFirst].start)) return;
    const SectorInfo& head = files[runFirst];
    UINT64 partStart = 0;
    if (IsNtfsRecordNamed(Hit(head), 0, u"$MFT")) {
      if (MftRunPartStart(files, runFirst, runCount, partStart)) AddReadRequest(run, partStart);
    } else if (head.start > Hit(head).RecordSectors() * Hit(head).recordNumber) {
      AddReadRequest(run, head.start - Hit(head).RecordSectors() * Hit(head).recordNumber);
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const FileRecordHit& first = Hit(files[runFirst]);
    // The run goes on while a record has the head's size and lies exactly runCount records after
    // it.
    if (runCount && Hit(files[i]).recordBytes == first.recordBytes &&
        files[i].start == files[runFirst].start + first.RecordSectors() * runCount) {
      ++runCount;
      continue;
    }
    // At i = 0 runCount is 0, so this close returns without doing anything.
    close();
    runFirst = i;
    runCount = 1;
  }
  // The last run has no record after it to close it.
  close();
}
