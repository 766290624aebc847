// Store notifications and check states.
#include <algorithm>

#include "platform/msgbus.h"
#include "sources/filestore.h"
#include "sources/filetable.h"

namespace {

// The counting rule over a folder's children.
WORD FolderStateFromCounts(DWORD unchecked, DWORD checked, DWORD partly) {
  // Counts (unchecked, checked, partly) of (2,0,0) give CHECK_NONE, (2,1,0) gives CHECK_PART and
  // (0,3,0) gives CHECK_ALL. A folder with no counted children gives CHECK_NONE.
  if (partly > 0 || (unchecked > 0 && checked > 0)) return CHECK_PART;
  if (checked > 0) return CHECK_ALL;
  return CHECK_NONE;
}

// Any state other than CHECK_NONE and CHECK_ALL, including stray mask bits, is counted as partly.
void Tally(WORD state, DWORD& u, DWORD& c, DWORD& p) {
  if (state == CHECK_NONE)
    ++u;
  else if (state == CHECK_ALL)
    ++c;
  else
    ++p;
}

}  // namespace

// A null handle is ignored. Duplicates are kept, so a window registered twice gets each notice
// twice.
void FileStore::RegisterWindow(HWND window) {
  auto guard = Lock();
  if (window) m_windows.push_back(window);
}

// The window list is copied under the lock and the lock is released before any notice goes out.
// Windows destroyed since they registered, and the sender, are skipped.
void FileStore::Broadcast(HWND sender, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> windows;
  {
    auto guard = Lock();
    windows = m_windows;
  }
  // A job never waits on the window: from its thread the notice is posted, and the views read the
  // store as it is when the notice reaches them.
  for (HWND w : windows)
    if (w != sender && IsWindow(w)) NotifyWindow(w, msg, wParam, lParam);
}

// Unlike Broadcast, this also reaches the sender, and it posts directly.
void FileStore::PostToAll(UINT msg, WPARAM wParam, LPARAM lParam) {
  std::vector<HWND> windows;
  {
    auto guard = Lock();
    windows = m_windows;
  }
  for (HWND w : windows)
    if (IsWindow(w)) PostMessage(w, msg, wParam, lParam);
}

// The result says only whether the entry is a folder. The notice is sent only when IsValidId
// accepts id as well.
bool FileStore::ShowFolder(DWORD id, DWORD index) {
  {
    auto guard = Lock();
    const FileInfo* r = ResolveEntry(id, index);
    if (!r || !r->IsFolder() || !IsValidId(id)) return r && r->IsFolder();
  }
  Broadcast(nullptr, WM_STORE_SHOWFOLDER, id, index);
  return true;
}

// A fully checked entry (CHECK_ALL or FILE_CHECK_MASK) becomes unchecked, and anything else
// becomes fully checked. So one click on a partly checked folder checks it whole. Broadcast runs
// after the lock is released.
bool FileStore::ToggleCheck(HWND sender, DWORD id, DWORD index) {
  {
    auto guard = Lock();
    FileInfo* r = ResolveEntry(id, index);
    if (!r) return false;
    const WORD was = r->CheckState();
    WORD state = (was == CHECK_ALL || was == FILE_CHECK_MASK) ? CHECK_NONE : CHECK_ALL;
    r->SetCheckState(state);
    if (IsViewId(id)) {
      SetViewSubtreeCheck(id, index, state);
      PropagateViewCheckUp(id, index);
    } else {
      // A volume checked whole passes its system files by and stays partly checked: a click on it
      // then clears it, else it could never be cleared.
      if (was == CHECK_PART && !HasUncheckedBelow(id, index)) r->SetCheckState(state = CHECK_NONE);
      // When checking, system groups below are left as they are.
      SetSubtreeCheck(id, index, state);
      // The folder is recounted from its children because the skipped system groups can leave it
      // partly checked rather than the state just set.
      if (r->IsFolder() && r->childCount) r->SetCheckState(CountChildStates(id, r));
      PropagateCheckUp(id, index);
    }
  }
  Broadcast(sender, WM_STORE_CHECKCHANGED, id, index);
  return true;
}

