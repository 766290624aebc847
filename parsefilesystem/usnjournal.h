// The update-sequence journal ($Extend/$UsnJrnl) of an NTFS volume: its delete records name
// files whose MFT records were reused since. Such files are listed as deleted, without data.
#pragma once

#include <string>
#include <vector>

#include "core/scanshared.h"
#include "parsefilesystem/logfile.h"
#include "sources/partinfo.h"

constexpr size_t USN_PAGE_BYTES = 4096;  // records never cross a page
constexpr DWORD USN_REASON_DELETE = 0x200;
constexpr UINT64 USN_READ_PIECE = 64ull << 20;  // bytes read at a time
constexpr UINT64 USN_READ_LIMIT = 1ull << 30;   // journal bytes read at most

struct UsnDelete {
  DWORD record = 0;
  DWORD parent = 0;
  UINT64 usn = 0;
  UINT64 time = 0;  // NTFS time of the deletion
  DWORD attributes = 0;
  bool folder = false;  // set by MarkFolderDeletes
  bool merged = false;  // slotted into the log by MergeUsnDeletes
  std::u16string name;
};

// The delete records of journal bytes. A record that breaks the version-2 rules ends its page:
// the walk goes on at the next page, so zeroed and torn stretches are passed over.
void ParseUsnDeletes(const BYTE* data, size_t size, std::vector<UsnDelete>& out);
// Every delete record of the volume's journal, read run by run past its sparse front; false
// when the volume has no journal or it could not be read.
bool ReadUsnJrnlDeletes(ScanState* state, PartInfo& part, std::vector<UsnDelete>& out);
// USN order, later copies of a USN dropped.
void SortUsnDeletes(std::vector<UsnDelete>& deletes);
// Which deletes were of folders: the record's own attributes say so when it has any; else a
// record number that an earlier delete named as its parent, else a name without a dot.
void MarkFolderDeletes(std::vector<UsnDelete>& deletes);
// Slots the sorted deletes into the log's facts (in LSN order) as journal-delete facts, each
// group just before the first journal write of the log whose USN is above theirs, with LSNs
// counted back from it so that the replay meets them in order. Deletes no journal write of the
// log covers stay unmerged. Returns how many were merged.
size_t MergeUsnDeletes(std::vector<UsnDelete>& deletes, std::vector<LogFileFact>& facts);
// A file named only by the journal, added as a deleted file without data under parent; its index,
// or 0 when the table is full.
DWORD AddJournalFile(PartInfo& part, const std::u16string& name, DWORD parent, UINT64 ntfsTime);
// Files named only by the unmerged delete records (their MFT record now holds another file or
// nothing, and their folder lists no file of that name) are added as deleted files with no data;
// returns how many were added.
DWORD AddUsnDeleteFiles(PartInfo& part, const std::vector<UsnDelete>& deletes);
