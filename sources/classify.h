// Classification views: all files of the partition sources grouped by type, by
// creation date and by modification date. A view is a PartInfo whose table holds
// ClassifyNode records pointing at FileInfo records of the store's sources.
#pragma once

#include "core/scanshared.h"
#include "sources/partinfo.h"

struct ClassifyNode {
  DWORD index = 0;  // 0 in a node to add: take the next free index
  DWORD parent = 0;
  DWORD childCapacity = 0;
  DWORD childCount = 0;
  DWORD* children = nullptr;  // owned guarded block
  DWORD sourceId = 0;         // a plain source number
  DWORD fileIndex = 0;
};

// Date folder indexes of views 1 and 2 and their skeleton sources.
constexpr DWORD DATE_YEAR_FIRST = 1980;
constexpr DWORD DATE_YEAR_COUNT = 60;  // 1980 .. 2039
constexpr DWORD DATE_MONTH_BASE = 2040;
constexpr DWORD DATE_DAY_BASE = 2760;
constexpr DWORD DATE_NODE_END = 25080;  // first file node of views 1 and 2
// Files whose date has no folder (years 2040-2043, month 0 or above 12, day 0) are
// listed under this folder of views 1 and 2; it lies outside every index range above.
constexpr DWORD DATE_UNKNOWN_INDEX = 6;

// Day folder index of a packed time; 0 when the date has no folder.
DWORD DayIndexFromTime(PackedTime t);
// The grouped folder of a type in view 0 (Word, Excel, PowerPoint groups).
DWORD TypeViewFolder(DWORD typeId);

ClassifyNode* GetNode(const PartInfo& view, DWORD index);
DWORD AddClassifyNode(PartInfo& view, ClassifyNode& node);
void AddDateFolders(PartInfo& source);
void InitClassifyView(PartInfo& view, DWORD n);
// Frees every node's child array and the pages, and resets the view.
void FreeClassifyView(PartInfo& view);
void EnsureTypeFolderNode(PartInfo& view, DWORD typeId);
void EnsureDateFolderNodes(PartInfo& view, DWORD n, DWORD dayIndex);
// Adds a node to each view for every file of a source. views[3].
void ClassifySourceFiles(const ScanState* stop, PartInfo& source, DWORD sourceNumber, PartInfo* views);
