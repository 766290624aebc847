// The MFT records found while the deep scan runs: kept per scan block until a run of
// neighbouring blocks with records is complete, then the run's records place the NTFS volumes
// they belong to, which are shown while the scan goes on. Early reads of an MFT's start.
#pragma once

#include "core/scanshared.h"
#include "scan/scanrun.h"
#include "scan/sectorinfo.h"

// Keeps the block's MFT records as a chunk of the run; nothing when it has none.
void AddChunkFileHits(ScanRun& run, const SectorInfoVector& records, UINT64 blockFirst);
// The records of the complete run of chunks that ends just before (Prev) or starts just after
// (Next) the block, taken out of the list, less those an already parsed volume lists; false when
// there is no such run, it is not complete yet or nothing is left of it.
// A block is settled when the run has handled it or it lies outside the run's range.
bool CollectPrevChunkFileHits(ScanRun& run, SectorInfoVector& out, UINT64 blockFirst);
bool CollectNextChunkFileHits(ScanRun& run, SectorInfoVector& out, UINT64 blockFirst);
// Drops records inside the MFT and mirror runs of volumes parsed so far; true when any is left.
bool KeepFileHitsOutsideMirror(SectorInfoVector& hits);
// Places the volumes the records confirm and shows those not known yet.
void FindNtfsPartsFromFileHits(ScanRun& run, ScanState* state, const PartInfo& source,
                               const SectorInfoVector& hits);
class DeepScanJob;
// After a block of job is handled: its records join the chunks, and runs it completes are placed
// (when the job shows NTFS volumes while scanning).
void HandBlockFileHits(DeepScanJob& job, const SectorInfoVector& records, UINT64 blockFirst);
// A saved scan taken up again: its blocks are not read again, so the MFT records it holds place
// their volumes at once (after the partitions already listed took theirs).
void ShowNtfsVolumesFromSavedRecords(DeepScanJob& job);
// Asks for the block of an MFT's start (or its volume's start) to be read next when a block
// holds a run of at least four consecutive MFT records.
void QueueMftReads(ScanRun& run, const SectorInfoVector& records);
// The first sector of the volume whose $MFT record starts the records [first, first + count):
// from the $MFT record's own run and the $MFTMirr record's size; false when they do not say.
bool MftRunPartStart(const SectorInfoVector& records, size_t first, size_t count, UINT64& partStart);
