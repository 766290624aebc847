// Folder building: child lists from parent indexes, lost folders, type folders and
// merging folders found twice. Every walk is bounded: tables come from damaged media.
#include <algorithm>
#include <map>

#include "core/memory.h"
#include "sources/filetable.h"
#include "sources/filetype.h"

namespace {

constexpr DWORD LOST_GROUP_SIZE = 300;
constexpr DWORD TAG_LOST_GROUP = 565;
constexpr DWORD TAG_REORDER = 566;

bool IsLostDirUnderRoot(const FileInfo* r) {
  return r->parent == ROOT_FOLDER_INDEX && FileNameLength(r->name) == 11 && r->name[0] == u'D' &&
         r->name[1] == u'i' && r->name[2] == u'r';
}

}  // namespace

void PartInfo::AddFolder(DWORD parent, DWORD index, DWORD kind, BOOL link, const char16_t* name) {
  FileInfo folder;
  folder.index = index;
  folder.parent = parent;
  folder.flags = WORD((kind & 3) << 3);
  folder.name = DuplicateFileName(name, FileNameLength(name));
  if (!AddFile(folder, link)) MemFree(folder.name);
}

void PartInfo::AddTypeFolder(DWORD typeId) {
  if (GetFile(typeId)) return;
  if (typeId < FILE_TYPE_FIRST || typeId >= FileTypeTable.size()) return;
  const FileTypeRow& row = FileTypeTable[typeId];
  if (row.typeId == 0 || row.category >= FileCategoryTable.size()) return;
  if (!GetFile(row.category))
    AddFolder(ROOT_FOLDER_INDEX, row.category, KIND_FOLDER >> 3, TRUE, FileCategoryTable[row.category].name);
  AddFolder(row.category, typeId, KIND_FOLDER >> 3, TRUE, row.primaryExt);
}

DWORD PartInfo::AddLostDir(DWORD parent, DWORD number, UINT64 key) {
  FileInfo folder;
  folder.parent = parent;
  folder.flags = KIND_DELETED_FOLDER;
  folder.firstLba = key;
  CString name = FormatText(u"Dir%08llu", UINT64(number));
  folder.name = DuplicateFileName(name, size_t(name.GetLength()));
  const DWORD index = AddFile(folder, TRUE);
  if (!index) MemFree(folder.name);
  return index;
}

void PartInfo::LinkFolders(BOOL withLostFolders) {
  const DWORD n = fileTable.nextIndex;
  for (DWORD i = LOST_FOLDER_INDEX; i < n; ++i)
    if (FileInfo* r = GetFile(i)) {
      MemFree(r->children);
      r->children = nullptr;
      r->childCount = r->childCapacity = 0;
    }
  auto presentFolder = [this](DWORD index) {
    const FileInfo* r = GetFile(index);
    return r && r->IsFolder();
  };
  // A chain of folders whose parents loop without reaching the root would vanish from
  // the tree: the member where the loop closes is treated as having a missing parent.
  std::vector<BYTE> state(n, 0);  // 0 unseen, 1 on the current path, 2 done
  std::vector<bool> breaksLoop(n, false);
  std::vector<DWORD> path;
  for (DWORD i = 1; i < n; ++i) {
    if (state[i] || !GetFile(i)) continue;
    path.clear();
    DWORD x = i;
    while (true) {
      state[x] = 1;
      path.push_back(x);
      const DWORD p = GetFile(x)->parent;
      if (p == x || p == ROOT_FOLDER_INDEX || p >= n || !presentFolder(p) || state[p] == 2) break;
      if (state[p] == 1) {
        breaksLoop[x] = true;
        break;
      }
      x = p;
    }
    for (DWORD v : path) state[v] = 2;
  }

  std::map<DWORD, DWORD> lostFolders;
  for (DWORD i = 1; i < n; ++i) {
    if (i == ROOT_FOLDER_INDEX) continue;
    FileInfo* record = GetFile(i);
    if (!record) continue;
    const DWORD f = record->parent;
    FileInfo* parent = (f != i) ? GetFile(f) : nullptr;
    const bool orphan = !parent || !parent->IsFolder() || breaksLoop[i];
    if (withLostFolders && orphan) {
      auto it = lostFolders.find(f);
      if (it == lostFolders.end()) it = lostFolders.emplace(f, AddLostDir(LOST_FOLDER_INDEX, f, f)).first;
      record = GetFile(i);  // pages may have been added
      parent = it->second ? GetFile(it->second) : nullptr;
      record->parent = it->second;
    } else if (breaksLoop[i]) {
      continue;
    }
    if (parent && parent != record) parent->AddChild(i);
  }
  if (withLostFolders) RebuildRecycleBin();
}

