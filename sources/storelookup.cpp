// Store lookups: what a user sees. Hidden and unnamed records never show, and in the
// search view only records that pass the filter exist.
#include "core/config.h"
#include "core/pathutil.h"
#include "core/timetext.h"
#include "platform/msgbus.h"
#include "sources/filestore.h"
#include "sources/filetable.h"
#include "sources/filetype.h"
#include "sources/sourcelists.h"

// A view id is valid only with 1 in its upper 16 bits and a slot below `STORE_VIEW_COUNT` in its
// lower 16. For example, `(1 << 16) | 2` needs at least three views. Any other id must index a
// loaded source.
bool FileStore::IsValidId(DWORD id) const {
  if (IsViewId(id)) return (id & 0xFFFF) < STORE_VIEW_COUNT && (id >> 16) == 1;
  return id < m_sourceCount;
}

// The pointer points into `m_views` or `m_sources`, so it is read only while `Lock()` is held. It
// is null for any id that `IsValidId` rejects.
PartInfo* FileStore::SourceRecord(DWORD id) {
  if (!IsValidId(id)) return nullptr;
  return IsViewId(id) ? &m_views[id & 0xFFFF] : &m_sources[id];
}

// A null record is never visible. Outside the search view every record shows; in it, only records
// flagged `FILE_PASSES_FILTER` show.
bool FileStore::IsVisible(const FileInfo* r) const {
  return r && (m_currentView.load() != VIEW_SEARCH || (r->flags & FILE_PASSES_FILTER));
}

// Outside the search view, or for a view id, the caller's full count `all` stands. Otherwise the
// count is the folder's `filesPassing`, and 0 when the filter hides the folder itself, because
// `GetFile` then returns null.
DWORD FileStore::ListedFilesBelow(DWORD id, DWORD index, DWORD all) {
  // The search view lists only what passed the filter, and counts only that.
  if (m_currentView.load() != VIEW_SEARCH || IsViewId(id)) return all;
  const FileInfo* r = GetFile(id, index);
  return r ? r->filesPassing : 0;
}

// Copies the record into `out` while locked. On an invalid id it returns false and leaves `out`
// untouched.
bool FileStore::GetSource(DWORD id, PartInfo& out) {
  auto guard = Lock();
  PartInfo* s = SourceRecord(id);
  if (!s) return false;
  out = *s;
  return true;
}

namespace {

// An unknown code gives an empty word, which `AppendWord` then skips.
const char16_t* FsWord(DWORD fsCode) {
  switch (fsCode) {
    case FS_NTFS:
      return u"NTFS";
    case FS_FAT16:
      return u"FAT16";
    case FS_FAT32:
      return u"FAT32";
    case FS_EXFAT:
      return u"EXFAT";
    case FS_FAT32_REBUILT:
      return u"Fat32";
    case FS_EXFAT_REBUILT:
      return u"Exfat";
    default:
      return u"";
  }
}

// Joins words with a single space and drops empty ones, so a title never gets doubled or trailing
// spaces.
void AppendWord(CString& text, const CString& word) {
  if (word.IsEmpty()) return;
  if (!text.IsEmpty()) text += u" ";
  text += word;
}

}  // namespace

