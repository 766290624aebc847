/*
 * Rebuilds a volume's recycle bin from its listed records. Inside a root folder named
 * $RECYCLE.BIN, each data entry "$R..." is paired with the entries that share its name past the
 * first two units, whose contents, read through the hook that SetRecycleFileReader sets, hold its
 * former path. Each data entry is then copied as deleted records into that path twice, once under
 * the recycle-bin folder and once under the root, with missing folders made on the way.
 */
#include "sources/recyclebin.h"

#include "core/config.h"
#include "core/memory.h"
#include "core/pathutil.h"
#include "platform/byteorder.h"
#include "platform/hookholder.h"
#include "sources/filetable.h"

namespace {

constexpr DWORD TAG_RECYCLE_INFO = 569;

HookHolder<RecycleFileReadFn>& ReaderHolder() {
  static auto* holder = new HookHolder<RecycleFileReadFn>;  // never destroyed: threads may call at exit
  return *holder;
}

// Folds only ASCII A-Z, so names match without regard to case for those letters alone.
char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

bool EqualsName(const char16_t* name, const CString& text) {
  return name && std::u16string_view(name) == std::u16string_view(text.Str());
}

// Names from the medium become folder names of recovered trees: "." and ".." would
// step outside the target, so they are dropped; separators cannot occur after the split.
bool IsUsablePart(const CString& part) { return !part.IsEmpty() && part != u"." && part != u".."; }

bool PlaceEntry(PartInfo& partition, DWORD target, DWORD source, const CString& name, DWORD depth);

// Copies each child of source under target one level deeper, under its own name; a child that
// fails does not stop the rest.
void PlaceChildren(PartInfo& partition, DWORD target, DWORD source, DWORD depth) {
  std::vector<DWORD> children;
  if (!GetChildIndexes(children, false, partition, source)) return;
  for (DWORD c : children) PlaceEntry(partition, target, c, CString(), depth + 1);
}

// When a name is given and target already has a child found by it, nothing new is made: a folder
// source merges its children into that child, and a file source leaves it as it is. Past
// RECYCLE_MAX_DEPTH levels nothing is copied.
bool PlaceEntry(PartInfo& partition, DWORD target, DWORD source, const CString& name, DWORD depth) {
  const FileInfo* src = partition.GetFile(source);
  if (!src || depth > RECYCLE_MAX_DEPTH) return false;
  // A path from "$I" can lead into the entry being copied; copying a folder into its
  // own subtree would never end.
  if (IsSameOrBelow(partition, target, source)) return false;
  if (!name.IsEmpty()) {
    if (FileInfo* existing = FindChildFolderByName(name, partition, target)) {
      if (src->IsFolder()) PlaceChildren(partition, existing->index, source, depth);
      return true;
    }
  }
  FileInfo copy;
  if (!copy.CopyFrom(src)) return false;
  copy.index = 0;
  copy.parent = target;
  copy.flags &= WORD(~0x08);  // file -> deleted file, folder -> deleted folder
  if (!name.IsEmpty()) copy.SetName(name);
  const DWORD added = partition.AddFile(copy, TRUE);
  // AddFile leaves the buffers of a record it did not store with the caller, so the copy is freed
  // here.
  if (!added) {
    FreeFileInfo(&copy);
    return false;
  }
  // The source is fetched again rather than used through src, because adding a record may move the
  // table's pages.
  if (partition.GetFile(source)->IsFolder()) PlaceChildren(partition, added, source, depth);
  return true;
}

}  // namespace

void SetRecycleFileReader(RecycleFileReadFn fn) { ReaderHolder().Set(fn); }

bool IsRecycleBinName(const char16_t* name) {
  static const char16_t kName[] = u"$RECYCLE.BIN";
  if (FileNameLength(name) != 12 || name[0] != u'$') return false;
  for (int k = 0; k < 12; ++k)
    if (AsciiLower(name[k]) != AsciiLower(kName[k])) return false;
  return true;
}

