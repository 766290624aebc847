/*
 * Decides which blocks the deep scan reads. SetScanRange fixes the block-aligned range and fills
 * the request list. PickNextBlock first hands out queued requests and then the forward sweep
 * through an atomic cursor. The block map marks each picked block so it is not picked twice. A
 * deleted-files or recycle-bin scan loads the volume's allocation map, asks only for blocks with
 * free clusters and never sweeps. The stored parameters are guarded by ParamLock, and
 * LoadSaveScanData may keep a saved map in place of a fresh one before the range is set.
 */
#include "scan/scanrange.h"

#include <algorithm>
#include <atomic>

#include "core/memory.h"
#include "parsefilesystem/bootsector.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/ntfsbitmap.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "scan/deepscanjob.h"
#include "scan/scansave.h"
#include "scan/sectorinfo.h"
#include "sources/device.h"

namespace {
// Clears the low bits, so sector & kBlockMask is the first sector of its block: with 16384 sectors
// per block, sector 20000 gives 16384.
constexpr UINT64 kBlockMask = ~UINT64(SECTORS_PER_BLOCK - 1);
std::mutex ParamLock;
DeepScanParam StoredParam;
bool StoredParamValid = false;
// Atomic, because SetLoadSavedScanHook may swap it while a setup loads it.
std::atomic<LoadSavedScanFn> LoadSavedScan{&LoadSavedScanForSetup};

// Data-area geometry of a FAT volume from its boot-sector copy.
void SetFatGeometry(ScanRun& run, const PartInfo& source) {
  FatGeometry g;
  GetFatGeometry(source, g);
  run.clusterSectors = g.spc;
  run.dataStart = g.dataStart;
}

// The volume's first FAT as the deleted-files scan's allocation map.
bool LoadFatAllocMap(ScanRun& run, const PartInfo& source) {
  BYTE* table = nullptr;
  DWORD bytes = 0;
  if (!LoadFatTable(source, &table, &bytes)) return false;
  // The table is copied into the run's vector, so the buffer LoadFatTable allocated is freed at
  // once.
  run.clusterAllocMap.assign(table, table + bytes);
  MemFree(table);
  return true;
}
}  // namespace

void ScanBlockMapT::Allocate(UINT64 blocks) {
  bytes = std::make_unique<std::atomic<BYTE>[]>(blocks);
  for (UINT64 i = 0; i < blocks; ++i) bytes[i].store(BLOCK_UNREAD, std::memory_order_relaxed);
  size = blocks;
}

void ScanBlockMapT::Free() {
  bytes.reset();
  size = 0;
}

DeepScanParam DefaultDeepScanParam(const PartInfo& source, int mode) {
  DeepScanParam p;
  p.scanStart = source.firstSector;
  p.scanCount = source.sectorCount;
  p.priorityStart = source.firstSector;
  p.priorityCount = 0;
  bool deleted = mode == MODE_DELETED || mode == MODE_RECYCLE_BIN;
  // The deleted modes turn OPT_CLUSTER_ALIGNED on and set OPT_SHOW_ALL to 2 instead of 1;
  // OPT_REREAD, OPT_FIX_NAMES and OPT_NO_DUPLICATES start off in every mode.
  const BYTE defaults[DEEP_SCAN_OPTIONS] = {
      BYTE(deleted ? 1 : 0), BYTE(deleted ? 2 : 1), 1, 1, 1, 1, 0, 1, 0, 0, 1, 1};
  std::copy(std::begin(defaults), std::end(defaults), p.options);
  return p;
}

DeepScanParam GetStoredDeepScanParam() {
  {
    std::lock_guard<std::mutex> g(ParamLock);
    if (StoredParamValid) return StoredParam;
  }
  // Before any scan, the defaults of the mode the user picked.
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  // When nothing is stored, the defaults come from the current job's source and mode, or, without
  // a job, from an empty source and the global mode; these defaults are not stored.
  return job ? DefaultDeepScanParam(job->source, job->mode)
             : DefaultDeepScanParam(PartInfo(), RecoveryMode.load());
}

void SetStoredDeepScanParam(const DeepScanParam& param) {
  std::lock_guard<std::mutex> g(ParamLock);
  StoredParam = param;
  StoredParamValid = true;
}

void ForgetStoredDeepScanParam() {
  std::lock_guard<std::mutex> g(ParamLock);
  StoredParamValid = false;
}