namespace {

// "disk.img at 40.00(GB)": a place with where the volume starts on it.
CString PlaceWithStart(const CString& place, const PartInfo& s) {
  UINT64 start = 0;
  // The start is counted in 512-byte sectors. Sector 83886080 becomes the size text of 42949672960
  // bytes, which reads as 40 GB.
  if (!ShownStartSector(s, start)) return place;
  CString at;
  at.Format(GetLangText(u"DlVolumeAt").GetString(), place.GetString(), GetSizeText(start * 512).GetString());
  // If the language text formats to nothing, the bare place is kept.
  return at.IsEmpty() ? place : at;
}

// The title is built as the label, then the deleted or normal split word, then the file system
// word (only when there is no label), then the place in parentheses. For example, no label, NTFS,
// split 0 and place "sdb1" give "NTFS (sdb1)". `withStart` skips raw partitions and rebuilt
// volumes because `SourcePlaceName` already adds their start.
CString TitleOf(const PartInfo& s, bool withStart) {
  CString text;
  AppendWord(text, CString(s.label).Trim(u" \t"));
  if (s.fileTable.deletedSplit == 2) AppendWord(text, GetLangText(u"DelFile"));
  if (s.fileTable.deletedSplit == 1) AppendWord(text, GetLangText(u"NormalFile"));
  if (s.label.IsEmpty()) AppendWord(text, FsWord(s.fsCode));
  CString place = SourcePlaceName(s);
  if (withStart && s.kind != PART_KIND_RAWPART && !IsRebuiltVolume(s) && !place.IsEmpty())
    place = PlaceWithStart(place, s);
  if (!place.IsEmpty()) AppendWord(text, u"(" + place + u")");
  // Control characters from a volume label never reach a caption or a folder name.
  for (int i = 0; i < text.GetLength(); ++i)
    if (text[i] < 0x20 || text[i] == 0x7F) text.SetAt(i, u'_');
  text.Trim(u" \t");
  return text;
}

}  // namespace

// A volume path, or one the system lists at the shown start, is named by its mount point, else by
// its last path component. Without a volume, the device path's last component is used.
CString SourcePlaceName(const PartInfo& s) {
  // A partition found on a scanned disk is named as the system lists it, when it does.
  CString volume = s.volumePath;
  UINT64 start = 0;
  if (volume.IsEmpty() && !s.devicePath.IsEmpty() && ShownStartSector(s, start))
    volume = ListedVolumeAt(s.devicePath, start);
  if (!volume.IsEmpty()) {
    const CString mountPoint = GetVolumeMountPoint(volume);
    return mountPoint.IsEmpty() ? LastPathComponent(volume) : mountPoint;
  }
  CString place = LastPathComponent(s.devicePath);
  // Found on a disk or in an image: volumes there often share a label ("Local disk"), where each
  // starts tells them apart.
  // A rebuilt volume is found on the disk too, whatever its kind.
  if ((s.kind == PART_KIND_RAWPART || IsRebuiltVolume(s)) && !place.IsEmpty())
    place = PlaceWithStart(place, s);
  return place;
}

CString SourceTitle(const PartInfo& s) { return TitleOf(s, false); }

// `SourceTitle` is compared without the start. Views, out-of-range ids and sources with an empty
// title never form a group. `GetSourceTitle` calls this while already holding the lock, so
// `Lock()` must allow re-entry by the same thread.
std::vector<DWORD> FileStore::SameTitleSources(DWORD id) {
  auto guard = Lock();
  std::vector<DWORD> out;
  if (IsViewId(id) || id >= m_sourceCount) return out;
  const CString title = SourceTitle(m_sources[id]);
  if (title.IsEmpty()) return out;
  for (DWORD other = 0; other < m_sourceCount; ++other)
    if (other != id && SourceTitle(m_sources[other]) == title) out.push_back(other);
  return out;
}

// Indexes `m_sources` without a check. Callers must pass a valid non-view id and hold the lock.
CString FileStore::DistinctSourceTitle(DWORD id) {
  // Two copies of one volume read alike: each then says where it starts, as found volumes do.
  return TitleOf(m_sources[id], !SameTitleSources(id).empty());
}

// Views have no title, so a view id gives false.
bool FileStore::GetSourceTitle(DWORD id, CString& text) {
  auto guard = Lock();
  PartInfo* s = SourceRecord(id);
  if (!s || IsViewId(id)) return false;
  text = DistinctSourceTitle(id);
  return true;
}

