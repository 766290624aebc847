/*
 * Builds the classification views: view 0 groups files by type, and views 1 and 2 group them by
 * creation and modification day under year, month and day folders. Nodes live in paged slots
 * addressed by index. Each node has a growable child array and a source number and file index that
 * lead back to a FileInfo. AddClassifyNode stores a node and links it into its parent only when
 * the parent already exists, so the Ensure functions create missing folders before file nodes are
 * added and keep sibling lists sorted. CountViewFiles walks a view and writes each folder's totals
 * into its referenced record.
 */
#include "sources/classify.h"

#include <algorithm>
#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "core/progress.h"
#include "sources/filestore.h"
#include "sources/filetable.h"
#include "sources/filetype.h"

namespace {

constexpr DWORD TAG_VIEW_PAGE = 567;
constexpr DWORD TAG_VIEW_CHILDREN = 568;
// Progress is published only at file indexes that are multiples of this.
constexpr DWORD PROGRESS_STEP = 1879;

// Maps an index to its slot whether or not a node is stored there. Index 0, indexes at or past
// FILE_INDEX_LIMIT and unmapped positions give null. Without allocate, a page that was never
// allocated also gives null, so lookups never allocate.
ClassifyNode* NodeSlot(PartInfo& view, DWORD index, bool allocate) {
  DWORD page, offset;
  if (index == 0 || index >= FILE_INDEX_LIMIT || !GetFileTablePos(index, &page, &offset)) return nullptr;
  if (!view.fileTable.pages[page]) {
    if (!allocate) return nullptr;
    view.fileTable.pages[page] = AllocFileTablePage(page, sizeof(ClassifyNode), TAG_VIEW_PAGE);
  }
  return static_cast<ClassifyNode*>(view.fileTable.pages[page]) + offset;
}

void AddNodeChild(ClassifyNode* node, DWORD child) {
  // A node without an array gets room for 8 entries and a count of 0, and any pointer it held is
  // freed first.
  if (node->childCapacity == 0 || !node->children) {
    MemFree(node->children);
    node->children = static_cast<DWORD*>(MemAlloc(8 * sizeof(DWORD), TAG_VIEW_CHILDREN));
    node->childCapacity = 8;
    node->childCount = 0;
  } else if (node->childCount >= node->childCapacity) {
    const DWORD n = node->childCount;
    // Above 4 entries the array grows by half, otherwise by 2: a full 8 becomes 12, then 18.
    const DWORD grown = n > 4 ? n + n / 2 : n + 2;
    auto* bigger = static_cast<DWORD*>(MemAlloc(grown * DWORD(sizeof(DWORD)), TAG_VIEW_CHILDREN));
    std::memcpy(bigger, node->children, n * sizeof(DWORD));
    MemFree(node->children);
    node->children = bigger;
    node->childCapacity = grown;
  }
  node->children[node->childCount++] = child;
}

void SortNodeChildren(PartInfo& view, DWORD index) {
  // Restores ascending index order after a late folder is added. For date folders, ascending index
  // is calendar order.
  if (ClassifyNode* node = GetNode(view, index)) std::sort(node->children, node->children + node->childCount);
}

// The folder's fileIndex is its own index, so it points at the record of that index in source
// sourceId, where CountViewFiles stores the folder's totals.
void AddFolderNode(PartInfo& view, DWORD index, DWORD parent, DWORD sourceId) {
  ClassifyNode node;
  node.index = index;
  node.parent = parent;
  node.sourceId = sourceId;
  node.fileIndex = index;
  AddClassifyNode(view, node);
}

// This layout is copied byte for byte into the start of a progress record.
struct ViewProgress {
  DWORD kind;
  DWORD zero;
  DWORD reached;
  DWORD total;
};

}  // namespace

DWORD DayIndexFromTime(PackedTime t) {
  // For example, year offset 44, month 3, day 15 gives (3 + 154*4)*31 + 15 = 19204. That equals
  // AddDateFolders' 2760 + 372*44 + 31*2 + 14.
  const DWORD y = t >> 26, m = (t >> 22) & 0xF, d = (t >> 17) & 0x1F;
  // The skeleton has no folder for these; an unchecked index could name a file node.
  if (y >= DATE_YEAR_COUNT || m < 1 || m > 12 || d < 1) return 0;
  return ((m + (3 * y + 22) * 4) * 31) + d;
}