// Reads the bytes as little-endian UTF-16, dropping an odd last byte, and forces the last unit to
// 0 so every search ends. The path runs from the backslash after the last ":\" up to the first 0,
// with the drive letter left out: units "C:\a\b.txt" followed by 0 give g 1, end 10, "\a\b.txt"
// and a name length of 5.
bool ParseRecycleInfo(const BYTE* data, DWORD size, CString& formerPath) {
  const DWORD w = size / 2;
  // Fewer than three units cannot hold ":\" and a name; and W - 1 must not wrap.
  if (!data || w < 3) return false;
  std::u16string text(w, u'\0');
  for (DWORD k = 0; k < w; ++k) text[k] = char16_t(Le16(data + 2 * k));
  text[w - 1] = 0;
  DWORD g = w;
  for (DWORD k = 0; k + 2 < w; ++k)
    if (text[k] == u':' && text[k + 1] == u'\\') g = k;
  if (g == w) return false;
  // text[g + 1] is a backslash, so end is at least g + 2 and rfind always finds one; a path that
  // ends in a backslash gives a name length of 0 and is refused.
  size_t end = text.find(u'\0', g + 1);
  if (end == std::u16string::npos) end = w;
  const size_t lastSlash = text.rfind(u'\\', end - 1);
  const size_t nameLength = end - lastSlash - 1;
  if (nameLength < 1 || nameLength > RECYCLE_NAME_MAX_CHARS) return false;
  formerPath = CString(text.substr(g + 1, end - g - 1));
  return true;
}

// Reads the whole entry through the hook into a fresh buffer; no hook set, a size of 0 or above
// RECYCLE_INFO_MAX_BYTES, or a short read gives false.
bool ReadRecycleInfo(PartInfo& partition, DWORD entry, CString& formerPath) {
  const FileInfo* e = partition.GetFile(entry);
  const RecycleFileReadFn read = ReaderHolder().Get();
  if (!e || e->size < 1 || e->size > RECYCLE_INFO_MAX_BYTES || !read) return false;
  const DWORD size = DWORD(e->size);
  auto* buffer = static_cast<BYTE*>(MemAlloc(size, TAG_RECYCLE_INFO));
  const bool ok = read(partition, *e, buffer, size) == size && ParseRecycleInfo(buffer, size, formerPath);
  MemFree(buffer);
  return ok;
}

// Data entries are the ones whose names start with "$R" and run past two units. Each pairs with
// every other child whose name matches it from the third unit on, such as "$RAB12.txt" with
// "$IAB12.txt", when that child's contents parse as a path, so one data entry may yield several
// pairs.
void MatchRecycleEntries(PartInfo& partition, const std::vector<DWORD>& children,
                         std::vector<RecyclePair>& pairs) {
  std::vector<DWORD> data, others;
  for (DWORD c : children) {
    const FileInfo* r = partition.GetFile(c);
    if (!r) continue;
    const size_t n = FileNameLength(r->name);
    (n > 2 && r->name[0] == u'$' && r->name[1] == u'R' ? data : others).push_back(c);
  }
  for (DWORD d : data) {
    const std::u16string suffix(partition.GetFile(d)->name + 2);
    for (DWORD e : others) {
      const FileInfo* r = partition.GetFile(e);
      const size_t n = FileNameLength(r->name);
      if (n < 2 || std::u16string_view(r->name + 2) != suffix) continue;
      CString path;
      if (ReadRecycleInfo(partition, e, path)) pairs.push_back({d, path});
    }
  }
}

void PairRecycleFiles(PartInfo& partition, DWORD recycleFolder, DWORD folder) {
  std::vector<DWORD> children;
  if (!GetChildIndexes(children, false, partition, folder)) return;
  std::vector<RecyclePair> pairs;
  MatchRecycleEntries(partition, children, pairs);
  RestoreRecycledNames(partition, recycleFolder, pairs);
}

void RestoreRecycledNames(PartInfo& partition, DWORD recycleFolder, const std::vector<RecyclePair>& pairs) {
  for (const RecyclePair& pair : pairs) {
    std::vector<CString> parts;
    // Dot parts are dropped; the check on parts.back() makes usable.back(), the entry's new name,
    // the path's own last part rather than a folder above it.
    if (!SplitPathParts(pair.formerPath, parts) || parts.empty()) continue;
    std::vector<CString> usable;
    for (const CString& part : parts)
      if (IsUsablePart(part)) usable.push_back(part);
    if (usable.empty() || !IsUsablePart(parts.back())) continue;
    for (DWORD start : {recycleFolder, DWORD(ROOT_FOLDER_INDEX)}) {
      DWORD folder = start;
      EnsureFolderPath(partition, folder, usable);
      PlaceRecycledEntry(partition, folder, pair.dataIndex, usable.back());
    }
  }
}