// A view caption is its sort name, its shown count and a note of carved files. For example, 120
// shown and 15 carved gives the key's text, "  (120 files", the note and ")".
bool FileStore::GetSourceCaption(DWORD id, CString& text) {
  auto guard = Lock();
  PartInfo* s = SourceRecord(id);
  if (!s) return false;
  text.Empty();
  if (IsViewId(id)) {
    static const char16_t* const keys[] = {u"SortByFileType", u"SortByCreateTime", u"SortByFixTime"};
    // The view by its name and count, laid out as a source's caption is.
    text = GetLangText(keys[id & 0xFFFF]);
    text.AppendFormat(u"  (%u %s", s->fileTable.shownCount, FilesWord(s->fileTable.shownCount).GetString());
    // The views sort the volumes' files only: the carved ones are counted where they are listed.
    DWORD carved = 0;
    // Every source from `FOUND_FILES_SOURCE` on with `FS_FOUNDFILES` adds its shown count.
    for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i)
      if (m_sources[i].fsCode == FS_FOUNDFILES) carved += m_sources[i].fileTable.shownCount;
    if (carved) text += FormatText(GetLangText(u"ViewLeavesOutFound").GetString(), unsigned(carved));
    text += u")";
  } else {
    // The source by its own name (mount point, device or image file), never a made-up letter.
    text = DistinctSourceTitle(id);
    // In the search view, the count is the root folder's passing count.
    const DWORD listed = ListedFilesBelow(id, ROOT_FOLDER_INDEX, s->fileTable.shownCount);
    text.AppendFormat(u"  (%u %s)", listed, FilesWord(listed).GetString());
  }
  text.Trim(u" \t");
  return true;
}

// Serves sources only, never views. With `needsChildren`, only records that have children are
// returned, which makes them folders to descend into.
FileInfo* FileStore::GetFile(DWORD id, DWORD index, bool needsChildren) {
  auto guard = Lock();
  if (IsViewId(id) || id >= m_sourceCount) return nullptr;
  FileInfo* r = m_sources[id].GetFile(index);
  if (!IsVisible(r)) return nullptr;
  if (needsChildren && r->childCount == 0) return nullptr;
  return r;
}

// Returns false when the folder is hidden or has no children. Self-references and root entries are
// skipped because they would loop a walk. `needsChildren` keeps only children that have their own.
bool FileStore::GetChildren(DWORD id, DWORD folder, std::vector<DWORD>& out, bool needsChildren) {
  auto guard = Lock();
  out.clear();
  const FileInfo* r = GetFile(id, folder, true);
  if (!r) return false;
  for (DWORD k = 0; k < r->childCount; ++k) {
    const DWORD c = r->children[k];
    if (c != ROOT_FOLDER_INDEX && c != folder && GetFile(id, c, needsChildren)) out.push_back(c);
  }
  return true;
}

// Node 0 and nodes at or past `nextIndex` are out of range. A node shows only while its source
// file is visible, so the search filter hides view nodes too.
ClassifyNode* FileStore::GetViewNode(DWORD viewId, DWORD node, bool needsChildren) {
  auto guard = Lock();
  if (!IsViewId(viewId) || !IsValidId(viewId)) return nullptr;
  PartInfo& view = m_views[viewId & 0xFFFF];
  if (node == 0 || node >= view.fileTable.nextIndex) return nullptr;
  ClassifyNode* n = ::GetNode(view, node);
  if (!n || !GetFile(n->sourceId, n->fileIndex)) return nullptr;
  if (needsChildren && n->childCount == 0) return nullptr;
  return n;
}

// Unlike `GetChildren`, `out` is cleared only after the node checks, so on false it keeps its
// earlier contents.
bool FileStore::GetViewChildren(DWORD viewId, DWORD node, std::vector<DWORD>& out, bool needsChildren) {
  auto guard = Lock();
  const ClassifyNode* n = GetViewNode(viewId, node, true);
  if (!n) return false;
  out.clear();
  for (DWORD k = 0; k < n->childCount; ++k) {
    const DWORD c = n->children[k];
    if (c != ROOT_FOLDER_INDEX && c != node && GetViewNode(viewId, c, needsChildren)) out.push_back(c);
  }
  return true;
}

