/*
 * Stores each source's file records in a table of up to FILE_TABLE_PAGES pages, whose sizes grow
 * with the index (2000, 8000, 40000, then 100000 records each). A page is allocated the first time
 * a slot on it is asked for. AddFile places a record by index; when linking, it hooks the record
 * under its parent, inherits a whole check and carries the size upward through PropagateFileSize.
 * MoveFileRecord, RenumberDense and CompactFileTable close the holes left by dropped records, so
 * that high pages can be freed. FreeFiles releases every record buffer and page, and
 * CloneWithFiles gives a target its own pages and buffers.
 */
#include "sources/filetable.h"

#include <cstring>

#include "core/config.h"
#include "core/memory.h"
#include "sources/filetype.h"

namespace {

constexpr DWORD TAG_FILE_PAGE = 563;
constexpr DWORD TAG_CLONE_BUFFER = 564;

// A record slot without checking its index; null when the page is missing.
FileInfo* RawSlot(const PartInfo& source, DWORD index) {
  DWORD page, offset;
  // The index is not checked against nextIndex; callers that need a present record use GetFile.
  if (!GetFileTablePos(index, &page, &offset)) return nullptr;
  auto* base = static_cast<FileInfo*>(source.fileTable.pages[page]);
  return base ? base + offset : nullptr;
}

void* CopyBlock(const void* data, DWORD bytes) {
  void* copy = MemAlloc(bytes, TAG_CLONE_BUFFER);
  std::memcpy(copy, data, bytes);
  return copy;
}

}  // namespace

// Indexes past FILE_INDEX_LIMIT or beyond the last page give false. For example, 2500 maps to page
// 1, offset 500; 60000 to page 3, offset 10000; and 250000 to page 5, offset 0.
bool GetFileTablePos(DWORD index, DWORD* page, DWORD* offset) {
  if (index > FILE_INDEX_LIMIT) return false;
  DWORD p, o;
  if (index < 2000) {
    p = 0, o = index;
  } else if (index < 10000) {
    p = 1, o = index - 2000;
  } else if (index < 50000) {
    p = 2, o = index - 10000;
  } else {
    p = 3 + (index - 50000) / 100000, o = (index - 50000) % 100000;
  }
  if (p >= FILE_TABLE_PAGES) return false;
  *page = p;
  *offset = o;
  return true;
}

// Each count matches the span of indexes that GetFileTablePos maps to that page.
DWORD FileTablePageRecords(DWORD page) {
  switch (page) {
    case 0:
      return 2000;
    case 1:
      return 8000;
    case 2:
      return 40000;
    default:
      return 100000;
  }
}

void* AllocFileTablePage(DWORD page, size_t recordSize, DWORD tag) {
  return MemAlloc(DWORD(FileTablePageRecords(page) * recordSize), tag);
}

FileInfo* PartInfo::GetFile(DWORD index, BOOL includeHidden) const {
  // Index 0 is never a record. Hidden records are returned only with includeHidden, and a visible
  // one only when it has a name.
  if (index == 0 || index >= fileTable.nextIndex) return nullptr;
  FileInfo* slot = RawSlot(*this, index);
  if (!IsOccupied(slot, index)) return nullptr;
  if (slot->flags & FILE_HIDDEN) return includeHidden ? slot : nullptr;
  return slot->name ? slot : nullptr;
}

FileInfo* PartInfo::GetFileSlot(DWORD index) {
  if (index == 0 || index >= FILE_INDEX_LIMIT) return nullptr;
  DWORD page, offset;
  if (!GetFileTablePos(index, &page, &offset)) return nullptr;
  // A missing page is allocated here, so asking for a slot can cost a whole page; nextIndex is not
  // raised until a record is stored.
  if (!fileTable.pages[page])
    fileTable.pages[page] = AllocFileTablePage(page, sizeof(FileInfo), TAG_FILE_PAGE);
  return static_cast<FileInfo*>(fileTable.pages[page]) + offset;
}