DWORD TypeViewFolder(DWORD t) {
  switch (t) {
    case FT_DOC:
    case FT_DOCX:
      return FT_WORD_GROUP;
    case FT_XLSX:
    case FT_XLS:
      return FT_EXCEL_GROUP;
    case FT_PPTX:
    case FT_PPT:
      return FT_PPT_GROUP;
    default:
      return t;
  }
}

ClassifyNode* GetNode(const PartInfo& view, DWORD index) {
  // With allocate false, NodeSlot writes nothing, so the const view is only read. A slot whose
  // stored index differs is not a node of that index.
  ClassifyNode* slot = NodeSlot(const_cast<PartInfo&>(view), index, false);
  return (slot && slot->index == index) ? slot : nullptr;
}

DWORD AddClassifyNode(PartInfo& view, ClassifyNode& node) {
  // A node given index 0 takes nextIndex, which the step below advances, so successive file nodes
  // get consecutive indexes.
  if (node.index == 0) node.index = view.fileTable.nextIndex;
  const DWORD index = node.index;
  ClassifyNode* slot = NodeSlot(view, index, true);
  if (!slot) return 0;
  // The slot's old child array is freed unless the incoming node carries that same pointer, in
  // which case the copy takes it over.
  if (slot->children != node.children) MemFree(slot->children);
  *slot = node;
  // nextIndex stays one past the highest stored index, including explicit folder indexes, which
  // FreeClassifyView's loop relies on.
  if (index >= view.fileTable.nextIndex) view.fileTable.nextIndex = index + 1;
  // The root names itself as its parent, so it is linked in as its own child; CountViewFiles skips
  // that entry.
  if (ClassifyNode* parent = GetNode(view, node.parent)) AddNodeChild(parent, index);
  return index;
}

// Gives a source the full date skeleton: 60 years, 720 months and 22,320 days, plus the
// unknown-date folder. These use the same indexes that DayIndexFromTime and EnsureDateFolderNodes
// compute, so day indexes end at 25079.
void AddDateFolders(PartInfo& source) {
  const CString yearFmt = CString(u"%u ") + GetLangText(u"Year");
  const CString monthFmt = CString(u"%02u ") + GetLangText(u"Month");
  const CString dayFmt = CString(u"%02u ") + GetLangText(u"Day");
  for (DWORD y = 0; y < DATE_YEAR_COUNT; ++y) {
    const DWORD year = DATE_YEAR_FIRST + y;
    source.AddFolder(ROOT_FOLDER_INDEX, year, KIND_FOLDER >> 3, FALSE, FormatText(yearFmt, year));
    for (DWORD m = 1; m <= 12; ++m) {
      // Months run from 2040 to 2759. For example, year offset 1 and March give 2040 + 12 + 2 =
      // 2054.
      const DWORD month = DATE_MONTH_BASE + 12 * y + (m - 1);
      source.AddFolder(year, month, KIND_FOLDER >> 3, FALSE, FormatText(monthFmt, m));
      for (DWORD d = 1; d <= 31; ++d)
        source.AddFolder(month, DATE_DAY_BASE + 372 * y + 31 * (m - 1) + (d - 1), KIND_FOLDER >> 3, FALSE,
                         FormatText(dayFmt, d));
    }
  }
  source.AddFolder(ROOT_FOLDER_INDEX, DATE_UNKNOWN_INDEX, KIND_FOLDER >> 3, FALSE, u"????");
}

void InitClassifyView(PartInfo& view, DWORD n) {
  FreeClassifyView(view);
  view.label = u"Virtual";
  view.fsCode = FS_VIRTUAL;
  ClassifyNode root;
  root.index = ROOT_FOLDER_INDEX;
  root.parent = ROOT_FOLDER_INDEX;
  // The root's sourceId is the view number n.
  root.sourceId = n;
  root.fileIndex = ROOT_FOLDER_INDEX;
  AddClassifyNode(view, root);
  // View 0 holds only the root. Its type and category folders take their ids as indexes, and its
  // file nodes start at FIRST_FOUND_FILE_INDEX.
  if (n == 0) {
    view.fileTable.nextIndex = FIRST_FOUND_FILE_INDEX;
    return;
  }
  // The date views' folder nodes all lie below 25,080: pages 0 to 2, taken up front.
  for (DWORD first : {1u, 2000u, 10000u}) NodeSlot(view, first, true);
  view.fileTable.nextIndex = DATE_NODE_END;
}

