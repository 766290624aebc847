// Found-structure records: what the deep scan files for every carved file, file-system
// structure and video record it meets, and the tables that hold them during and after a scan.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "scan/scanrange.h"
#include "sources/filetype.h"
#include "sources/partinfo.h"

constexpr DWORD SECTORS_PER_BLOCK = SCAN_BLOCK_SECTOR_COUNT;
constexpr DWORD BLOCK_SHIFT = 14;
static_assert(DWORD(1) << BLOCK_SHIFT == SECTORS_PER_BLOCK);
constexpr size_t SECTOR_INFO_BYTES = 22;  // a record as saved: kind, state, start, size, payload word

// Validation results of a carved file or video record.
enum : DWORD {
  VALID_NONE = 0,      // no validator (or key info)
  VALID_GET_MORE = 3,  // more data was needed
  VALID_OK = 4,
  VALID_FAILED = 5,
};

// The first kind that is not a file of the catalogue.
constexpr DWORD FIRST_NON_FILE_KIND = 177;
constexpr DWORD MTS_FRAGMENT_START = 207;

// One found record. The payload is shared: copies of a record (the end-of-scan collections,
// the found-files source) keep it alive, and the last holder releases it, so a payload is never
// leaked or released twice whatever the kind. Kind 225 carries a number instead (payloadValue).
struct SectorInfo {
  BYTE kind = FILE_TYPE_NONE;
  BYTE state = 0;
  UINT64 start = 0;
  UINT64 size = 0;
  std::shared_ptr<void> payload;
  DWORD payloadValue = 0;  // kind 225: low 32 bits of the parent directory's record number

  template <class T>
  T* Payload() const {
    return static_cast<T*>(payload.get());
  }
};

using SectorInfoVector = std::vector<SectorInfo>;
using SectorCopy = std::array<BYTE, 512>;  // payload of kinds 221, 222, 223, 226, 227, 230

bool IsKeyInfoKind(DWORD kind);  // 221 .. 232

// The scan's records: one list per 8 MiB block of the device (null: the block has none).
struct SectorInfoTableT {
  std::vector<std::unique_ptr<SectorInfoVector>> blocks;
  UINT64 BlockCount() const { return blocks.size(); }
};
struct ScanRun;  // holds the table and the video records (scan/scanrun.h)

// Releases the record's payload (the last holder frees it) and zeroes the record.
void FreeSectorInfo(SectorInfo& record);
// Releases every record of every block list, the lists and the table, and the video records.
void ReleaseAllSectorInfo(ScanRun& run);
// The same for the current job's run (when there is one).
void ReleaseAllSectorInfo();
// An empty table of ceil(deviceSectors / 16384) blocks; false for a device of 0 blocks.
bool MakeSectorInfoTable(ScanRun& run, UINT64 deviceSectors);
// Files the records of one block, in their order, as that block's list.
void FileBlockRecords(ScanRun& run, SectorInfoVector& records, UINT64 blockFirstSector);
void AppendVideoRecords(ScanRun& run, SectorInfoVector& records);
// Removes and releases every KEY_FILE_RECORD whose start lies in [first, first + count). The
// file-system code reaches it through the scan's findings (scan/scanfindings.h).
void RemoveFileRecordHits(ScanRun& run, UINT64 first, UINT64 count);
// Puts MFT records removed by a parse back into their blocks' lists, in sector order: a volume
// shown while scanning is placed again from them by the end of scan.
void RestoreFileRecordHits(ScanRun& run, const SectorInfoVector& hits);
// Files records sorted by start, one block list per run of the same block; false on a stop.
bool FileSortedRecords(ScanRun& run, const ScanState* state, const SectorInfoVector& records);
// Copies records in block order: all kinds or only kinds above 219; with inside only those whose
// start lies in [first sector, first sector + sector count) of that source.
void CollectSectorInfo(const ScanRun& run, SectorInfoVector& out, bool keyInfoOnly, const PartInfo* inside);
// The records of a deleted-files scan inside [first, first + count] of the source, file-type
// records only when they start on a cluster of the run's geometry (when it knows a cluster size
// and option 0 is on).
void CollectScanRecords(SectorInfoVector& out, const ScanRun& run, const PartInfo& source,
                        const DeepScanParam& param);

// Saved form of a record: 22 bytes, little-endian, the payload word 0 except for kind 225.
void WriteSectorInfoHead(const SectorInfo& record, BYTE out[SECTOR_INFO_BYTES]);
SectorInfo ReadSectorInfoHead(const BYTE in[SECTOR_INFO_BYTES]);