DWORD PartInfo::AddFile(FileInfo& record, BOOL link) {
  // Found files keep the type they came with, while other sources take it from the extension.
  if (fsCode != FS_FOUNDFILES && record.name && record.IsFile())
    record.typeId = BYTE(GetFileTypeByExt(record.name));
  // An index of 0 asks for the next free index.
  if (record.index == 0) record.index = fileTable.nextIndex;
  const DWORD index = record.index;
  if (index == 0 || index >= FILE_INDEX_LIMIT) return 0;
  FileInfo* slot = GetFileSlot(index);
  if (!slot) return 0;
  if (slot->index == index && slot != &record) {
    // Free only what the new record does not carry on: a caller may hand back a
    // modified copy of the stored record itself.
    if (slot->name != record.name) MemFree(slot->name);
    if (slot->children != record.children) MemFree(slot->children);
    if (slot->extra != record.extra) MemFree(slot->extra);
  }
  if (slot != &record) *slot = record;
  if (index >= fileTable.nextIndex) fileTable.nextIndex = index + 1;
  // Unlinked records stay out of their parent's children, its sizes and the shown count.
  if (!link) return index;
  FileInfo* parent = GetFile(slot->parent);
  // A record that is its own parent is not added to itself.
  if (!parent || parent == slot) return index;
  parent->AddChild(index);
  // What arrives in a folder the user checked whole (carved files while the scan runs) is
  // checked with it, so the folder stays whole and what gets recovered is what shows checked.
  if (parent->CheckState() == CHECK_ALL && !slot->IsSystemGroup()) slot->SetCheckState(CHECK_ALL);
  // Only files carry size and shownCount; a linked folder adds neither.
  if (slot->IsFile()) {
    PropagateFileSize(*this, slot->parent, slot->size, link);
    ++fileTable.shownCount;
  }
  return index;
}

void PartInfo::AddStandardFolders() {
  AddFolder(ROOT_FOLDER_INDEX, ROOT_FOLDER_INDEX, KIND_FOLDER >> 3, FALSE, u".");
  AddFolder(ROOT_FOLDER_INDEX, LOST_FOLDER_INDEX, KIND_DELETED_FOLDER >> 3, FALSE, GetLangText(u"FileLost"));
}

void PropagateFileSize(PartInfo& source, DWORD folder, UINT64 size, BOOL apply) {
  // Bounded by the table size: a parent cycle from damaged media must not hang us.
  DWORD steps = source.fileTable.nextIndex;
  // Each record from folder upward gains one file and the size. The walk stops at a self-parented
  // record before changing it, and after the record whose parent is the root, so the root itself
  // is not updated from below. With apply FALSE it only walks.
  DWORD index = folder;
  while (steps-- > 0) {
    FileInfo* record = source.GetFile(index);
    if (!record || record->parent == index) return;
    if (apply) {
      ++record->filesBelow;
      record->size += size;
    }
    index = record->parent;
    if (index == ROOT_FOLDER_INDEX) return;
  }
}

bool GetChildIndexes(std::vector<DWORD>& out, bool foldersOnly, const PartInfo& source, DWORD folder) {
  out.clear();
  const FileInfo* record = source.GetFile(folder);
  if (!record || !record->IsFolder()) return false;
  for (DWORD i = 0; i < record->childCount; ++i) {
    const DWORD child = record->children[i];
    // Root entries are never reported as children.
    if (child == ROOT_FOLDER_INDEX) continue;
    if (foldersOnly) {
      const FileInfo* c = source.GetFile(child);
      if (!c || !c->IsFolder()) continue;
    }
    out.push_back(child);
  }
  // The result is false both for a missing or non-folder record and for a folder with nothing to
  // report.
  return !out.empty();
}

bool IsSameOrBelow(const PartInfo& source, DWORD node, DWORD ancestor) {
  // Hidden records are followed too; the step bound and the self-parent test end the walk on a
  // cycle.
  DWORD steps = source.fileTable.nextIndex + 1;
  while (steps-- > 0) {
    if (node == ancestor) return true;
    const FileInfo* record = source.GetFile(node, TRUE);
    if (!record || record->parent == node) return false;
    node = record->parent;
  }
  return false;
}

