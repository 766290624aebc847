// The NTFS transaction log ($LogFile, MFT record 2): its "RCRD" pages hold the log records of
// recent changes, among them the index entries of deleted files and images of MFT records that
// were since reused. Read, split into records and decoded here; applied to a file table by
// ApplyLogEvidence.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/fsdefs.h"
#include "sources/partinfo.h"

constexpr size_t LOG_PAGE_BYTES = 4096;
constexpr size_t LOG_PAGE_HEADER = 64;
constexpr size_t LOG_RECORD_HEADER = 48;  // client data follows
constexpr UINT64 LOG_MIN_BYTES = 16384;
constexpr UINT64 LOG_MAX_BYTES = 128ull << 20;
constexpr UINT64 LOG_LSN_CAP = 0x00FFEEEE11112222ull;  // larger LSNs are garbage

// One log record copied out of its page(s): the header and client data, nothing after.
struct LogRecordCopy {
  UINT64 lsn = 0;
  UINT64 position = 0;  // byte offset in $LogFile of the record's start
  std::vector<BYTE> bytes;
};

// What a decoded log record says about a file.
struct LogFileFact {
  enum Kind {
    kRecordImage = 2,   // an MFT record initialised: its image
    kRecordFreed = 3,   // an MFT record deallocated
    kEntryAdded = 4,    // an index entry added
    kEntryDeleted = 5,  // an index entry deleted
    kTimes = 6,         // $STANDARD_INFORMATION times
    kSize = 7,          // new attribute sizes
    kRunBytes = 8,      // mapping pairs updated
    kJournal = 9,       // an update-sequence record written
    kClustersSet = 10,  // a cluster range allocated in the volume bitmap
    kClustersCleared = 11,
    kMftBitSet = 12,  // one bit outside the volume bitmap: an MFT record allocated
    kMftBitCleared = 13,
    kJournalDelete = 14,  // a delete record of the update-sequence journal, slotted into the log
  } kind = kEntryAdded;
  UINT64 lsn = 0;
  UINT64 previousLsn = 0;  // the client's previous record
  DWORD record = 0;
  DWORD parent = 0;
  UINT64 size = 0;
  UINT64 created = 0, modified = 0;  // NTFS times; 0 when the record does not say
  DWORD attributes = 0;              // of an index entry; 0x10000000: a folder (also on journal deletes)
  BYTE nameSpace = 0;
  WORD attributeOffset = 0;
  DWORD clusterCount = 0;  // kinds 10 and 11
  UINT64 usn = 0;          // kinds 9 and 14
  UINT64 firstLba = 0;     // kinds 10 and 11: absolute first sector of the range
  std::u16string name;
  std::vector<BYTE> image;  // kRecordImage: the MFT record (the volume's record size, fix-up applied)
  std::vector<BYTE> runs;   // kinds 8, 10, 11: run-list bytes
};

// What decoding needs of the volume: its cluster size and where its $Bitmap lies (sectors
// relative to the volume's first one), to tell volume-bitmap changes from MFT-bitmap ones.
struct LogDecodeContext {
  DWORD clusterBytes = 0;
  UINT64 firstSector = 0;                             // the volume's, to make bitmap ranges absolute
  std::vector<std::pair<UINT64, UINT64>> bitmapRuns;  // (first sector, sector count)
  DWORD recordBytes = MFT_RECORD_BYTES;               // the volume's MFT records
};

// Whether the 48 bytes at p (and the client data header) look like a log record header.
bool IsLogRecordHeader(const BYTE* p);
// The records of whole log pages (size a multiple of 4096 or the remainder is ignored), with
// records carried from one page into the next joined; sorted by LSN, duplicates and LSN 0 dropped.
std::vector<LogRecordCopy> SplitLogPages(const BYTE* log, size_t size, const ScanState* state = nullptr);
// Neighbouring changes of contiguous bitmap ranges become one change, in the last of them.
void MergeBitmapChanges(std::vector<LogRecordCopy>& records, DWORD clusterBytes);
// The facts of the records, in LSN order; bitmap changes get the record number of the file
// record operation that follows them (0 when none does).
std::vector<LogFileFact> DecodeLogRecords(const std::vector<LogRecordCopy>& records,
                                          const LogDecodeContext& context);
// One decoded record; false when it says nothing usable.
bool DecodeLogRecord(const LogRecordCopy& r, const LogDecodeContext& context, LogFileFact& out);
// A run list of one run: bytes bytes from firstSector, relative to base; 8 or 16 bytes, empty
// when firstSector is below base, off a cluster boundary, or bytes is 0.
std::vector<BYTE> EncodeSingleRun(DWORD sectorsPerCluster, UINT64 base, UINT64 firstSector, UINT64 bytes);
// Gives bitmap changes the record number of the file operation they belong to.
void AssignRangeRecordNumbers(std::vector<LogFileFact>& facts);
// The whole $LogFile of the part (16 KiB to 128 MiB), read extent by extent; false when it has none.
bool ReadLogFileData(ScanState* state, PartInfo& part, std::vector<BYTE>& out);
// The log replayed into the table: deleted files the log names whose MFT record no longer lists
// them are added, with the runs of a logged record image or of their replayed incarnation, else
// without data; deleted files of size 0 take a logged size with runs that hold it; deleted files
// and folders whose folder is gone are put under the folder the log names (added when only the
// log knows it); files named only by journal deletes merged into the facts are added without
// data in the folder the log places them in. Returns how many files were added.
DWORD ApplyLogEvidence(PartInfo& part, const std::vector<LogFileFact>& facts);
