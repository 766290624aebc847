// Deep-scan hooks and the NTFS scan lists.
#include "parsefilesystem/scanhooks.h"

namespace {
ScanHooks& Hooks() {
  // The hooks are allocated at first use and never deleted, so they outlive static destruction.
  static ScanHooks* hooks = new ScanHooks;  // process-wide, never destroyed
  return *hooks;
}
}  // namespace

void SetScanHooks(const ScanHooks& hooks) {
  // Only a non-null hook replaces the stored one, so a null field keeps the earlier hook.
  if (hooks.removeFileRecordsInRange) Hooks().removeFileRecordsInRange = hooks.removeFileRecordsInRange;
}

void RemoveFileRecordsInRange(UINT64 first, UINT64 count) {
  // This does nothing until a hook has been set.
  if (Hooks().removeFileRecordsInRange) Hooks().removeFileRecordsInRange(first, count);
}

std::atomic<BOOL> FatDirScanFlag{FALSE};
std::atomic<BOOL> ScanEndActive{FALSE};

// The lists are heap objects that are never freed, so they stay valid through exit.
std::mutex& FsScanListsLock = *new std::mutex;
RunExtentList& MftMirrRunList = *new RunExtentList;
std::vector<UINT64>& IndxLbaList = *new std::vector<UINT64>;
std::vector<FileInfo>& IndxFileList = *new std::vector<FileInfo>;

void ResetNtfsScanLists() {
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  MftMirrRunList.clear();
  IndxLbaList.clear();
  // Each FileInfo is freed under the lock before the vector drops it.
  for (FileInfo& f : IndxFileList) FreeFileInfo(&f);
  IndxFileList.clear();
}