void GetDeepScanParam(const PartInfo& source, int mode, DeepScanParam* out) {
  std::lock_guard<std::mutex> g(ParamLock);
  if (!StoredParamValid) {
    // The first call stores the defaults for this source and mode, so later calls fit this copy.
    StoredParam = DefaultDeepScanParam(source, mode);
    StoredParamValid = true;
    *out = StoredParam;
    return;
  }
  *out = StoredParam;
  // The stored range is always replaced by this source. The priority window is kept only when it
  // lies wholly inside: for a source of 1000000 sectors at 2048, a window of 100 at 5000 stays,
  // while one at 0 resets to start 2048 and count 0.
  out->scanStart = source.firstSector;
  out->scanCount = source.sectorCount;
  bool inside = out->priorityStart >= source.firstSector &&
                out->priorityStart + out->priorityCount <= source.firstSector + source.sectorCount;
  if (!inside) {
    out->priorityStart = source.firstSector;
    out->priorityCount = 0;
  }
}

UINT64 ScanRun::DataEnd() const {
  const UINT64 end = sourceEnd.load();
  // Until sourceEnd is set, the end is taken as one block past rangeEnd.
  return end ? end : rangeEnd.load() + SECTORS_PER_BLOCK;
}

UINT64 ScannedDataEnd() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job ? job->run.DataEnd() : 0;
}

void SetScanRange(DeepScanJob& job) {
  const ScanState* state = &job.state;
  const PartInfo& source = job.source;
  const int mode = job.mode;
  ScanRun& run = job.run;
  ReadRequests& requests = run.requests;
  requests.followUps = job.requestList != 0;
  UINT64 first = source.firstSector, end = source.firstSector + source.sectorCount;
  // Range bounds are rounded down to block starts, and sourceEnd keeps the exact end: for first
  // 2048 and 40000 sectors, rangeStart is 0, rangeEnd 32768 and sourceEnd 42048.
  run.rangeStart = first & kBlockMask;
  run.cursor = first & kBlockMask;
  run.rangeEnd = end & kBlockMask;
  run.sourceEnd = end;
  // Unknown unless set below.
  run.clusterSectors = 0;
  run.dataStart = 0;
  requests.asked = 0;

  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) {
    run.clusterAllocMap.clear();
    bool loaded = false;
    switch (source.fsCode) {
      case FS_NTFS:
        run.clusterSectors = PartClusterSectors(source);
        run.dataStart = source.firstSector;
        loaded = LoadNtfsBitmap(nullptr, source, run.clusterAllocMap);
        break;
      case FS_FAT32_REBUILT:
        // When either 32-bit field at offset 32 or 36 of the boot sector is zero, no map is loaded
        // and the scan falls through to the ordinary request list below.
        if (Le32(source.bootSector + 32) == 0 || Le32(source.bootSector + 36) == 0) break;
        [[fallthrough]];
      case FS_FAT16:
      case FS_FAT32:
        SetFatGeometry(run, source);
        loaded = LoadFatAllocMap(run, source);
        break;
      case FS_EXFAT:
        if (ExfatGeometry g; GetExfatGeometry(source, g)) {
          run.clusterSectors = g.spc;
          run.dataStart = source.firstSector + g.heapOffset;
        }
        // exFAT loads no map, yet counts as loaded: BlockHasFreeClusters answers true for it, so
        // every block of the source is asked for.
        loaded = true;
        break;
      default:
        break;
    }
    if (loaded) {
      // end is rounded up to a block start. A block that starts past the partition fails
      // BlockHasFreeClusters, so it is never queued.
      UINT64 last = (end + SECTORS_PER_BLOCK - 1) & kBlockMask;
      std::lock_guard<std::mutex> g(requests.lock);
      requests.list.clear();
      for (UINT64 b = first & kBlockMask; b <= last; b += SECTORS_PER_BLOCK) {
        if (state->load() == SCAN_STOP) break;
        if (BlockHasFreeClusters(run, source, b)) requests.list.push_back({b, false});
      }
      // asked counts the blocks queued before any stop. Returning here skips the priority and
      // probe requests.
      requests.asked = requests.list.size();
      return;
    }
  }
  const DeepScanParam& param = job.param;
  std::lock_guard<std::mutex> g(requests.lock);
  requests.list.clear();
  if (param.priorityCount != 0) {
    // The loop includes pLast, the block holding the first sector after the window. A window of
    // 16384 at 0 therefore queues blocks 0 and 16384.
    UINT64 pLast = (param.priorityStart + param.priorityCount) & kBlockMask;
    for (UINT64 b = param.priorityStart & kBlockMask; b <= pLast; b += SECTORS_PER_BLOCK)
      requests.list.push_back({b, false});
  }
  if (requests.followUps && source.sectorCount > PROBE_MIN_SECTORS) {
    // Probes start at the first multiple of PROBE_STEP_SECTORS at or after first, and go up to
    // end. First 2048 gives 0x200000, already block-aligned because the step is a whole number of
    // blocks.
    UINT64 p = (first + PROBE_STEP_SECTORS - 1) / PROBE_STEP_SECTORS * PROBE_STEP_SECTORS;
    for (; p <= end; p += PROBE_STEP_SECTORS) requests.list.push_back({p, false});
  }
}

