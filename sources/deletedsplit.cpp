/*
 * Splits a source into its existing and deleted files, or its recycle-bin and lost files, and
 * appends the resulting sources to out. Deleted files are picked by cloning the source and pruning
 * both copies from the root: the original keeps what is not deleted and the clone keeps what is.
 * Pruning frees records that do not stay, hands each folder its kept children through SetChildren,
 * and then compacts the table. Folder restriction lists the entries under named paths and frees
 * every record not listed.
 */
#include "sources/deletedsplit.h"

#include <algorithm>

#include "core/config.h"
#include "core/scanshared.h"
#include "sources/filetable.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

void AppendSource(std::vector<PartInfo>& out, PartInfo& record) {
  out.push_back(record);  // the copy owns the table from here on
  record.Free();
}

// The named folder is searched together with the recycle-bin and lost-file folders.
std::vector<CString> FolderTexts(const CString& folderText) {
  return {folderText, GetLangText(u"RecycleBin"), GetLangText(u"FileLost")};
}

// Folders alone do not count, so an empty or folders-only list gives false.
bool HasPresentFile(const PartInfo& source, const IndexList& list) {
  for (const auto& entry : list)
    if (const FileInfo* r = source.GetFile(entry.first); r && r->IsFile()) return true;
  return false;
}

}  // namespace

void SplitDeletedFiles(PartInfo& source, int mode, std::vector<PartInfo>& out) {
  PartInfo target;
  // In these modes only the split-off part goes out, and the original's files are freed whether or
  // not a part was made.
  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) {
    const bool made =
        mode == MODE_DELETED ? PickDeletedFiles(source, target) : MakeRecycleBinSource(source, target);
    if (made) AppendSource(out, target);
    source.FreeFiles();
    return;
  }
  // Other modes output the original first, then the deleted part. When cloning fails, the original
  // goes out unpruned.
  const bool picked = PickDeletedFiles(source, target);
  AppendSource(out, source);
  if (picked) AppendSource(out, target);
}

void SplitDeletedFilesInFolder(PartInfo& source, int mode, const CString& folderText,
                               std::vector<PartInfo>& out) {
  PartInfo target;
  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) {
    // Both modes here take the deleted part, never the recycle-bin source, and then narrow it to
    // the three folders.
    if (!PickDeletedFiles(source, target)) return;
    source.FreeFiles();
    // A part left with no file is freed rather than output.
    if (RestrictToFolders(target, FolderTexts(folderText)))
      AppendSource(out, target);
    else
      target.FreeFiles();
    return;
  }
  const bool picked = PickDeletedFiles(source, target);
  // The existing part keeps only the named folder.
  if (RestrictToFolders(source, {folderText}))
    AppendSource(out, source);
  else
    source.FreeFiles();
  if (!picked) return;
  if (RestrictToFolders(target, FolderTexts(folderText)))
    AppendSource(out, target);
  else
    target.FreeFiles();
}

bool PickDeletedFiles(PartInfo& source, PartInfo& target) {
  // A failed clone leaves source unpruned.
  if (!source.CloneWithFiles(target)) return false;
  PickFromRoot(source, KEEP_EXISTING);
  // target is pruned only when it has a root record, yet the call still returns true when it has
  // none.
  if (target.NextIndex() > ROOT_FOLDER_INDEX && target.GetFile(ROOT_FOLDER_INDEX)) {
    PruneFolder(target, target.GetFile(ROOT_FOLDER_INDEX), KEEP_DELETED);
    target.fileTable.deletedSplit = 2;
    target.CompactFileTable();
  }
  return true;
}

bool PickFromRoot(PartInfo& source, DWORD keep) {
  FileInfo* root = source.GetFile(ROOT_FOLDER_INDEX);
  if (source.NextIndex() <= ROOT_FOLDER_INDEX || !root) return false;
  const bool result = PruneFolder(source, root, keep);
  // deletedSplit is 1 for KEEP_EXISTING and 2 for any other keep.
  source.fileTable.deletedSplit = keep == KEEP_EXISTING ? 1 : 2;
  source.CompactFileTable();
  return result;
}

