// The device image: in the device-image mode the deep scan's consumer writes every block it
// takes from the read ring at the block's own place in "Disk.img", then appends a 512-byte
// text trailer with the totals and tells the user where the image is.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/progress.h"
#include "core/scanshared.h"
#include "platform/cstring.h"
#include "platform/wintypes.h"
#include "scan/deepscanjob.h"
#include "sources/imagemarks.h"

constexpr const char16_t* CLONE_IMAGE_NAME = u"Disk.img";
// Sizes and totals count a block as one ring slot: 8 MiB of data and its 512-byte trailer.
constexpr UINT64 CLONE_SLOT_BYTES = 8389120;
constexpr UINT64 CLONE_SLOT_SECTORS = CLONE_SLOT_BYTES / 512;
constexpr size_t CLONE_TRAILER_BYTES = IMAGE_TRAILER_BYTES;
constexpr mode_t CLONE_IMAGE_MODE = 0644;  // others may read the image, never write it

// The folder the image goes into, set by the device-image dialog before the job starts.
extern CString CloneTargetDir;

// The kind-14 progress record (648 bytes).
struct CloneProgress {
  DWORD kind;  // PROGRESS_CLONE
  DWORD reserved;
  DWORD okBlocks;
  DWORD failedBlocks;
  DWORD totalBlocks;
  DWORD pad;
  // The same in sectors of the source: those read, those that did not read (zeros in the image),
  // all of them. The sizes and the rate the user reads count these.
  UINT64 okSectors;
  UINT64 failedSectors;
  UINT64 totalSectors;
  BYTE unused[PROGRESS_RECORD_SIZE - 6 * sizeof(DWORD) - 3 * sizeof(UINT64)];
};
static_assert(sizeof(CloneProgress) == PROGRESS_RECORD_SIZE);

// The blocks the reader takes for sectors from firstSector on: every 8 MiB block the range
// touches (a range off the block grid touches one more), at least 1. Counted in the same
// blocks as the imaged and failed ones, so these never exceed it.
DWORD CloneTotalBlocks(UINT64 sectors, UINT64 firstSector = 0);
// OK x 100 / (OK + failed) in sectors; 100 while nothing was counted.
DWORD CloneSuccessRate(const CloneProgress& record);
// The trailer's first line (ASCII sizes, so its ANSI form is the same bytes). lostAtSector: the
// medium was lost there, and the text says so in place of a success rate.
// writeFailedAt: writing the image failed at that byte, said in the same place.
CString CloneTrailerText(const CloneProgress& record, const UINT64* lostAtSector = nullptr,
                         const UINT64* writeFailedAt = nullptr);
// Writes the 512-byte trailer at offset, the end of the image's data: the first line, then the
// size of the data and the image's mark, then how many sectors it holds no data for (unread) and
// the digest of their list. FALSE (errno set) when it was not all written.
BOOL WriteCloneTrailer(int fd, const CloneProgress& record, UINT64 offset, UINT64 mark,
                       const std::vector<SectorSpan>& unread, const UINT64* lostAtSector = nullptr,
                       const UINT64* writeFailedAt = nullptr);
// The panel's texts for a kind-14 record: the summary, the rate text and the percentage done.
BOOL GetCloneProgressText(const CloneProgress& record, CString& summary, CString& rate, DWORD* percent);

// How an image job ended.
enum : DWORD {
  CLONE_DONE = 0,           // every block taken was written, and the trailer
  CLONE_TARGET_ON_SOURCE,   // the folder lies on the source, or that cannot be ruled out: nothing written
  CLONE_TARGET_UNREADABLE,  // no folder, or it cannot be opened: nothing written
  CLONE_CREATE_FAILED,      // the image file could not be created
  CLONE_WRITE_FAILED,       // a write failed: the image is incomplete; its trailer says so when it could be
                            // written
};
struct CloneOutcome {
  DWORD result = CLONE_DONE;
  int error = 0;           // errno of a failed create or write
  std::string imagePath;   // the file really created (a taken name gets a number)
  CloneProgress record{};  // the job's own totals
  // What the reader met: the medium gone at a sector (the image ends with the last sector read
  // before it) and sectors that did not read (zeros in the image).
  bool sourceLost = false;
  UINT64 lostAtSector = 0;
  UINT64 unreadableSectors = 0;
  UINT64 dataBytes = 0;  // the image's data before its trailer
  // The list of the sectors the image holds no data for, beside it; empty when none or when it
  // could not be written.
  std::string unreadListPath;
  // The image may lack sectors and its trailer could not be written: nothing in it says so.
  bool lacksUntold = false;
};

// Takes the blocks from the ring until reading is over or the job is stopped, and writes the
// image and its trailer. A refused folder or a failed write stops the job (the reader ends).
CloneOutcome WriteDiskImage(ScanRun& run, ScanState* state, const PartInfo& source);
// The consumer of the device-image mode: the image, the end of the scan, the end message.
DWORD RoziRiduvHandThread(DeepScanJob& job);
// The end message for an outcome; stopped: the user stopped the job.
CString CloneEndMessage(const CloneOutcome& outcome, bool stopped);