namespace {

// Skip visits a child without entering it, Descend also enters its children, and Stop ends the
// whole walk.
enum class Below { Skip, Descend, Stop };

// Walks the folders below index, depth-bounded, handing each child to visit; true when visit
// stopped the walk.
template <class Visit>
bool WalkBelow(FileStore& store, DWORD id, DWORD index, Visit&& visit) {
  // Each stack entry is a folder index and its depth. The depth cap ends the walk even when child
  // links form a cycle. A child that is the root or the folder itself is never visited.
  std::vector<std::pair<DWORD, DWORD>> stack{{index, 0}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const FileInfo* folder = store.GetFile(id, i);
    if (!folder || depth >= MAX_FOLDER_DEPTH) continue;
    for (DWORD k = 0; k < folder->childCount; ++k) {
      const DWORD c = folder->children[k];
      if (c == ROOT_FOLDER_INDEX || c == i) continue;
      FileInfo* child = store.GetFile(id, c);
      if (!child) continue;
      const Below next = visit(*child);
      if (next == Below::Stop) return true;
      if (next == Below::Descend && child->childCount) stack.push_back({c, depth + 1});
    }
  }
  return false;
}

}  // namespace

// Clearing reaches system groups and everything inside them. Checking passes them by, which is why
// a volume checked whole stays partly checked.
void FileStore::SetSubtreeCheck(DWORD id, DWORD index, WORD state) {
  auto guard = Lock();
  WalkBelow(*this, id, index, [state](FileInfo& child) {
    if (child.IsSystemGroup() && state != CHECK_NONE) return Below::Skip;
    child.SetCheckState(state);
    return Below::Descend;
  });
}

// Folders with children are entered rather than judged. A system group is never judged. Any other
// entry not fully checked stops the walk and makes the result true.
bool FileStore::HasUncheckedBelow(DWORD id, DWORD index) {
  auto guard = Lock();
  return WalkBelow(*this, id, index, [](const FileInfo& child) {
    if (child.IsSystemGroup()) return Below::Skip;
    if (child.childCount) return Below::Descend;
    return child.CheckState() != CHECK_ALL ? Below::Stop : Below::Skip;
  });
}

// Node states are not touched. Each visited node's record, found by sourceId and fileIndex, takes
// the state. Unlike SetSubtreeCheck, system groups are not skipped here.
void FileStore::SetViewSubtreeCheck(DWORD viewId, DWORD node, WORD state) {
  auto guard = Lock();
  if (!IsViewId(viewId) || !IsValidId(viewId)) return;
  PartInfo& view = m_views[viewId & 0xFFFF];
  std::vector<std::pair<DWORD, DWORD>> stack{{node, 0}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    const ClassifyNode* n = ::GetNode(view, i);
    if (!n || depth >= MAX_FOLDER_DEPTH) continue;
    for (DWORD k = 0; k < n->childCount; ++k) {
      const DWORD c = n->children[k];
      if (c == ROOT_FOLDER_INDEX || c == i || c == 0 || c >= view.fileTable.nextIndex) continue;
      const ClassifyNode* child = ::GetNode(view, c);
      if (!child) continue;
      if (FileInfo* r = GetFile(child->sourceId, child->fileIndex)) r->SetCheckState(state);
      stack.push_back({c, depth + 1});
    }
  }
}

// Only direct children are counted. This takes no lock of its own, and every caller in this file
// already holds it.
WORD FileStore::CountChildStates(DWORD id, const FileInfo* folder) {
  DWORD u = 0, c = 0, p = 0;
  for (DWORD k = 0; k < folder->childCount; ++k) {
    const DWORD i = folder->children[k];
    if (i == ROOT_FOLDER_INDEX || i == folder->index) continue;
    if (const FileInfo* child = GetFile(id, i)) Tally(child->CheckState(), u, c, p);
  }
  return FolderStateFromCounts(u, c, p);
}