// Turns a source entry, or a view node, into the file record it stands for.
FileInfo* FileStore::ResolveEntry(DWORD id, DWORD index) {
  auto guard = Lock();
  if (IsViewId(id)) {
    const ClassifyNode* n = GetViewNode(id, index);
    return n ? GetFile(n->sourceId, n->fileIndex) : nullptr;
  }
  return GetFile(id, index);
}

// True only when some visible child has children of its own.
bool FileStore::HasSubFolders(DWORD id, DWORD index) {
  auto guard = Lock();
  std::vector<DWORD> children;
  if (IsViewId(id)) {
    if (!GetViewChildren(id, index, children, true)) return false;
  } else if (!GetChildren(id, index, children, true)) {
    return false;
  }
  return !children.empty();
}

// Appends to `out` without clearing it, in order from the entry up to the root. For example, file
// 57 in folder 12 gives 57, 12, `ROOT_FOLDER_INDEX`.
bool FileStore::GetFilePath(DWORD id, DWORD index, std::vector<DWORD>& out) {
  auto guard = Lock();
  // A parent loop that never reaches the root ends after as many steps as the table has.
  const PartInfo* s = SourceRecord(id);
  if (!s) return false;
  DWORD steps = s->fileTable.nextIndex + 1;
  while (steps-- > 0) {
    const FileInfo* r = ResolveEntry(id, index);
    if (!r) return false;
    out.push_back(index);
    if (index == ROOT_FOLDER_INDEX) return true;
    index = r->parent;
  }
  return false;
}

// Returns the first visible file of a picture-thumbnailed type. Otherwise it returns the list's
// first entry, and 0 for an empty list.
DWORD FileStore::FindFirstPreviewFile(const std::vector<DWORD>& list, DWORD id) {
  auto guard = Lock();
  if (list.empty()) return 0;
  for (DWORD index : list) {
    const FileInfo* r = ResolveEntry(id, index);
    if (!r || !r->IsFile()) continue;
    if (TypeHasTrait(r->typeId, TT_THUMB_PICTURE)) return index;
  }
  return list.front();
}

// A folder caption carries its file count, which is the filtered count in the search view. `state`
// receives the check state shifted right by one bit.
bool FileStore::GetFileCaption(DWORD id, DWORD index, CString& text, WORD* state) {
  auto guard = Lock();
  const FileInfo* r = ResolveEntry(id, index);
  if (!r) return false;
  if (r->IsFile()) {
    text = r->name;
  } else {
    const DWORD listed = ListedFilesBelow(id, index, r->filesBelow);
    text.Format(u"%s     (%u %s)", r->name, listed, FilesWord(listed).GetString());
  }
  if (state) *state = WORD(r->CheckState() >> 1);
  return true;
}

// Failed entries are skipped, so `texts` and `states` can be shorter than `list` and stop lining
// up with it by index. Both are appended to, and the result is always true.
bool FileStore::GetFileCaptions(DWORD id, const std::vector<DWORD>& list, std::vector<CString>& texts,
                                std::vector<WORD>& states) {
  auto guard = Lock();
  for (DWORD index : list) {
    CString text;
    WORD state;
    if (!GetFileCaption(id, index, text, &state)) continue;
    texts.push_back(text);
    states.push_back(state);
  }
  return true;
}

// Uses the stored size unless `bytesOf` is given and the id names a source.
UINT64 FileStore::FileBytes(DWORD id, const FileInfo& file, FileBytesFn bytesOf) {
  const PartInfo* source = bytesOf ? SourceRecord(id) : nullptr;
  return source ? bytesOf(*source, file) : file.size;
}