DWORD PartInfo::CountFiles() const {
  DWORD count = 0;
  // Hidden and unnamed records are not counted.
  for (DWORD i = 1; i < fileTable.nextIndex; ++i)
    if (GetFile(i)) ++count;
  return count;
}

void PartInfo::MoveFileRecord(DWORD from, DWORD to) {
  FileInfo* record = GetFile(from);
  if (!record || from == to) return;
  FileInfo* target = GetFileSlot(to);
  if (!target) return;
  record = GetFile(from);  // the page table may have grown
  *target = *record;
  *record = FileInfo();
  target->index = to;
  if (to >= fileTable.nextIndex) fileTable.nextIndex = to + 1;
  // The parent's child entry and each child's parent are rewritten to the new index, and the old
  // slot is left empty so its buffers belong to the target alone.
  if (FileInfo* parent = GetFile(target->parent); parent && parent != target) {
    for (DWORD i = 0; i < parent->childCount; ++i)
      if (parent->children[i] == from) {
        parent->children[i] = to;
        break;
      }
  }
  if (target->IsFolder())
    for (DWORD i = 0; i < target->childCount; ++i)
      if (FileInfo* child = GetFile(target->children[i]); child && child != target) child->parent = to;
}

void PartInfo::RenumberDense() {
  // Hidden records are moved like present ones: their slot is occupied.
  auto occupied = [this](DWORD i) { return IsOccupied(RawSlot(*this, i), i); };
  auto moveRecord = [this](DWORD from, DWORD to) {
    FileInfo* src = RawSlot(*this, from);
    FileInfo* dst = GetFileSlot(to);
    src = RawSlot(*this, from);
    if (!src || !dst) return;
    if (src->name && !(src->flags & FILE_HIDDEN)) {
      MoveFileRecord(from, to);
    } else {
      *dst = *src;
      *src = FileInfo();
      dst->index = to;
    }
  };
  const DWORD n = fileTable.nextIndex;
  // In this FAT32 layout, each hole from index 5 up takes the next occupied record above it, so
  // the records keep their relative order. Indexes 1 to 4 never move.
  if (fsCode == FS_FAT32 && fileTable.deletedSplit == 2) {
    DWORD search = 6;
    for (DWORD c = 5; c < n; ++c) {
      if (occupied(c)) continue;
      if (search <= c) search = c + 1;
      while (search < n && !occupied(search)) ++search;
      if (search >= n) break;
      moveRecord(search, c);
      ++search;
    }
    return;
  }
  // Elsewhere each hole takes the highest occupied record, so order is not kept. For example, with
  // 5, 7 and 9 occupied and nextIndex 10, record 9 moves to 6, and then nextIndex ends at 8 with
  // 5, 6 and 7 in use.
  for (DWORD c = 5; c < fileTable.nextIndex; ++c) {
    if (occupied(c)) continue;
    DWORD j = fileTable.nextIndex - 1;
    while (j > c && !occupied(j)) --j;
    if (j <= c) {
      // Nothing is left above c: the table ends here, so compaction can free the pages.
      fileTable.nextIndex = c;
      break;
    }
    moveRecord(j, c);
    fileTable.nextIndex = j;
  }
}

