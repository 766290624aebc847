// Replay of the NTFS log per MFT record number: what the log still says about each incarnation
// of a record (name, folder, size, times, clusters), and the repairs of a file table made from it.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "parsefilesystem/logfile.h"
#include "sources/partinfo.h"

// One incarnation of an MFT record as the log tells it.
struct LogReplayed {
  DWORD record = 0;
  DWORD parent = 0;
  DWORD dollarParent = 0;  // the parent of an added "$" entry: the record is listed there too
  std::u16string name;
  std::vector<std::u16string> otherNames;  // names its index entries gave it besides name (renames)
  BYTE nameSpace = 0;
  bool folder = false;
  UINT64 size = 0;
  UINT64 created = 0, modified = 0;  // NTFS times
  UINT64 firstLsn = 0;               // of the first record of this incarnation
  UINT64 lsn = 0;                    // of its last record
  UINT64 usn = 0;
  UINT64 firstLba = 0;     // absolute, from a bitmap change; 0 when none
  std::vector<BYTE> runs;  // run-list bytes as far as the log holds them
};

// The replayed incarnations in record-number order, and where each number's run starts.
struct LogReplay {
  std::vector<LogReplayed> records;
  std::unordered_map<DWORD, std::pair<size_t, size_t>> byNumber;  // [first, end) in records

  std::pair<size_t, size_t> Of(DWORD number) const {
    const auto it = byNumber.find(number);
    return it == byNumber.end() ? std::pair<size_t, size_t>{0, 0} : it->second;
  }
};

// The table's record at index when it is listed there: same index, not hidden, named.
FileInfo* PresentRecord(const PartInfo& part, DWORD index);
// Facts grouped by record number (numbers up to 5 left out: system records and the root),
// each group replayed in LSN order. Incarnations the table lists under the same name are left out.
LogReplay ReplayLogFacts(const PartInfo& part, const std::vector<LogFileFact>& facts);
// Run bytes into a replayed record: placed at offset within the run list, grown as needed.
void MergeRunBytes(const std::vector<BYTE>& runs, size_t offset, UINT64 firstLba, LogReplayed& target);
// Deleted files of size 0 in the table take the size and runs the log last gave them.
DWORD ApplyLogSizes(PartInfo& part, const LogReplay& replay);
// Deleted files and folders whose parent is not a listed folder get the folder the log names,
// adding folders only the log knows; files below a "$" top folder keep theirs.
DWORD ResolveLostParents(PartInfo& part, const LogReplay& replay);
// Whether the incarnation was known under name.
bool HadName(const LogReplayed& r, const std::u16string& name);
// The file's run bytes and first sector from the replayed record when they resolve inside the
// volume; false leaves it unchanged.
bool TakeReplayedRuns(const PartInfo& part, const LogReplayed& r, FileInfo& file);