// Walks depth-first on an explicit stack and adds to `totals` without resetting it. Folders at
// `MAX_FOLDER_DEPTH` are not opened, which ends loops in damaged tables. `GetChildren` clears
// `children` before each reuse.
void FileStore::SumFiles(DWORD id, DWORD index, FileTotals& totals, FileBytesFn bytesOf) {
  auto guard = Lock();
  std::vector<std::pair<DWORD, DWORD>> stack{{index, 0}};  // (index, depth)
  std::vector<DWORD> children;
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const FileInfo* r = GetFile(id, i);
    if (!r) continue;
    if (r->IsFile()) {
      ++totals.files;
      totals.bytes += FileBytes(id, *r, bytesOf);
    } else if (depth < MAX_FOLDER_DEPTH && GetChildren(id, i, children)) {
      for (DWORD c : children) stack.push_back({c, depth + 1});
    }
  }
}

// Resets `totals` only when the start node is hidden. Nodes with children are groups. Leaves are
// counted with their own source's id, so `bytesOf` reads the right source.
void FileStore::SumViewFiles(DWORD viewId, DWORD node, FileTotals& totals, FileBytesFn bytesOf) {
  auto guard = Lock();
  if (!GetViewNode(viewId, node)) {
    totals = FileTotals();
    return;
  }
  std::vector<std::pair<DWORD, DWORD>> stack{{node, 0}};
  std::vector<DWORD> children;
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const ClassifyNode* n = GetViewNode(viewId, i);
    if (!n) continue;
    if (n->childCount) {
      if (depth < MAX_FOLDER_DEPTH && GetViewChildren(viewId, i, children))
        for (DWORD c : children) stack.push_back({c, depth + 1});
    } else if (const FileInfo* r = GetFile(n->sourceId, n->fileIndex)) {
      ++totals.files;
      totals.bytes += FileBytes(n->sourceId, *r, bytesOf);
    }
  }
}

// A source counts when its root carries the filter flag.
bool FileStore::GetFilteredSources(std::vector<DWORD>& out) {
  auto guard = Lock();
  out.clear();
  // From the found-files source on, as the filter marks it: a search that matches only
  // carved files must find them.
  for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i) {
    const FileInfo* root = m_sources[i].GetFile(ROOT_FOLDER_INDEX);
    if (root && (root->flags & FILE_PASSES_FILTER)) out.push_back(i);
  }
  return !out.empty();
}

// Rejects empty, ".", "..", slashes and NUL, so the name stays one path component. For example,
// "a/b" fails while "..x" passes.
bool IsSingleNameComponent(const CString& name) {
  if (name.IsEmpty() || name == u"." || name == u"..") return false;
  for (int i = 0; i < name.GetLength(); ++i)
    if (name[i] == u'/' || name[i] == u'\\' || name[i] == 0) return false;
  return true;
}

// The rename is announced only when it succeeded, and only after the guard's scope has ended.
bool FileStore::RenameFile(DWORD id, DWORD index, const CString& name) {
  {
    auto guard = Lock();
    if (!IsSingleNameComponent(name)) return false;
    FileInfo* r = ResolveEntry(id, index);
    if (!r) return false;
    r->SetName(name);
  }
  Broadcast(nullptr, WM_STORE_FILERENAMED, id, index);
  return true;
}

// The low two bits of `state` replace the `FILE_PREVIEW_MASK` bits at bit 7. For example, 3
// becomes 0x180. Only state 3 posts `WM_STORE_PREVIEWREADY`.
void FileStore::SetPreviewState(DWORD id, DWORD index, DWORD state) {
  {
    auto guard = Lock();
    FileInfo* r = ResolveEntry(id, index);
    if (!r) return;
    r->flags = WORD((r->flags & ~FILE_PREVIEW_MASK) | ((state & 3) << 7));
  }
  if ((state & 3) == 3) PostToAll(WM_STORE_PREVIEWREADY, id, index);
}