// viewId is not validated here, and callers check it before calling.
WORD FileStore::CountViewChildStates(DWORD viewId, const ClassifyNode* node) {
  PartInfo& view = m_views[viewId & 0xFFFF];
  DWORD u = 0, c = 0, p = 0;
  for (DWORD k = 0; k < node->childCount; ++k) {
    const DWORD i = node->children[k];
    if (i == ROOT_FOLDER_INDEX || i == node->index || i >= view.fileTable.nextIndex) continue;
    const ClassifyNode* child = ::GetNode(view, i);
    if (!child) continue;
    if (const FileInfo* r = GetFile(child->sourceId, child->fileIndex)) Tally(r->CheckState(), u, c, p);
  }
  return FolderStateFromCounts(u, c, p);
}

// The step budget of nextIndex + 1 ends the climb even if parent links loop. The climb stops at
// the first ancestor whose recounted state is unchanged, because nothing above it can change
// either.
void FileStore::PropagateCheckUp(DWORD id, DWORD index) {
  auto guard = Lock();
  const FileInfo* r = GetFile(id, index);
  DWORD steps = r ? m_sources[id].fileTable.nextIndex + 1 : 0;
  while (r && steps-- > 0) {
    if (r->parent == r->index) return;  // the root
    FileInfo* parent = GetFile(id, r->parent);
    if (!parent) return;
    const WORD state = CountChildStates(id, parent);
    if (state == parent->CheckState()) return;
    parent->SetCheckState(state);
    r = parent;
  }
}

// The climb also ends at a parent of 0 or outside the table. States are read from and written to
// the records behind the nodes.
void FileStore::PropagateViewCheckUp(DWORD viewId, DWORD node) {
  auto guard = Lock();
  if (!IsViewId(viewId) || !IsValidId(viewId)) return;
  PartInfo& view = m_views[viewId & 0xFFFF];
  DWORD steps = view.fileTable.nextIndex + 1;
  const ClassifyNode* n = ::GetNode(view, node);
  while (n && steps-- > 0 && n->index != ROOT_FOLDER_INDEX) {
    if (n->parent == 0 || n->parent >= view.fileTable.nextIndex || n->parent == n->index) return;
    const ClassifyNode* parent = ::GetNode(view, n->parent);
    if (!parent) return;
    FileInfo* record = GetFile(parent->sourceId, parent->fileIndex);
    if (!record) return;
    const WORD state = CountViewChildStates(viewId, parent);
    if (state == record->CheckState()) return;
    record->SetCheckState(state);
    n = parent;
  }
}

// A view number in range recounts that view's tree from its root. Any other value, such as -1,
// recounts every source from FOUND_FILES_SOURCE on.
void FileStore::UpdateCheckStates(int view) {
  auto guard = Lock();
  if (view >= 0 && view < int(STORE_VIEW_COUNT)) {
    UpdateViewCheckState(VIEW_ID_BASE + DWORD(view), ROOT_FOLDER_INDEX, nullptr);
  } else {
    for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i)
      UpdateFolderCheckState(i, ROOT_FOLDER_INDEX, nullptr);
  }
}