// Finds or creates, level by level, a folder for every part but the last, which names the entry;
// folder ends at the deepest one reached. When a new folder cannot be stored, its name is freed
// and the walk stops, so the entry lands higher than its path.
void EnsureFolderPath(PartInfo& partition, DWORD& folder, const std::vector<CString>& parts) {
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    if (!IsUsablePart(parts[k])) continue;
    if (FileInfo* found = FindChildFolderByName(parts[k], partition, folder)) {
      folder = found->index;
      continue;
    }
    FileInfo created;
    created.parent = folder;
    created.flags = KIND_DELETED_FOLDER;
    created.name = DuplicateFileName(parts[k], size_t(parts[k].GetLength()));
    const DWORD index = partition.AddFile(created, TRUE);
    if (!index) {
      MemFree(created.name);
      return;
    }
    folder = index;
  }
}

FileInfo* FindChildFolderByName(const CString& name, PartInfo& partition, DWORD folder) {
  std::vector<DWORD> children;
  if (!GetChildIndexes(children, true, partition, folder)) return nullptr;
  for (DWORD c : children)
    if (FileInfo* r = partition.GetFile(c); r && EqualsName(r->name, name)) return r;
  return nullptr;
}

bool PlaceRecycledEntry(PartInfo& partition, DWORD target, DWORD source, const CString& name) {
  return PlaceEntry(partition, target, source, name, 0);
}

void PartInfo::RebuildRecycleBin() {
  if (fsCode != FS_NTFS && fsCode != FS_FAT32 && fsCode != FS_FAT32_REBUILT && fsCode != FS_EXFAT &&
      fsCode != FS_EXFAT_REBUILT)
    return;
  if (fileTable.nextIndex <= ROOT_FOLDER_INDEX || !GetFile(ROOT_FOLDER_INDEX)) return;
  std::vector<DWORD> top;
  if (!GetChildIndexes(top, true, *this, ROOT_FOLDER_INDEX)) return;
  for (DWORD f : top) {
    FileInfo* folder = GetFile(f);
    if (!folder || folder->parent != ROOT_FOLDER_INDEX || !IsRecycleBinName(folder->name)) continue;
    folder->SetName(GetLangText(u"RecycleBin"));
    folder->SetKind(KIND_DELETED_FOLDER);
    std::vector<DWORD> subfolders;
    // Subfolders are listed before pairing because pairing creates folders under f; those new
    // folders are never searched for pairs.
    if (!GetChildIndexes(subfolders, true, *this, f)) return;
    PairRecycleFiles(*this, f, f);
    for (DWORD s : subfolders) {
      PairRecycleFiles(*this, f, s);
      if (!GetFile(f)) return;
    }
  }
}

void MergeRecycledFolders(PartInfo& p) {
  // n is read once, so folders that the copying adds are never taken as sources.
  const DWORD n = p.fileTable.nextIndex;
  for (DWORD i = 6; i < n; ++i) {
    const FileInfo* r = p.GetFile(i);
    DWORD top;
    if (!r || !r->IsFolder() || r->parent == ROOT_FOLDER_INDEX || r->name[0] != u'$' ||
        !p.FindTopFolder(r, &top))
      continue;
    // An unknown first sector (0) is shared by unrelated folders.
    if (r->firstLba == 0) continue;
    // The target is another childless folder with the same first sector, outside any recycle bin.
    // The latest created wins, and on a tie the lower index stays, since only a strictly later
    // time replaces best.
    DWORD best = 0;
    PackedTime bestTime = 0;
    for (DWORD j = 6; j < p.fileTable.nextIndex; ++j) {
      const FileInfo* c = p.GetFile(j);
      if (j == i || !c || !c->IsFolder() || c->childCount != 0 || c->firstLba != p.GetFile(i)->firstLba)
        continue;
      DWORD cTop;
      if (p.FindTopFolder(c, &cTop) && IsRecycleBinName(p.GetFile(cTop)->name)) continue;
      if (best == 0 || c->created > bestTime) {
        best = j;
        bestTime = c->created;
      }
    }
    if (best) PlaceChildren(p, best, i, 0);
  }
  p.MergeFoldersSharingStart();
}
