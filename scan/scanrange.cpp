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

ScanBlockMapT ScanBlockMap;
std::atomic<UINT64> ScanRangeStart{0};
std::atomic<UINT64> ScanRangeEnd{0};
std::atomic<UINT64> ScanSourceEnd{0};
std::atomic<UINT64> ScanCursor{0};
std::mutex ReadRequestLock;
std::deque<ReadRequest> ReadRequestList;
std::atomic<DWORD> RequestListEnabled{0};
std::atomic<UINT64> RequestedBlockCount{0};
std::vector<BYTE> ClusterAllocMap;
std::atomic<DWORD> ScanClusterSectors{0};
std::atomic<UINT64> ScanDataStart{0};

namespace {
constexpr UINT64 kBlockMask = ~UINT64(SECTORS_PER_BLOCK - 1);
std::mutex ParamLock;
DeepScanParam StoredParam;
bool StoredParamValid = false;
std::atomic<LoadSavedScanFn> LoadSavedScan{&LoadSavedScanForSetup};

// Data-area geometry of a FAT volume from its boot-sector copy.
void SetFatGeometry(const PartInfo& source) {
  FatGeometry g;
  GetFatGeometry(source, g);
  ScanClusterSectors = g.spc;
  ScanDataStart = g.dataStart;
}

// The volume's first FAT as the deleted-files scan's allocation map.
bool LoadFatAllocMap(const PartInfo& source) {
  BYTE* table = nullptr;
  DWORD bytes = 0;
  if (!LoadFatTable(source, &table, &bytes)) return false;
  ClusterAllocMap.assign(table, table + bytes);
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
  return DefaultDeepScanParam(CurrentJobSource(), RecoveryMode.load());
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
    StoredParam = DefaultDeepScanParam(source, mode);
    StoredParamValid = true;
    *out = StoredParam;
    return;
  }
  *out = StoredParam;
  out->scanStart = source.firstSector;
  out->scanCount = source.sectorCount;
  bool inside = out->priorityStart >= source.firstSector &&
                out->priorityStart + out->priorityCount <= source.firstSector + source.sectorCount;
  if (!inside) {
    out->priorityStart = source.firstSector;
    out->priorityCount = 0;
  }
}

UINT64 ScannedDataEnd() {
  const UINT64 sourceEnd = ScanSourceEnd.load();
  return sourceEnd ? sourceEnd : ScanRangeEnd.load() + SECTORS_PER_BLOCK;
}

void SetScanRange(const ScanState* state, const PartInfo& source, const DeepScanParam& param, int mode) {
  UINT64 first = source.firstSector, end = source.firstSector + source.sectorCount;
  ScanRangeStart = first & kBlockMask;
  ScanCursor = first & kBlockMask;
  ScanRangeEnd = end & kBlockMask;
  ScanSourceEnd = end;
  // The geometry belongs to this scan alone; unknown unless set below.
  ScanClusterSectors = 0;
  ScanDataStart = 0;
  RequestedBlockCount = 0;

  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) {
    ClusterAllocMap.clear();
    bool loaded = false;
    switch (source.fsCode) {
      case FS_NTFS:
        ScanClusterSectors = PartClusterSectors(source);
        ScanDataStart = source.firstSector;
        loaded = LoadNtfsBitmap(nullptr, source, ClusterAllocMap);
        break;
      case FS_FAT32_REBUILT:
        if (Le32(source.bootSector + 32) == 0 || Le32(source.bootSector + 36) == 0) break;
        [[fallthrough]];
      case FS_FAT16:
      case FS_FAT32:
        SetFatGeometry(source);
        loaded = LoadFatAllocMap(source);
        break;
      case FS_EXFAT:
        if (ExfatGeometry g; GetExfatGeometry(source, g)) {
          ScanClusterSectors = g.spc;
          ScanDataStart = source.firstSector + g.heapOffset;
        }
        loaded = true;
        break;
      default:
        break;
    }
    if (loaded) {
      UINT64 last = (end + SECTORS_PER_BLOCK - 1) & kBlockMask;
      std::lock_guard<std::mutex> g(ReadRequestLock);
      ReadRequestList.clear();
      for (UINT64 b = first & kBlockMask; b <= last; b += SECTORS_PER_BLOCK) {
        if (state && state->load() == SCAN_STOP) break;
        if (BlockHasFreeClusters(source, b)) ReadRequestList.push_back({b, false});
      }
      RequestedBlockCount = ReadRequestList.size();
      return;
    }
  }
  std::lock_guard<std::mutex> g(ReadRequestLock);
  ReadRequestList.clear();
  if (param.priorityCount != 0) {
    UINT64 pLast = (param.priorityStart + param.priorityCount) & kBlockMask;
    for (UINT64 b = param.priorityStart & kBlockMask; b <= pLast; b += SECTORS_PER_BLOCK)
      ReadRequestList.push_back({b, false});
  }
  if (RequestListEnabled && source.sectorCount > PROBE_MIN_SECTORS) {
    UINT64 p = (first + PROBE_STEP_SECTORS - 1) / PROBE_STEP_SECTORS * PROBE_STEP_SECTORS;
    for (; p <= end; p += PROBE_STEP_SECTORS) ReadRequestList.push_back({p, false});
  }
}

void SetLoadSavedScanHook(LoadSavedScanFn fn) { LoadSavedScan = fn ? fn : &LoadSavedScanForSetup; }

