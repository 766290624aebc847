// Process-wide values that the design gives to the deep scan (subsystem 4) and the dialogs
// (subsystem 6) but that the core, the sources and the file systems also read or write.
// They are defined once here, in the lowest layer that needs them, so every layer reaches
// the same object. Values that two threads touch are atomics.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/cstring.h"
#include "platform/wintypes.h"

// The state word of a running job. The word itself belongs to whoever runs the job (the
// scan-status panel for a scan, the caller of the progress dialog otherwise); the job thread
// gets its address. Writers: the UI (pause 1, resume 0, stop 2) and the job (finished 3).
enum : uint32_t {
  SCAN_RUNNING = 0,
  SCAN_PAUSED = 1,
  SCAN_STOP = 2,
  SCAN_FINISHED = 3,
};
using ScanState = std::atomic<uint32_t>;

// The recovery mode the user picked.
enum : int {
  MODE_NONE = 0,  // before the mode menu has set one
  MODE_DEEP = 1,
  MODE_DELETED = 2,
  MODE_FORMATTED = 3,
  MODE_USB_CARD = 4,
  MODE_RECYCLE_BIN = 5,
  MODE_LOST_PART = 6,
  MODE_DEVICE_FIRST = 7,
  MODE_RECYCLE_VIEW = 8,
  MODE_VIDEO = 9,
  MODE_WINPE = 10,
  MODE_CLONE = 11,
};
// The mode the user picked on the mode menu: the device page's lists follow it. A scan's own
// mode is its job's, which may differ (a job fits the mode to its source).
extern std::atomic<int> RecoveryMode;

// The container of a video recovery; any non-zero value limits the shown types to videos.
enum : int {
  VIDEOSCAN_NONE = 0,
  VIDEOSCAN_MP4 = 1,
  VIDEOSCAN_MOV = 2,
  VIDEOSCAN_MTS = 3,
};

// The recovery target folder chosen last; the recovery-options dialog alone uses it, on the
// user-interface thread.
extern CString LastRecoverDir;

// Scan timing, read by the progress texts (core/progress.h). The scan set-up writes
// ScanStartTime (calendar seconds) and clears PausedSeconds, ScanPaused and ResumedScanSeconds;
// the scan-status panel writes PauseStartTime and ScanPaused on pause and adds to PausedSeconds
// on resume; the sector processing publishes SectorsDoneAtStart when it takes the timing base.
// A loaded saved scan sets ResumedScanSeconds to the scan seconds it had run (pauses excluded),
// which the shown elapsed time and the next save go on from.
extern std::atomic<int64_t> ScanStartTime;
extern std::atomic<uint64_t> SectorsDoneAtStart;
extern std::atomic<uint32_t> PausedSeconds;
extern std::atomic<uint32_t> ScanPaused;
// Counts every pause of a job: a reader that sees it change looks at its medium before reading on.
extern std::atomic<uint32_t> ScanPauseCount;
extern std::atomic<int64_t> PauseStartTime;
extern std::atomic<uint32_t> ResumedScanSeconds;

// One 8 MiB scan block, in 512-byte sectors: the unit the scan reads, maps and counts in.
constexpr uint32_t SCAN_BLOCK_SECTOR_COUNT = 16384;

// Whole-block device reads, the failed ones, and the sectors that stayed unreadable when those
// were read again, as read at one moment.
struct BlockReadTally {
  static constexpr uint64_t BLOCK_SECTORS = SCAN_BLOCK_SECTOR_COUNT;
  uint32_t reads = 0;
  uint32_t fails = 0;
  uint64_t unreadableSectors = 0;
  // The share of the sectors read that were read, in whole percent (rounded down, and 100 only
  // when every one was): a failed block costs only its sectors that stayed unreadable.
  uint32_t SuccessPercent() const {
    const uint64_t tried = uint64_t(reads) * BLOCK_SECTORS;
    if (tried == 0) return 100;
    const uint64_t lost = unreadableSectors < tried ? unreadableSectors : tried;
    return uint32_t((tried - lost) * 100 / tried);
  }
};
// What one scan's reads came to: whole-block reads and the failed ones, counted by the sector
// reader on the scan's own device handle, and the sectors that stayed unreadable when a failed
// block was read again piece by piece.
struct ScanReadCounts {
  std::atomic<uint32_t> blockReads{0};
  std::atomic<uint32_t> blockReadFails{0};
  std::atomic<uint64_t> unreadableSectors{0};
  // Sectors of zeros read from an image that may lack sectors and has no list of which.
  std::atomic<uint64_t> mayLackSectors{0};
  // The first block read that found the medium gone (NO_LOST_SECTOR while it never went, or
  // came back): an image says where its data ends.
  static constexpr uint64_t NO_LOST_SECTOR = ~uint64_t(0);
  std::atomic<uint64_t> lostAtSector{NO_LOST_SECTOR};
  // Whether the scan read nothing: every whole-block read failed, and no sector of them read again.
  bool ReadNothing() const {
    const uint32_t reads = blockReads.load();
    return reads != 0 && blockReadFails.load() == reads &&
           unreadableSectors.load() >= uint64_t(reads) * BlockReadTally::BLOCK_SECTORS;
  }
  BlockReadTally Tally() const {
    return {blockReads.load(), blockReadFails.load(), unreadableSectors.load()};
  }
  void Reset() {
    blockReads = 0;
    blockReadFails = 0;
    unreadableSectors = 0;
    mayLackSectors = 0;
    lostAtSector = NO_LOST_SECTOR;
  }
};
// Directory sectors the file-system walks could not read (their entries are missing); zeroed
// when a parsing job starts.
extern std::atomic<uint32_t> DirSectorReadFails;
// File records (NTFS) the walks could not read: the files they held are missing. Zeroed when
// the end of scan starts.
extern std::atomic<uint32_t> FileRecordReadFails;
// Volumes the end of scan found but could not list: reads failed and nothing of them was read.
// Zeroed when the end of scan starts.
extern std::atomic<uint32_t> VolumesUnreadable;
// Lost exFAT volumes the end of scan left unbuilt because no cluster size was confirmed by the
// found files; zeroed with the walked exFAT sectors.
extern std::atomic<uint32_t> ExfatUnconfirmedVolumes;
// Lost FAT volumes whose root folder the scan found but that the end of scan could not rebuild
// (too few of their folders placed their clusters); zeroed with the walked FAT sectors.
extern std::atomic<uint32_t> FatVolumesNotRebuilt;
