// The NTFS scan lists.
#include "parsefilesystem/ntfsscanlists.h"

// One mutex guards all three lists; the objects are never destroyed, so they stay usable during
// static destruction. ResetNtfsScanLists frees each index-only file's buffers before clearing.
// FolderFileKeys drops repeated folder, name and size entries.
std::mutex& FsScanListsLock = *new std::mutex;
RunExtentList& MftMirrRunList = *new RunExtentList;
std::vector<UINT64>& IndxLbaList = *new std::vector<UINT64>;
std::vector<FileInfo>& IndxFileList = *new std::vector<FileInfo>;

void ResetNtfsScanLists() {
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  MftMirrRunList.clear();
  IndxLbaList.clear();
  for (FileInfo& f : IndxFileList) FreeFileInfo(&f);
  IndxFileList.clear();
}

bool FindMftMirrRun(UINT64 sector, RunExtent* run) {
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  for (const RunExtent& r : MftMirrRunList) {
    // Subtracting instead of adding avoids overflow: a run at 100 of 8 sectors holds 107 but not
    // 108.
    if (sector < r.firstSector || sector - r.firstSector >= r.sectorCount) continue;
    if (run) *run = r;
    return true;
  }
  return false;
}

bool FolderFileKeys::Add(DWORD folder, const char16_t* name, UINT64 size) {
  // A nameless file is never stored and always reports as new.
  return !name || keys_.emplace(folder, std::u16string(name), size).second;
}

bool FolderFileKeys::Has(DWORD folder, const char16_t* name, UINT64 size) const {
  return name && keys_.count({folder, std::u16string(name), size}) != 0;
}