void PartInfo::MergeLostDirs(const std::vector<std::pair<UINT64, DWORD>>& rows) {
  std::vector<DWORD> kids;
  for (DWORD i = ROOT_FOLDER_INDEX; i < fileTable.nextIndex; ++i) {
    FileInfo* p = GetFile(i);
    if (!p || !p->IsFolder() || p->childCount != 0 || IsLostDirUnderRoot(p)) continue;
    for (const auto& [sector, e] : rows) {
      p = GetFile(i);
      if (!p || sector != p->firstLba || e == 0) continue;
      FileInfo* q = GetFile(e);
      if (!q || !q->IsFolder() || !IsLostDirUnderRoot(q)) continue;
      // A damaged directory can point at its own cluster: never move a folder into itself.
      if (IsSameOrBelow(*this, i, e)) continue;
      for (DWORD k = 0; k < p->childCount; ++k)
        if (p->children[k] == e) {
          std::copy(p->children + k + 1, p->children + p->childCount, p->children + k);
          --p->childCount;
          break;
        }
      GetChildIndexes(kids, false, *this, e);
      for (DWORD c : kids)
        if (FileInfo* child = GetFile(c); child && child != p) {
          child->parent = i;
          p->AddChild(c);
        }
      FreeFileInfo(GetFile(e));
    }
  }
}

void PartInfo::SplitLostFolder() {
  const DWORD n = fileTable.nextIndex;
  if (n > FILE_INDEX_LIMIT - 1 || FILE_INDEX_LIMIT - n < 100) return;
  FileInfo* lost = GetFile(LOST_FOLDER_INDEX);
  if (!lost || !lost->IsFolder() || lost->childCount <= LOST_GROUP_SIZE) return;
  const DWORD groups = (lost->childCount + LOST_GROUP_SIZE - 1) / LOST_GROUP_SIZE;
  // Room for every group first: a half-done split would list files twice.
  if (FILE_INDEX_LIMIT - n < groups) return;
  std::vector<DWORD> groupIndexes;
  for (DWORD g = 0; g < groups; ++g) {
    FileInfo folder;
    folder.parent = LOST_FOLDER_INDEX;
    folder.flags = KIND_DELETED_FOLDER;
    folder.childCapacity = LOST_GROUP_SIZE;
    folder.children = static_cast<DWORD*>(MemAlloc(LOST_GROUP_SIZE * sizeof(DWORD), TAG_LOST_GROUP));
    CString name = FormatText(u"%03u", g);
    folder.name = DuplicateFileName(name, size_t(name.GetLength()));
    const DWORD index = AddFile(folder, FALSE);
    FileInfo* group = index ? GetFile(index) : nullptr;
    lost = GetFile(LOST_FOLDER_INDEX);
    if (!group || !lost) return;  // unreachable after the room check
    groupIndexes.push_back(index);
    const DWORD end = std::min(lost->childCount, (g + 1) * LOST_GROUP_SIZE);
    for (DWORD k = g * LOST_GROUP_SIZE; k < end; ++k)
      if (FileInfo* child = GetFile(lost->children[k])) {
        child->parent = index;
        group->children[group->childCount++] = lost->children[k];
      }
  }
  std::copy(groupIndexes.begin(), groupIndexes.end(), lost->children);
  lost->childCount = groups;
}

