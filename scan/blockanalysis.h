// Block analysis: the walk over the 16,384 sectors of one scan block (fill map, signatures,
// file-system structures), the filing of its records, and the two small per-scan indexes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/progress.h"
#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "scan/scanrange.h"
#include "scan/sectorinfo.h"
#include "sources/imagemarks.h"
#include "sources/partinfo.h"

// One scan block as it travels from the reader to the consumer.
// ReadBlock::result values.
enum : DWORD {
  BLOCK_READ_FAILED = 0,  // nothing read: all zero
  BLOCK_READ_WHOLE = 1,
  BLOCK_READ_PART = 2,  // read again in pieces; the unreadable sectors are zero
};

struct ReadBlock {
  BYTE* data = nullptr;  // 8 MiB
  UINT64 firstSector = 0;
  DWORD result = BLOCK_READ_FAILED;  // non-zero when there is data to analyse
  bool followUp = false;             // read out of the forward order (a follow-up request)
  bool sourceLost = false;           // failed because the medium had gone
  // With sourceLost: the sectors from firstSector on that were read (or found unreadable, as
  // unread says) before the medium went; the rest of data is zeros.
  DWORD readBeforeLoss = 0;
  std::vector<SectorSpan> unread;  // the sectors that did not read (zeros in data)
  std::shared_ptr<BYTE> keep;      // what holds data, when the carving window may keep it uncopied
  // The byte search of an MP4/MOV recovery, started when the block was read (it reads data).
  std::shared_ptr<class VideoBlockSearch> videoSearch;
};

// The kind-2 progress record of a deep scan.
enum : int {
  K2_FILE_HITS = 0,
  K2_EBR,
  K2_NTFS_BOOT,
  K2_FAT_BOOT,
  K2_EXFAT_BOOT,
  K2_FILE_RECORDS,
  K2_FAT_DIRS,
  K2_INDEX_RECORDS,
  K2_EXFAT_ENTRIES,
  K2_COUNTERS,
};
struct DeepScanProgress {
  DWORD kind;
  DWORD reserved;
  UINT64 toScan;
  UINT64 done;
  DWORD counts[K2_COUNTERS];
  BYTE rest[PROGRESS_RECORD_SIZE - 24 - 4 * K2_COUNTERS];
};
static_assert(sizeof(DeepScanProgress) == PROGRESS_RECORD_SIZE);
// Counts one record into the kind-2 counters by its kind (MBR, FAT32 table and GPT are not counted).
void CountRecordKind(DeepScanProgress& k2, DWORD kind);

// The run's sector fill map (scan/scanrun.h), kept only for mid-sized sources.
constexpr UINT64 FILL_MAP_MIN_SECTORS = 0x100000;
// Makes the map for a source when its size fits, else frees it.
void MakeSectorFillMap(ScanRun& run, const PartInfo& source);
DWORD SectorFillValue(const BYTE* sector);
DWORD RecordSectorFill(ScanRun& run, const BYTE* sector, UINT64 sectorNo);
bool MatchFileTailFill(const ScanRun& run, UINT64 firstSector, UINT64 sizeBytes);
bool CheckFileTailFill(const ScanRun& run, UINT64 firstSector, UINT64 sizeBytes);

// Starts of the volumes parsed so far in this run. A start counts only once a volume was parsed
// there: a listed partition that could not be read leaves its place to a volume found there.
bool IsKnownPartStart(const ScanRun& run, UINT64 firstSector);
// Remembers a parsed volume's start; false when it was known already.
bool NoteKnownPartStart(ScanRun& run, UINT64 firstSector);

class DeepScanJob;
// false when the block's read failed (nothing else is done).
bool HandReadBlock(DeepScanJob& job, ReadBlock& block, DeepScanProgress& kind2);
// When the job shows found files while scanning, partitions found by their boot sectors are
// listed at once.
void HandNewReadData(DeepScanJob& job, DeepScanProgress& kind2, ReadBlock& block, SectorInfoVector& records);
// Files one recognised structure with its payload (a GPT header asks for its partitions' first
// blocks); false when nothing was filed.
bool AddPartKeyInfo(ScanRun& run, const PartInfo& source, SectorInfoVector& records, DWORD sectorIndex,
                    const BYTE* sector, const BYTE* blockEnd, UINT64 sectorNo, DWORD kind);
bool AddPartitionFromBootSector(ScanRun& run, ScanState* state, const PartInfo& source, const BYTE* sector,
                                UINT64 sectorNo, DWORD kind);
// Adds a partition found during the scan to the store (its deleted files split off as the
// options say), and indexes its files' first sectors.
void ShowPartitionWhileScanning(ScanRun& run, ScanState* state, PartInfo& part);
// Folder and desktop sources that are real sub-folders of a volume skip the NTFS search.
bool IsSubFolderSource(const PartInfo& source);
