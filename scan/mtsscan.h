// The video-fragment scan of an MTS video recovery, the deep scan's consumer when the container
// is MTS: one pending carving candidate of type 208 walks the transport packets of every block,
// each run of good packets is filed as a fragment record, and when reading is over the fragments
// are joined into videos (scan/mtsjoin.h).
#pragma once

#include <cstddef>

#include "core/progress.h"
#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "scan/blockanalysis.h"
#include "scan/candidate.h"
#include "scan/deepscanjob.h"
#include "scan/mtsfragment.h"

// The kind-13 progress record.
struct MtsScanProgress {
  DWORD kind;  // PROGRESS_VIDEO_FRAGMENTS
  DWORD reserved;
  UINT64 toScan;
  UINT64 done;
  DWORD fragments;  // filed so far by this scan
  BYTE rest[PROGRESS_RECORD_SIZE - 28];
};
static_assert(sizeof(MtsScanProgress) == PROGRESS_RECORD_SIZE);

// The state byte of a fragment record, as saved scans keep it.
constexpr BYTE MTS_RECORD_STATE = 5;

// The consumer thread procedure (the deep scan counts the thread).
DWORD VideoFragmentScanHandThread(DeepScanJob& job);
// Consumes the read ring until a stop or the end of the data; true when the data ended.
bool VideoFragmentScanLoop(DeepScanJob& job);

// The steps of the loop, callable without the threads. InitMtsCandidate starts the walk at the
// first block; HandMtsBlock hands every block to it; FinishMtsFragmentScan files what is still
// waiting and drops the candidate. When the data ended, a fragment still open is filed up to its
// last good packet, so a video running to the end of the device keeps its last part.
void InitMtsCandidate(ScanRun& run, UINT64 blockFirstSector);
void HandMtsBlock(ScanRun& run, const ReadBlock& block, MtsScanProgress& progress);
void FinishMtsFragmentScan(ScanRun& run, bool dataEnded);
DWORD MtsFragmentCount(ScanRun& run);

// The walk: 3 while it waits for the next block, else what ReadCandidateData answered.
DWORD ValidMtsFragment(Candidate& c, const CarveView& view);