void PartInfo::ReorderFoldersFirst(DWORD first, DWORD end) {
  if (end > fileTable.nextIndex) end = fileTable.nextIndex;
  if (first == 0 || first >= end) return;
  std::vector<DWORD> folders, others;
  for (DWORD i = first; i < end; ++i) {
    const FileInfo* r = GetFile(i);
    (r && r->Kind() == KIND_FOLDER ? folders : others).push_back(i);
  }
  if (folders.empty() || others.empty()) return;
  std::vector<FileInfo> scratch;
  scratch.reserve(end - first);
  for (const auto* list : {&folders, &others})
    for (DWORD i : *list) {
      const FileInfo* r = GetFile(i);
      scratch.push_back(r ? *r : FileInfo());
    }
  for (DWORD k = 0; k < scratch.size(); ++k) {
    FileInfo* slot = GetFileSlot(first + k);
    if (!slot) continue;
    *slot = scratch[k];
    // Only records that were present carry a position; empty ones stay empty.
    slot->index = slot->name ? first + k : 0;
  }
}

void PartInfo::MoveFolderContent(DWORD from, DWORD to) {
  FileInfo* a = GetFile(from);
  FileInfo* b = GetFile(to);
  if (!a || !b || a == b || !a->IsFolder() || !b->IsFolder() || a->childCount == 0 || b->childCount != 0)
    return;
  // Moving a folder's content below itself would make a parent cycle.
  if (IsSameOrBelow(*this, to, from)) return;
  for (DWORD k = 0; k < a->childCount; ++k)
    if (a->children[k] != ROOT_FOLDER_INDEX)
      if (FileInfo* child = GetFile(a->children[k])) child->parent = to;
  MemFree(b->children);
  b->children = static_cast<DWORD*>(MemAlloc(a->childCount * DWORD(sizeof(DWORD)), TAG_REORDER));
  std::copy(a->children, a->children + a->childCount, b->children);
  b->childCapacity = b->childCount = a->childCount;
  b->filesBelow = a->filesBelow;
  if (b->Kind() == KIND_FOLDER) b->SetKind(KIND_DELETED_FOLDER);
  MemFree(a->children);
  a->children = nullptr;
  a->childCount = a->childCapacity = a->filesBelow = 0;
}

BOOL PartInfo::FindTopFolder(const FileInfo* record, DWORD* topIndex) const {
  DWORD steps = fileTable.nextIndex + 1;
  while (record && steps-- > 0) {
    if (record->parent == ROOT_FOLDER_INDEX) {
      if (topIndex) *topIndex = record->index;
      return TRUE;
    }
    if (record->parent == record->index) return FALSE;
    record = GetFile(record->parent);
  }
  return FALSE;
}

void PartInfo::MergeFoldersSharingStart() {
  if (fileTable.nextIndex < 7) return;
  std::vector<std::pair<UINT64, DWORD>> entries;
  DWORD folders = 0;
  for (DWORD i = 6; i < fileTable.nextIndex; ++i) {
    const FileInfo* r = GetFile(i);
    if (!r || !r->IsFolder()) continue;
    ++folders;
    // An unknown start (0) is shared by unrelated folders.
    if (r->firstLba == 0) continue;
    DWORD top;
    if (r->parent == ROOT_FOLDER_INDEX || r->name[0] != u'$' || !FindTopFolder(r, &top))
      entries.emplace_back(r->firstLba, i);
  }
  if (folders < 2) return;
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  for (size_t a = 0; a < entries.size(); ++a)
    for (size_t b = a + 1; b < entries.size() && entries[b].first == entries[a].first; ++b) {
      const FileInfo* ra = GetFile(entries[a].second);
      const FileInfo* rb = GetFile(entries[b].second);
      if (!ra || !rb || !ra->IsFolder() || !rb->IsFolder()) continue;
      if (ra->created < rb->created && ra->childCount && !rb->childCount)
        MoveFolderContent(entries[a].second, entries[b].second);
      else if (ra->created > rb->created && !ra->childCount && rb->childCount)
        MoveFolderContent(entries[b].second, entries[a].second);
    }
}