void FreeClassifyView(PartInfo& view) {
  // Only indexes below nextIndex are visited. This reaches every node only while nextIndex stays
  // above each stored index.
  for (DWORD i = 1; i < view.fileTable.nextIndex; ++i)
    if (ClassifyNode* node = GetNode(view, i)) MemFree(node->children);
  for (void*& page : view.fileTable.pages) {
    MemFree(page);
    page = nullptr;
  }
  view.Reset();
}

void EnsureTypeFolderNode(PartInfo& view, DWORD t) {
  // Ids at or past FILE_TYPE_NONE and folders already present are left alone. Ids outside the
  // table or with typeId 0 get no folder.
  if (t >= FILE_TYPE_NONE || GetNode(view, t)) return;
  if (t < FILE_TYPE_FIRST || t >= FileTypeTable.size() || FileTypeTable[t].typeId == 0) return;
  const DWORD c = FileTypeTable[t].category;
  // The category folder is created under the root first, because the type folder links into its
  // parent only if that parent exists.
  if (!GetNode(view, c)) AddFolderNode(view, c, ROOT_FOLDER_INDEX, 0);
  AddFolderNode(view, t, c, 0);
}

void EnsureDateFolderNodes(PartInfo& view, DWORD n, DWORD day) {
  if (day == DATE_UNKNOWN_INDEX) {
    if (!GetNode(view, day)) {
      AddFolderNode(view, day, ROOT_FOLDER_INDEX, n);
      SortNodeChildren(view, ROOT_FOLDER_INDEX);
    }
    return;
  }
  if (day < DATE_DAY_BASE || day >= DATE_NODE_END || GetNode(view, day)) return;
  // Recovers the year and month from the day index. For example, 19204 gives y = 16444/372 = 44
  // and month 2040 + 528 + (530 % 12) = 2570, which is March 2024.
  const DWORD y = (day - DATE_DAY_BASE) / 372;
  const DWORD month = DATE_MONTH_BASE + 12 * y + ((day - DATE_DAY_BASE) / 31) % 12;
  const DWORD year = DATE_YEAR_FIRST + y;
  // Missing parents are made from the top down, and each parent's children are re-sorted so that
  // late additions keep calendar order.
  if (!GetNode(view, month)) {
    if (!GetNode(view, year)) {
      AddFolderNode(view, year, ROOT_FOLDER_INDEX, n);
      SortNodeChildren(view, ROOT_FOLDER_INDEX);
    }
    AddFolderNode(view, month, year, n);
    SortNodeChildren(view, year);
  }
  AddFolderNode(view, day, month, n);
  SortNodeChildren(view, month);
}

