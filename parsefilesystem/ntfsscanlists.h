// Lists the NTFS parser keeps for the deep scan, which reads them from the layer above.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "parsefilesystem/runlist.h"
#include "platform/wintypes.h"
#include "sources/fileinfo.h"

// Lists the NTFS parser keeps for the deep scan, all under FsScanListsLock.
extern std::mutex& FsScanListsLock;
extern RunExtentList& MftMirrRunList;        // $MFT and $MFTMirr runs of parsed partitions
extern std::vector<UINT64>& IndxLbaList;     // clusters of small $INDEX_ALLOCATION runs
extern std::vector<FileInfo>& IndxFileList;  // files known from index records only (owned)
// Whether the sector lies in a run of MftMirrRunList (records an already parsed volume lists);
// the first such run goes to run when asked.
bool FindMftMirrRun(UINT64 sector, RunExtent* run = nullptr);
// Empties the three lists (freeing the records' buffers).
void ResetNtfsScanLists();

// The files of folders by name and size: an index entry naming one of them again (a stale copy
// a deletion left in an index block's slack, whatever its reference says) is the same file.
class FolderFileKeys {
 public:
  // False when the folder lists that name and size already; a nameless file is never one.
  bool Add(DWORD folder, const char16_t* name, UINT64 size);
  bool Has(DWORD folder, const char16_t* name, UINT64 size) const;

 private:
  std::set<std::tuple<DWORD, std::u16string, UINT64>> keys_;
};