// Each frame gathers the counts of its folder's children. When the folder is done, its result is
// tallied into its parent's frame.
bool FileStore::UpdateFolderCheckState(DWORD id, DWORD index, WORD* stateOut) {
  auto guard = Lock();
  FileInfo* top = GetFile(id, index);
  if (!top) return false;
  // Post-order without recursion: children first, then the folder by the counting rule.
  struct Frame {
    DWORD index;
    DWORD next;
    DWORD u, c, p;
  };
  std::vector<Frame> stack{{index, 0, 0, 0, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    FileInfo* r = GetFile(id, f.index);
    if (f.next < r->childCount) {
      const DWORD c = r->children[f.next++];
      if (c == ROOT_FOLDER_INDEX || c == f.index) continue;
      FileInfo* child = GetFile(id, c);
      if (!child) continue;
      // A folder at the depth cap is tallied by its stored state instead of being recounted.
      if (child->childCount && stack.size() < MAX_FOLDER_DEPTH)
        stack.push_back({c, 0, 0, 0, 0});
      else
        Tally(child->CheckState(), f.u, f.c, f.p);
      continue;
    }
    // A folder without children keeps the state it has.
    if (r->childCount) r->SetCheckState(FolderStateFromCounts(f.u, f.c, f.p));
    const WORD state = r->CheckState();
    stack.pop_back();
    if (!stack.empty()) Tally(state, stack.back().u, stack.back().c, stack.back().p);
  }
  if (stateOut) *stateOut = top->CheckState();
  return true;
}

// This works like UpdateFolderCheckState, but walks view nodes and keeps the states on their
// records. Node 0 and nodes past nextIndex have no record and are skipped.
bool FileStore::UpdateViewCheckState(DWORD viewId, DWORD node, WORD* stateOut) {
  auto guard = Lock();
  if (!IsViewId(viewId) || !IsValidId(viewId)) return false;
  PartInfo& view = m_views[viewId & 0xFFFF];
  auto recordOf = [&](DWORD i) -> FileInfo* {
    if (i == 0 || i >= view.fileTable.nextIndex) return nullptr;
    const ClassifyNode* n = ::GetNode(view, i);
    return n ? GetFile(n->sourceId, n->fileIndex) : nullptr;
  };
  FileInfo* top = recordOf(node);
  if (!top) return false;
  struct Frame {
    DWORD node;
    DWORD next;
    DWORD u, c, p;
  };
  std::vector<Frame> stack{{node, 0, 0, 0, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const ClassifyNode* n = ::GetNode(view, f.node);
    if (f.next < n->childCount) {
      const DWORD c = n->children[f.next++];
      if (c == ROOT_FOLDER_INDEX || c == f.node) continue;
      FileInfo* child = recordOf(c);
      if (!child) continue;
      const ClassifyNode* cn = ::GetNode(view, c);
      if (cn->childCount && stack.size() < MAX_FOLDER_DEPTH)
        stack.push_back({c, 0, 0, 0, 0});
      else
        Tally(child->CheckState(), f.u, f.c, f.p);
      continue;
    }
    FileInfo* r = recordOf(f.node);
    if (n->childCount) r->SetCheckState(FolderStateFromCounts(f.u, f.c, f.p));
    const WORD state = r->CheckState();
    stack.pop_back();
    if (!stack.empty()) Tally(state, stack.back().u, stack.back().c, stack.back().p);
  }
  if (stateOut) *stateOut = top->CheckState();
  return true;
}

void FileStore::SumCheckedFiles(DWORD id, DWORD index, FileTotals& totals, FileBytesFn bytesOf) {
  auto guard = Lock();
  SumCheckedFilesDepth(id, index, totals, 0, bytesOf);
}

// Unchecked entries are dropped together with their whole subtree, while partly checked folders
// are entered. Children are pushed in reverse, so they are visited in listed order.
void FileStore::SumCheckedFilesDepth(DWORD id, DWORD index, FileTotals& totals, DWORD depth,
                                     FileBytesFn bytesOf) {
  std::vector<std::pair<DWORD, DWORD>> stack{{index, depth}};
  std::vector<DWORD> children;
  while (!stack.empty()) {
    auto [i, d] = stack.back();
    stack.pop_back();
    const FileInfo* r = GetFile(id, i);
    if (!r || r->CheckState() == CHECK_NONE) continue;
    if (r->IsFile()) {
      ++totals.files;
      totals.bytes += FileBytes(id, *r, bytesOf);
    } else if (d < MAX_FOLDER_DEPTH && GetChildren(id, i, children)) {
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, d + 1});
    }
  }
}

// A source counts as checked when its root is anything but CHECK_NONE. The result is false when
// none is.
bool FileStore::GetCheckedSources(std::vector<DWORD>& out) {
  auto guard = Lock();
  out.clear();
  for (DWORD i = FOUND_FILES_SOURCE; i < m_sourceCount; ++i)
    if (const FileInfo* root = GetFile(i, ROOT_FOLDER_INDEX); root && root->CheckState() != CHECK_NONE)
      out.push_back(i);
  return !out.empty();
}

void FileStore::GetCheckedRootChildren(DWORD source, std::vector<DWORD>& out) {
  auto guard = Lock();
  out.clear();
  // A source number past the last source gives an empty list.
  if (source >= m_sourceCount) return;
  std::vector<DWORD> children;
  GetChildren(source, ROOT_FOLDER_INDEX, children);
  for (DWORD c : children)
    if (const FileInfo* r = GetFile(source, c); r && r->CheckState() != CHECK_NONE) out.push_back(c);
}