void SetLoadSavedScanHook(LoadSavedScanFn fn) { LoadSavedScan = fn ? fn : &LoadSavedScanForSetup; }

bool LoadSaveScanData(DeepScanJob& job) {
  const PartInfo& part = job.source;
  // An image copies every block: a saved scan's map would leave out the blocks it analysed.
  const bool offerSaved = job.mode != MODE_CLONE;
  job.resumedMedium.reset();  // a save loaded now sets its own
  // Refused stops the setup. Loaded keeps the save's map and Fresh builds a new one; both then get
  // their range and requests below.
  const SavedScanLoad load = offerSaved ? LoadSavedScan.load()(job) : SavedScanLoad::Fresh;
  if (load == SavedScanLoad::Refused) return false;
  if (load == SavedScanLoad::Fresh) {
    job.run.blockMap.Free();
    // Ceiling division sizes the map for the whole device, not just the source, so block indices
    // are device sector >> BLOCK_SHIFT.
    job.run.blockMap.Allocate((part.deviceSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK);
  }
  SetScanRange(job);
  return true;
}

void AddReadRequest(ScanRun& run, UINT64 sector) {
  if (!run.requests.followUps) return;
  // Bounds are checked against block starts, and the request is rounded down to its block. Pushing
  // it to the front has PickNextBlock take it before older requests.
  if (sector < run.rangeStart || sector > run.rangeEnd) return;
  std::lock_guard<std::mutex> g(run.requests.lock);
  run.requests.list.push_front({sector & kBlockMask, true});
}

void RequeueBlock(ScanRun& run, UINT64 blockFirstSector) {
  // Marked unread first: PickNextBlock drops any request whose block is not BLOCK_UNREAD.
  run.blockMap.Set(blockFirstSector >> BLOCK_SHIFT, BLOCK_UNREAD);
  std::lock_guard<std::mutex> g(run.requests.lock);
  run.requests.list.push_front({blockFirstSector & kBlockMask, false});
}

bool BlockHasFreeClusters(const ScanRun& run, const PartInfo& source, UINT64 s) {
  const std::vector<BYTE>& allocMap = run.clusterAllocMap;
  UINT64 blockLast = s + SECTORS_PER_BLOCK - 1;
  switch (source.fsCode) {
    case FS_NTFS: {
      const UINT64 partFirst = source.firstSector, partLast = source.firstSector + source.sectorCount - 1;
      if (blockLast < partFirst || s > partLast) return false;
      const DWORD perCluster = run.clusterSectors;
      // Without a cluster size or a bitmap, every block that touches the partition counts as
      // having free clusters.
      if (perCluster == 0 || allocMap.empty()) return true;
      // from and to are the block's first and last sectors relative to the partition, clipped to
      // it, then divided into cluster indices of the bitmap.
      const UINT64 from = s > partFirst ? s - partFirst : 0, to = std::min(blockLast, partLast) - partFirst;
      return HasFreeClusters(allocMap, from / perCluster, to / perCluster);
    }
    case FS_FAT32_REBUILT:
    case FS_FAT16:
    case FS_FAT32: {
      UINT64 partFirst = source.firstSector, partLast = source.firstSector + source.sectorCount - 1;
      if (blockLast < partFirst || s > partLast) return false;
      DWORD perCluster = run.clusterSectors;
      UINT64 dataStart = run.dataStart;
      // A block that starts at or before the data area, or that reaches the partition's last
      // sector, is treated as free without looking at the FAT.
      if (perCluster == 0 || dataStart >= s || blockLast >= partLast) return true;
      // Clusters are numbered from 2 at dataStart. With dataStart 10000, 8 sectors per cluster and
      // s 16384, the clusters run from 798+2 = 800 to 2845+2 = 2847.
      UINT64 firstCluster = (s - dataStart) / perCluster + 2;
      UINT64 lastCluster = (blockLast - dataStart) / perCluster + 2;
      bool fat16 = source.fsCode == FS_FAT16;
      size_t entryBytes = fat16 ? 2 : 4;
      size_t entries = allocMap.size() / entryBytes;
      for (UINT64 c = firstCluster; c <= lastCluster && c < entries; ++c) {
        const BYTE* e = allocMap.data() + c * entryBytes;
        // FAT32 entries are 28 bits; the top four are reserved.
        DWORD v = fat16 ? Le16(e) : (Le32(e) & 0x0FFFFFFF);
        // A zero entry marks a free cluster. Clusters past the table's end are not checked, so a
        // block lying wholly beyond it counts as not free.
        if (v == 0) return true;
      }
      return false;
    }
    case FS_EXFAT:
      return true;
    default:
      return false;
  }
}

void QueueFollowUpReads(ScanRun& run, const std::vector<SectorInfo>& records) {
  for (const SectorInfo& r : records) {
    if (r.kind != KEY_NTFS_DBR && r.kind != KEY_FAT16_DBR && r.kind != KEY_FAT32_DBR) continue;
    // The block before each found boot sector is asked for; the test keeps the subtraction above
    // zero.
    if (r.start > SECTORS_PER_BLOCK) AddReadRequest(run, r.start - SECTORS_PER_BLOCK);
    const SectorCopy* copy = r.Payload<SectorCopy>();
    if (!copy) continue;
    if (r.kind == KEY_NTFS_DBR) {
      // The volume's size in its own sectors, which may be 4096 bytes.
      UINT64 t = Le64(copy->data() + 40) * BootSectorScale(copy->data());
      AddReadRequest(run, r.start + t);
      AddReadRequest(run, r.start + t + SECTORS_PER_BLOCK);
      if (r.start > t) {
        AddReadRequest(run, r.start - t);
        // Only when the block before start - t does not go below sector zero.
        if (r.start - t > SECTORS_PER_BLOCK - 1) AddReadRequest(run, r.start - t - SECTORS_PER_BLOCK);
      }
    } else {
      // For FAT the distance comes from the 32-bit field at offset 32, scaled the same way, and
      // only the blocks after the boot sector are asked for.
      UINT64 t = UINT64(Le32(copy->data() + 32)) * BootSectorScale(copy->data());
      AddReadRequest(run, r.start + t);
      AddReadRequest(run, r.start + t + SECTORS_PER_BLOCK);
    }
  }
}

void RequestBlockFollowUps(ScanRun& run, const std::vector<SectorInfo>& records) {
  // Nothing is queued unless the scan queues follow-ups; AddReadRequest checks the same flag again
  // for each request.
  if (!run.requests.followUps || records.empty()) return;
  QueueFollowUpReads(run, records);
}

bool PickNextBlock(ScanRun& run, int mode, UINT64* sector, bool* followUp) {
  ReadRequests& requests = run.requests;
  ScanBlockMapT& map = run.blockMap;
  UINT64 start = run.rangeStart, end = run.rangeEnd;
  {
    std::lock_guard<std::mutex> g(requests.lock);
    // Queued requests win over the sweep, newest first. A request outside the range, past the map
    // or whose block is no longer unread is dropped on the way.
    while (!requests.list.empty()) {
      ReadRequest r = requests.list.front();
      requests.list.pop_front();
      UINT64 index = r.sector >> BLOCK_SHIFT;
      if (r.sector < start || r.sector > end || index >= map.size) continue;
      if (map.Get(index) != BLOCK_UNREAD) continue;
      map.Set(index, BLOCK_QUEUED);
      *sector = r.sector;
      *followUp = r.followUp;
      return true;
    }
  }
  // Deleted-files scans read only what they asked for and never sweep.
  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) return false;
  while (run.cursor.load() <= end) {
    // fetch_add gives every caller its own block start even when readers race. A block already
    // queued or handled, for example through a request, is skipped.
    UINT64 s = run.cursor.fetch_add(SECTORS_PER_BLOCK);
    UINT64 index = s >> BLOCK_SHIFT;
    if (s >= start && index < map.size && map.Get(index) == BLOCK_UNREAD) {
      map.Set(index, BLOCK_QUEUED);
      *sector = s;
      *followUp = false;
      return true;
    }
  }
  return false;
}