bool PruneFolder(PartInfo& source, FileInfo* folder, DWORD keep) {
  if (!folder) return false;
  // Post-order without recursion: deep trees from damaged media must not exhaust the stack.
  struct Frame {
    DWORD index;
    DWORD keep;
    std::vector<DWORD> children;
    size_t next;
    std::vector<DWORD> kept;
    DWORD dropped;
  };
  std::vector<Frame> stack;
  bool result = false;
  // Returns true when the folder was settled at once (a deleted folder kept whole).
  auto enter = [&](FileInfo* f, DWORD k) -> bool {
    if (f->IsDeleted()) {
      if (k == KEEP_DELETED) return true;
      // Inside a deleted folder, no file stays under KEEP_EXISTING, because KEEP_NO_FILE never
      // keeps a file.
      if (k == KEEP_EXISTING) k = KEEP_NO_FILE;
    }
    Frame frame{f->index, k, {}, 0, {}, 0};
    GetChildIndexes(frame.children, false, source, f->index);
    stack.push_back(std::move(frame));
    return false;
  };
  // A deleted folder at the top under KEEP_DELETED is kept whole at once.
  if (enter(folder, keep)) return true;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next < top.children.size()) {
      const DWORD c = top.children[top.next++];
      FileInfo* child = source.GetFile(c);
      // A missing record or a folder that lists itself is passed over.
      if (!child || c == top.index) continue;
      if (child->IsFolder()) {
        // At MAX_FOLDER_DEPTH a subfolder is kept untouched rather than entered.
        if (stack.size() >= MAX_FOLDER_DEPTH) {
          top.kept.push_back(c);
          continue;
        }
        const DWORD k = top.keep;
        // enter pushes a frame unless it settles the folder, so when it returns true stack.back()
        // is still the parent.
        if (enter(child, k)) stack.back().kept.push_back(c);
        continue;
      }
      // A file stays only when its deleted state matches keep; under KEEP_NO_FILE, none stays.
      const bool stays = (top.keep == KEEP_DELETED && child->IsDeleted()) ||
                         (top.keep == KEEP_EXISTING && !child->IsDeleted());
      if (stays) {
        top.kept.push_back(c);
      } else {
        FreeFileInfo(child);
        ++top.dropped;
      }
      continue;
    }
    // The frame is moved out before pop_back, because top refers into the vector.
    Frame done = std::move(top);
    stack.pop_back();
    FileInfo* f = source.GetFile(done.index);
    // The result of SetChildren decides whether the folder is listed in its parent or counted
    // there as dropped.
    const bool survives = f->SetChildren(done.kept.data(), DWORD(done.kept.size()), done.dropped);
    if (stack.empty())
      result = survives;
    else if (survives)
      stack.back().kept.push_back(done.index);
    else
      ++stack.back().dropped;
  }
  return result;
}

bool MakeRecycleBinSource(PartInfo& source, PartInfo& target) {
  IndexList a, b;
  DWORD bin;
  if (FindChildByName(GetLangText(u"RecycleBin"), source, ROOT_FOLDER_INDEX, &bin))
    CollectSubtree(source, bin, a);
  CollectSubtree(source, LOST_FOLDER_INDEX, b);
  a.insert(a.end(), b.begin(), b.end());
  // Checking for a file before cloning avoids a clone that would be thrown away.
  if (!HasPresentFile(source, a)) return false;
  if (!source.CloneWithFiles(target)) return false;
  KeepOnlyListed(target, a);
  target.CompactFileTable();
  return true;
}

bool RestrictToFolders(PartInfo& source, const std::vector<CString>& texts) {
  IndexList merged;
  for (const CString& text : texts) {
    IndexList list;
    if (CollectPath(text, source, list)) merged.insert(merged.end(), list.begin(), list.end());
  }
  // When no file is listed, source is returned unchanged.
  if (!HasPresentFile(source, merged)) return false;
  KeepOnlyListed(source, merged);
  source.CompactFileTable();
  return true;
}