void PartInfo::CompactFileTable() {
  const DWORD n = fileTable.nextIndex;
  // Tables that end within page 0 are left alone.
  if (n <= 2000) return;
  const DWORD live = CountFiles();
  DWORD pageN, pageLive, offset;
  if (!GetFileTablePos(n, &pageN, &offset)) pageN = FILE_TABLE_PAGES - 1;
  // live + 5 is where a dense table would end, counting the low indexes that stay in place.
  // Compaction runs only if that end lands on an earlier page than the current end. For example,
  // nextIndex 60000 is on page 3, while 3000 live records end at 3005 on page 1, so the table is
  // renumbered.
  if (!GetFileTablePos(live + 5, &pageLive, &offset)) return;
  if (pageN <= pageLive) return;
  RenumberDense();
  DWORD keep;
  if (!GetFileTablePos(fileTable.nextIndex, &keep, &offset)) return;
  // Pages after the one that holds the new nextIndex are freed.
  for (DWORD p = keep + 1; p <= pageN && p < FILE_TABLE_PAGES; ++p) {
    MemFree(fileTable.pages[p]);
    fileTable.pages[p] = nullptr;
  }
}

void PartInfo::FreeFiles() {
  // Every occupied slot owns its buffers, hidden and unnamed ones included.
  for (DWORD i = 1; i < fileTable.nextIndex; ++i) {
    FileInfo* slot = RawSlot(*this, i);
    if (IsOccupied(slot, i)) FreeFileInfo(slot);
  }
  for (void*& page : fileTable.pages) {
    MemFree(page);
    page = nullptr;
  }
  // The file-system buffers and claim tables are released along with the records.
  MemFree(fileTable.fsTableBuffer);
  fileTable.fsTableBuffer = nullptr;
  MemFree(fileTable.fsTableBuffer2);
  fileTable.fsTableBuffer2 = nullptr;
  MemFree(fileTable.fatCopyBuffer);
  fileTable.fatCopyBuffer = nullptr;
  fatClaims.reset();
  clusterOwners.reset();
  MemFree(mftRuns);
  mftRuns = nullptr;
}

BOOL PartInfo::CloneWithFiles(PartInfo& target) {
  // The source itself is compacted first, so its indexes can change before the copy.
  CompactFileTable();
  if (fileTable.nextIndex == 0) return FALSE;
  target.Assign(*this);
  // Assign copies the page pointers too; they are cleared so that the target's pages are its own,
  // allocated slot by slot below.
  for (void*& page : target.fileTable.pages) page = nullptr;
  for (DWORD i = 1; i < fileTable.nextIndex; ++i) {
    FileInfo* dst = target.GetFileSlot(i);
    // Only visible, named records are copied. Indexes stay the same, so the copied children lists
    // keep their indexes.
    const FileInfo* src = GetFile(i);
    if (!dst || !src) continue;
    *dst = *src;
    dst->name = DuplicateFileName(src->name, FileNameLength(src->name));
    dst->children = nullptr;
    dst->childCapacity = dst->childCount = 0;
    if (src->children && src->childCount) {
      dst->children = static_cast<DWORD*>(CopyBlock(src->children, src->childCount * DWORD(sizeof(DWORD))));
      dst->childCapacity = dst->childCount = src->childCount;
    }
    dst->extra = (src->extra && src->extraLength)
                     ? static_cast<BYTE*>(CopyBlock(src->extra, src->extraLength))
                     : nullptr;
  }
  target.fileTable.nextIndex = fileTable.nextIndex;
  // A missing or empty buffer clears the target's byte count and gives null.
  auto cloneBuffer = [](void* data, DWORD& bytes) -> void* {
    if (!data || !bytes) {
      bytes = 0;
      return nullptr;
    }
    return CopyBlock(data, bytes);
  };
  target.fileTable.fsTableBuffer = cloneBuffer(fileTable.fsTableBuffer, target.fileTable.fsTableBytes);
  target.fileTable.fsTableBuffer2 = cloneBuffer(fileTable.fsTableBuffer2, target.fileTable.fsTableBytes2);
  target.fileTable.fatCopyBuffer = cloneBuffer(fileTable.fatCopyBuffer, target.fileTable.fatCopyBytes);
  // Sixteen bytes per run are copied, and the target keeps its run count only when a buffer was
  // copied.
  DWORD runBytes = mftRunCount * 16;
  target.mftRuns = cloneBuffer(mftRuns, runBytes);
  if (!target.mftRuns) target.mftRunCount = 0;
  return TRUE;
}
