// The NTFS transaction log ($LogFile, MFT record 2): its "RCRD" pages hold the log records of
// recent changes, among them the index entries of deleted files and images of MFT records that
// were since reused. Read, split into records and decoded here; applied to a file table by
// ApplyLogEvidence.
#pragma once

#include <string>
#include <vector>

#include "core/scanshared.h"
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
  enum Kind { kRecordImage = 2, kEntryAdded = 4, kEntryDeleted = 5 } kind = kEntryAdded;
  UINT64 lsn = 0;
  DWORD record = 0;
  DWORD parent = 0;
  UINT64 size = 0;
  UINT64 created = 0, modified = 0;  // NTFS times
  DWORD attributes = 0;
  BYTE nameSpace = 0;
  std::u16string name;
  std::vector<BYTE> image;  // kRecordImage: the MFT record (1024 bytes, fix-up applied)
};

// Whether the 48 bytes at p (and the client data header) look like a log record header.
bool IsLogRecordHeader(const BYTE* p);
// The records of whole log pages (size a multiple of 4096 or the remainder is ignored), with
// records carried from one page into the next joined; sorted by LSN, duplicates and LSN 0 dropped.
std::vector<LogRecordCopy> SplitLogPages(const BYTE* log, size_t size, const ScanState* state = nullptr);
// The facts of the records: index entries added and deleted, MFT record images. clusterBytes
// places an MFT record named by VCN when the image does not name itself.
std::vector<LogFileFact> DecodeLogRecords(const std::vector<LogRecordCopy>& records, DWORD clusterBytes);
// The whole $LogFile of the part (16 KiB to 128 MiB), read extent by extent; false when it has none.
bool ReadLogFileData(ScanState* state, PartInfo& part, std::vector<BYTE>& out);
// Deleted files the log names whose MFT record no longer lists them are added to the table,
// with the runs of their last record image when one is logged, else without data. Returns how
// many were added.
DWORD ApplyLogEvidence(PartInfo& part, const std::vector<LogFileFact>& facts);