void ClassifySourceFiles(const ScanState* stop, PartInfo& source, DWORD sourceNumber, PartInfo* views) {
  // A source with an empty table has nothing to classify.
  if (source.fileTable.nextIndex == 0) return;
  ViewProgress progress{PROGRESS_VIEW_BUILD, 0, 0, source.fileTable.nextIndex};
  BYTE record[PROGRESS_RECORD_SIZE] = {};
  for (DWORD k = 4; k < source.fileTable.nextIndex; ++k) {
    // The stop flag is polled for each index; a stop leaves the views partly filled.
    if (stop && stop->load() == SCAN_STOP) return;
    // Progress is published only when the progress slot is empty, so a pending report is never
    // overwritten.
    if (k % PROGRESS_STEP == 0 && PeekProgressKind() == PROGRESS_EMPTY) {
      progress.reached = k;
      std::memcpy(record, &progress, sizeof(progress));
      PublishProgress(record);
    }
    const FileInfo* file = source.GetFile(k);
    if (!file || !file->IsFile()) continue;
    const DWORD t = file->typeId;
    // Only files with a type id in range join view 0. Word, Excel and PowerPoint types share a
    // group folder.
    if (t >= FILE_TYPE_FIRST && t <= FILE_TYPE_LAST) {
      const DWORD folder = TypeViewFolder(t);
      EnsureTypeFolderNode(views[0], folder);
      ClassifyNode node;
      node.parent = folder;
      node.sourceId = sourceNumber;
      node.fileIndex = k;
      AddClassifyNode(views[0], node);
    }
    // created feeds view 1 and modified feeds view 2. A zero time puts the file in neither view,
    // while a date without a folder goes under the unknown-date folder.
    const PackedTime times[2] = {file->created, file->modified};
    for (DWORD n = 1; n <= 2; ++n) {
      if (times[n - 1] == 0) continue;
      DWORD day = DayIndexFromTime(times[n - 1]);
      if (day == 0) day = DATE_UNKNOWN_INDEX;
      EnsureDateFolderNodes(views[n], n, day);
      ClassifyNode node;
      // index stays 0, so the node takes the view's next free index.
      node.parent = day;
      node.sourceId = sourceNumber;
      node.fileIndex = k;
      AddClassifyNode(views[n], node);
    }
  }
}

bool FileStore::CountViewFiles(const ScanState* stop, DWORD viewId, DWORD node, FileTotals& totals) {
  // totals is cleared first, so every false return leaves it empty.
  totals = FileTotals();
  if (stop && stop->load() == SCAN_STOP) return false;
  // The low 16 bits of viewId select the view.
  if (!IsViewId(viewId) || (viewId & 0xFFFF) >= STORE_VIEW_COUNT) return false;
  PartInfo& view = m_views[viewId & 0xFFFF];
  // Iterative: deep node chains must not exhaust the stack.
  struct Frame {
    DWORD node;
    DWORD next;
    FileTotals sum;
    bool counted;
  };
  auto record = [&](const ClassifyNode* n) -> FileInfo* {
    return n->sourceId < m_sourceCount ? m_sources[n->sourceId].GetFile(n->fileIndex) : nullptr;
  };
  auto valid = [&](DWORD index) -> ClassifyNode* {
    if (index == 0 || index >= view.fileTable.nextIndex) return nullptr;
    ClassifyNode* n = GetNode(view, index);
    return (n && record(n)) ? n : nullptr;
  };
  // Every frame's node passes valid(), so current below is never null.
  if (!valid(node)) return false;
  std::vector<Frame> stack{{node, 0, {}, false}};
  FileTotals result;
  while (!stack.empty()) {
    // top refers into the vector; it is not touched after push_back, which may move the frames.
    Frame& top = stack.back();
    ClassifyNode* current = GetNode(view, top.node);
    if (top.next < current->childCount) {
      const DWORD c = current->children[top.next++];
      // Skipping the root's self-link stops an endless walk.
      if (c == ROOT_FOLDER_INDEX || !valid(c)) continue;
      // Children deeper than MAX_FOLDER_DEPTH are not visited, so files below that depth are left
      // out of the totals.
      if (stack.size() < MAX_FOLDER_DEPTH) stack.push_back({c, 0, {}, false});
      continue;
    }
    FileInfo* r = record(current);
    FileTotals mine = top.sum;
    // A node with a counted descendant gets its totals written: two files of 100 and 50 bytes give
    // filesBelow 2 and size 150. A folder with no counted descendant adds nothing, and its record
    // is not written.
    if (top.counted) {
      // Folder totals live in the fixed sources' folder records.
      r->filesBelow = mine.files;
      r->size = mine.bytes;
    } else if (r->IsFolder()) {
      mine = FileTotals();  // an empty folder holds no file
    } else {
      mine.files = 1;
      mine.bytes = r->size;
    }
    // Only files, or folders holding a counted file, add to their parent and mark it counted.
    const bool countedSelf = top.counted || r->IsFile();
    stack.pop_back();
    if (stack.empty()) {
      result = mine;
    } else if (countedSelf) {
      stack.back().sum.files += mine.files;
      stack.back().sum.bytes += mine.bytes;
      stack.back().counted = true;
    }
  }
  totals = result;
  return true;
}