void LoadSaveScanData(const ScanState* state, const PartInfo& part, const DeepScanParam& param, int mode) {
  // An image copies every block: a saved scan's map would leave out the blocks it analysed.
  const bool offerSaved = mode != MODE_CLONE;
  if (!(offerSaved && LoadSavedScan.load()(state))) {
    ScanBlockMap.Free();
    ScanBlockMap.Allocate((part.deviceSectors + SECTORS_PER_BLOCK - 1) / SECTORS_PER_BLOCK);
  }
  SetScanRange(state, part, param, mode);
}

void AddReadRequest(UINT64 sector) {
  if (!RequestListEnabled) return;
  if (sector < ScanRangeStart || sector > ScanRangeEnd) return;
  std::lock_guard<std::mutex> g(ReadRequestLock);
  ReadRequestList.push_front({sector & kBlockMask, true});
}

void RequeueBlock(UINT64 blockFirstSector) {
  ScanBlockMap.Set(blockFirstSector >> BLOCK_SHIFT, BLOCK_UNREAD);
  std::lock_guard<std::mutex> g(ReadRequestLock);
  ReadRequestList.push_front({blockFirstSector & kBlockMask, false});
}

bool BlockHasFreeClusters(const PartInfo& source, UINT64 s) {
  UINT64 blockLast = s + SECTORS_PER_BLOCK - 1;
  switch (source.fsCode) {
    case FS_NTFS: {
      const UINT64 partFirst = source.firstSector, partLast = source.firstSector + source.sectorCount - 1;
      if (blockLast < partFirst || s > partLast) return false;
      const DWORD perCluster = ScanClusterSectors;
      if (perCluster == 0 || ClusterAllocMap.empty()) return true;
      const UINT64 from = s > partFirst ? s - partFirst : 0, to = std::min(blockLast, partLast) - partFirst;
      return HasFreeClusters(ClusterAllocMap, from / perCluster, to / perCluster);
    }
    case FS_FAT32_REBUILT:
    case FS_FAT16:
    case FS_FAT32: {
      UINT64 partFirst = source.firstSector, partLast = source.firstSector + source.sectorCount - 1;
      if (blockLast < partFirst || s > partLast) return false;
      DWORD perCluster = ScanClusterSectors;
      UINT64 dataStart = ScanDataStart;
      if (perCluster == 0 || dataStart >= s || blockLast >= partLast) return true;
      UINT64 firstCluster = (s - dataStart) / perCluster + 2;
      UINT64 lastCluster = (blockLast - dataStart) / perCluster + 2;
      bool fat16 = source.fsCode == FS_FAT16;
      size_t entryBytes = fat16 ? 2 : 4;
      size_t entries = ClusterAllocMap.size() / entryBytes;
      for (UINT64 c = firstCluster; c <= lastCluster && c < entries; ++c) {
        const BYTE* e = ClusterAllocMap.data() + c * entryBytes;
        // FAT32 entries are 28 bits; the top four are reserved.
        DWORD v = fat16 ? Le16(e) : (Le32(e) & 0x0FFFFFFF);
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

void QueueFollowUpReads(const std::vector<SectorInfo>& records) {
  for (const SectorInfo& r : records) {
    if (r.kind != KEY_NTFS_DBR && r.kind != KEY_FAT16_DBR && r.kind != KEY_FAT32_DBR) continue;
    if (r.start > SECTORS_PER_BLOCK) AddReadRequest(r.start - SECTORS_PER_BLOCK);
    const SectorCopy* copy = r.Payload<SectorCopy>();
    if (!copy) continue;
    if (r.kind == KEY_NTFS_DBR) {
      // The volume's size in its own sectors, which may be 4096 bytes.
      UINT64 t = Le64(copy->data() + 40) * BootSectorScale(copy->data());
      AddReadRequest(r.start + t);
      AddReadRequest(r.start + t + SECTORS_PER_BLOCK);
      if (r.start > t) {
        AddReadRequest(r.start - t);
        if (r.start - t > SECTORS_PER_BLOCK - 1) AddReadRequest(r.start - t - SECTORS_PER_BLOCK);
      }
    } else {
      UINT64 t = UINT64(Le32(copy->data() + 32)) * BootSectorScale(copy->data());
      AddReadRequest(r.start + t);
      AddReadRequest(r.start + t + SECTORS_PER_BLOCK);
    }
  }
}

void RequestBlockFollowUps(const std::vector<SectorInfo>& records) {
  if (!RequestListEnabled || records.empty()) return;
  QueueFollowUpReads(records);
}

bool PickNextBlock(int mode, UINT64* sector, bool* followUp) {
  UINT64 start = ScanRangeStart, end = ScanRangeEnd;
  {
    std::lock_guard<std::mutex> g(ReadRequestLock);
    while (!ReadRequestList.empty()) {
      ReadRequest r = ReadRequestList.front();
      ReadRequestList.pop_front();
      UINT64 index = r.sector >> BLOCK_SHIFT;
      if (r.sector < start || r.sector > end || index >= ScanBlockMap.size) continue;
      if (ScanBlockMap.Get(index) != BLOCK_UNREAD) continue;
      ScanBlockMap.Set(index, BLOCK_QUEUED);
      *sector = r.sector;
      *followUp = r.followUp;
      return true;
    }
  }
  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) return false;
  while (ScanCursor.load() <= end) {
    UINT64 s = ScanCursor.fetch_add(SECTORS_PER_BLOCK);
    UINT64 index = s >> BLOCK_SHIFT;
    if (s >= start && index < ScanBlockMap.size && ScanBlockMap.Get(index) == BLOCK_UNREAD) {
      ScanBlockMap.Set(index, BLOCK_QUEUED);
      *sector = s;
      *followUp = false;
      return true;
    }
  }
  return false;
}