bool CollectPath(const CString& text, PartInfo& source, IndexList& out) {
  if (text.IsEmpty()) return false;
  std::u16string rest = text.Str();
  if (rest.size() > 3 && rest[1] == u':' && IsSeparator(rest[2])) rest.erase(0, 3);
  while (!rest.empty() && IsSeparator(rest[0])) rest.erase(0, 1);
  const FileInfo* root = source.GetFile(ROOT_FOLDER_INDEX);
  if (!root || !root->IsFolder()) return false;
  // The root and each folder on the way are listed too, so KeepOnlyListed keeps the chain down to
  // the subtree.
  out.assign(1, {ROOT_FOLDER_INDEX, 0});
  DWORD current = ROOT_FOLDER_INDEX;
  while (!rest.empty()) {
    size_t cut = 0;
    while (cut < rest.size() && !IsSeparator(rest[cut])) ++cut;
    const CString component(rest.substr(0, cut));
    rest.erase(0, std::min(rest.size(), cut + 1));
    // Empty components from doubled separators are skipped.
    if (component.IsEmpty()) continue;
    DWORD child;
    // The first missing component fails the whole path; RestrictToFolders then discards the
    // partial list.
    if (!FindChildByName(component, source, current, &child)) return false;
    out.push_back({child, 0});
    current = child;
  }
  return CollectSubtree(source, current, out);
}

bool FindChildByName(const CString& name, const PartInfo& source, DWORD folder, DWORD* index) {
  const FileInfo* f = source.GetFile(folder);
  if (!f || !f->IsFolder()) return false;
  for (DWORD k = 0; k < f->childCount; ++k) {
    const FileInfo* c = source.GetFile(f->children[k]);
    // The comparison is exact and case-sensitive, and the first matching child wins.
    if (c && std::u16string_view(c->name) == std::u16string_view(name.Str())) {
      *index = f->children[k];
      return true;
    }
  }
  return false;
}

bool CollectSubtree(const PartInfo& source, DWORD index, IndexList& out) {
  if (!source.GetFile(index)) return false;
  // The walk is pre-order with an explicit stack. Children are pushed in reverse so they come off
  // in listed order.
  std::vector<std::pair<DWORD, DWORD>> stack{{index, 0}};  // (index, depth)
  std::vector<DWORD> children;
  while (!stack.empty()) {
    const auto [i, depth] = stack.back();
    stack.pop_back();
    const FileInfo* r = source.GetFile(i);
    if (!r) continue;
    out.push_back({i, 0});
    // Folders at MAX_FOLDER_DEPTH are listed but not descended, and a folder listing itself is not
    // pushed again.
    if (!r->IsFolder() || depth >= MAX_FOLDER_DEPTH || !GetChildIndexes(children, false, source, i)) continue;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (*it != i) stack.push_back({*it, depth + 1});
  }
  return true;
}

void KeepOnlyListed(PartInfo& source, IndexList& list) {
  // The root is always kept, even when no path named it.
  if (std::find(list.begin(), list.end(), std::make_pair(DWORD(ROOT_FOLDER_INDEX), DWORD(0))) == list.end())
    list.push_back({ROOT_FOLDER_INDEX, 0});
  std::sort(list.begin(), list.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second < y.second : x.first < y.first;
  });
  size_t pos = 0;
  // Walks the indexes from LOST_FOLDER_INDEX up, in step with the sorted list, and frees every
  // record not listed. Indexes below LOST_FOLDER_INDEX are never freed.
  for (DWORD i = LOST_FOLDER_INDEX; i < source.NextIndex(); ++i) {
    FileInfo* r = source.GetFile(i);
    if (!r) continue;
    while (pos < list.size() && list[pos].first < i) ++pos;
    if (pos < list.size() && list[pos].first == i) continue;
    FreeFileInfo(r);
  }
  source.LinkFolders(TRUE);
}
