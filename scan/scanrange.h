// Which 8 MiB blocks the deep scan reads and in which order, and the deep-scan parameters.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "sources/partinfo.h"

// Block map bytes.
enum : BYTE {
  BLOCK_UNREAD = 0,
  BLOCK_QUEUED = 1,   // picked by the reader; stays so when its read failed
  BLOCK_HANDLED = 2,  // analysed
};

// One byte per 8 MiB block of the device (index sector >> 14). The reader writes only 0 -> 1 and
// the consumer only -> 2, so the bytes are atomics without a lock.
struct ScanBlockMapT {
  std::unique_ptr<std::atomic<BYTE>[]> bytes;
  UINT64 size = 0;
  void Allocate(UINT64 blocks);
  void Free();
  BYTE Get(UINT64 index) const {
    return index < size ? bytes[index].load(std::memory_order_relaxed) : BYTE(BLOCK_HANDLED);
  }
  void Set(UINT64 index, BYTE v) {
    if (index < size) bytes[index].store(v, std::memory_order_relaxed);
  }
};

// A queued block. Follow-up requests made while the scan runs are read out of the forward
// order, which the carving code must know (a block that overtook the sweep says nothing about
// what the sweep will still deliver).
struct ReadRequest {
  UINT64 sector;
  bool followUp;
};
// The blocks one scan asks for out of the forward sweep: priority blocks, probes and follow-ups.
struct ReadRequests {
  std::mutex lock;
  std::deque<ReadRequest> list;  // newest first
  // Blocks a deleted-files scan asked for at set-up; 64 bits: a 2 TiB scan overflows 32.
  std::atomic<UINT64> asked{0};
  // Probe blocks and follow-up reads are queued (set before the scan's threads start).
  bool followUps = false;
};

struct ScanRun;  // scan/scanrun.h
// The first sector after the data of the scan that runs (or ran last); 0 before any.
UINT64 ScannedDataEnd();

constexpr UINT64 REQUEST_LIST_MIN_SECTORS = 1572864000;  // whole devices above 750 GiB
constexpr UINT64 PROBE_STEP_SECTORS = 0x200000;          // one probe block per GiB
constexpr UINT64 PROBE_MIN_SECTORS = 0x800000;

// Options of DeepScanParam (byte offsets of the option bytes in the designed record are 32 + n).
enum : int {
  OPT_CLUSTER_ALIGNED = 0,
  OPT_SHOW_ALL = 1,
  OPT_FAT = 2,
  OPT_NTFS = 3,
  OPT_EXFAT = 4,
  OPT_GPT = 5,
  OPT_REREAD = 6,
  OPT_OFFICE_EXACT = 7,
  OPT_FIX_NAMES = 8,
  OPT_NO_DUPLICATES = 9,
  OPT_SHOW_WHILE_SCANNING = 10,
  OPT_NTFS_SEARCH = 11,
  DEEP_SCAN_OPTIONS = 12,
};
struct DeepScanParam {
  UINT64 scanStart = 0;
  UINT64 scanCount = 0;
  UINT64 priorityStart = 0;
  UINT64 priorityCount = 0;
  BYTE options[DEEP_SCAN_OPTIONS] = {};
};

// The stored copy (written on the user-interface thread before the scan threads start).
DeepScanParam GetStoredDeepScanParam();
void SetStoredDeepScanParam(const DeepScanParam& param);
void ForgetStoredDeepScanParam();
// The stored copy fitted to the source, or the defaults by mode (which then become the stored copy).
void GetDeepScanParam(const PartInfo& source, int recoveryMode, DeepScanParam* out);
DeepScanParam DefaultDeepScanParam(const PartInfo& source, int recoveryMode);
class DeepScanJob;
// The range and the first requests of the job's scan of its source in its mode: a
// deleted-files scan asks only for the blocks with free clusters.
void SetScanRange(DeepScanJob& job);
// Makes a fresh block map for the device of the job's source and sets the range. A saved
// scan of the source is offered first (LoadSavedScanForSetup; tests replace it, null restores it).
// False: the save the user chose was refused, and no scan is to start in its place.
bool LoadSaveScanData(DeepScanJob& job);
enum class SavedScanLoad {
  Fresh,    // no save is used: the scan starts afresh
  Loaded,   // map, records and range loaded
  Refused,  // the save asked for cannot be used (the user was told)
};
using LoadSavedScanFn = SavedScanLoad (*)(DeepScanJob& job);
void SetLoadSavedScanHook(LoadSavedScanFn fn);

// A follow-up read inside the range, queued only when the scan queues them.
void AddReadRequest(ScanRun& run, UINT64 sector);
// Puts a block back at the front of the list even when the scan queues no follow-ups (a block
// whose read the user interrupted must still be read).
void RequeueBlock(ScanRun& run, UINT64 blockFirstSector);
bool BlockHasFreeClusters(const ScanRun& run, const PartInfo& source, UINT64 blockFirstSector);

struct SectorInfo;
void RequestBlockFollowUps(ScanRun& run, const std::vector<SectorInfo>& records);
void QueueFollowUpReads(ScanRun& run, const std::vector<SectorInfo>& records);

// The reader's pick: the next block to read, or false when none is left (a deleted-files scan of
// mode reads only what it asked for). Marks it queued.
bool PickNextBlock(ScanRun& run, int mode, UINT64* sector, bool* followUp);
