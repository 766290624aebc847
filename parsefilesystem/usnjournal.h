// The update-sequence journal ($Extend/$UsnJrnl) of an NTFS volume: its delete records name
// files whose MFT records were reused since. Such files are listed as deleted, without data.
#pragma once

#include <string>
#include <vector>

#include "core/scanshared.h"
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
  std::u16string name;
};

// The delete records of journal bytes. A record that breaks the version-2 rules ends its page:
// the walk goes on at the next page, so zeroed and torn stretches are passed over.
void ParseUsnDeletes(const BYTE* data, size_t size, std::vector<UsnDelete>& out);
// Every delete record of the volume's journal, read run by run past its sparse front; false
// when the volume has no journal or it could not be read.
bool ReadUsnJrnlDeletes(ScanState* state, PartInfo& part, std::vector<UsnDelete>& out);
// Files named only by delete records (their MFT record now holds another file or nothing) are
// added as deleted files with no data; returns how many were added.
DWORD MergeUsnDeletes(PartInfo& part, std::vector<UsnDelete> deletes);
