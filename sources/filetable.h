// Page plan and helpers of the paged file tables (FileInfo tables and view tables).
#pragma once

#include <vector>

#include "sources/partinfo.h"

// Deepest folder nesting any tree walk follows; deeper levels come only from damage.
constexpr DWORD MAX_FOLDER_DEPTH = 4096;

// Page k holds one index range: 0..1,999, 2,000..9,999, 10,000..49,999, then
// 100,000 indexes per page from 50,000 on.
bool GetFileTablePos(DWORD index, DWORD* page, DWORD* offset);
DWORD FileTablePageRecords(DWORD page);
// A zero-filled guarded page for the page's number of records.
void* AllocFileTablePage(DWORD page, size_t recordSize, DWORD tag);

// A slot is occupied when the record there carries its own index (hidden or not).
inline bool IsOccupied(const FileInfo* slot, DWORD index) {
  return slot && slot->index == index && index != 0;
}

// Adds one file and its size to the folder and its ancestors below the root.
void PropagateFileSize(PartInfo& source, DWORD folder, UINT64 size, BOOL apply);
// Child indexes of a folder except 5; false when none or not a folder.
bool GetChildIndexes(std::vector<DWORD>& out, bool foldersOnly, const PartInfo& source, DWORD folder);
// True when `node` is `ancestor` or lies below it (bounded walk).
bool IsSameOrBelow(const PartInfo& source, DWORD node, DWORD ancestor);
