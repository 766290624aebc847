/*
 * Keeps a result pane's folder tree in step with the found-file store. Roots come from the
 * sources, or from one classification view, and their child folders are listed only when first
 * expanded. The store's broadcast messages arrive through WindowProc and add, rebuild or resync
 * roots, move the selection and repaint check pictures. Clicks, the space key and the context menu
 * go back to the store. Selections the tree makes itself are wrapped in m_bQuiet so that
 * OnSelChanged broadcasts nothing. In the path view, m_selectedMark lets the selection be found
 * again after a rebuild.
 */
#include "ckctrl/explorertree.h"

#include <algorithm>

#include "ckctrl/fileicons.h"
#include "ckctrl/renamedlg.h"
#include "core/config.h"
#include "platform/msgdlg.h"
#include "scan/recoverjob.h"
#include "ui/cmenu.h"
#include "ui/respictures.h"

namespace {
constexpr int kPicture = 16;
constexpr COLORREF kWhite = 0xFFFFFF;

// A store state of 1 maps to picture 2 and a state of 2 maps to picture 3; any other state maps to
// 1. For example, a partly checked folder (state 2) gets picture 3.
UINT StateImageOf(WORD checkState) { return checkState == 1 ? 2 : checkState == 2 ? 3 : 1; }
}  // namespace

CExplorerTreeCtrl::CExplorerTreeCtrl(QWidget* parent) : CTreeCtrl(parent) {
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ToQColor(0xCFCCCA));  // RGB(202, 204, 207)
  setPalette(pal);
}

void CExplorerTreeCtrl::InitImageLists() {
  // Image 0 is the drive picture used by roots and image 1 is the folder picture used by
  // InsertFolder.
  m_images.Create(kPicture, kPicture, ILC_COLOR32 | ILC_MASK, 100, 10);
  m_images.Add(DriveIcon(kPicture));
  m_images.Add(FolderIcon(kPicture));
  SetImageList(&m_images, TVSIL_NORMAL);
  m_stateImages.Create(kPicture, kPicture, ILC_COLOR24 | ILC_MASK, 4, 1);
  QImage strip;
  if (LoadResBitmap(IDB_TREE_STATE, strip))
    for (int x = 0; x + kPicture <= strip.width(); x += kPicture)
      m_stateImages.Add(strip.copy(x, 0, kPicture, kPicture), kWhite);
  SetImageList(&m_stateImages, TVSIL_STATE);
}

void CExplorerTreeCtrl::Clear() {
  // m_bQuiet stops the selection changes caused by the deletion from being broadcast.
  m_bQuiet = true;
  DeleteAllItems();
  m_bQuiet = false;
  m_roots.clear();
  m_nShownKey = 0;
  // The mark is reset after the deletion, so any mark that OnSelChanged made during the deletion
  // is dropped as well.
  m_selectedMark.reset();
}

void CExplorerTreeCtrl::MarkSelected(HTREEITEM item) {
  DWORD key = 0;
  EntryMark mark;
  // Marks only in the path view; when the store cannot mark the entry, the earlier mark stays.
  if (m_nView == VIEW_BY_PATH && m_pStore && item && GetItemKey(item, &key) &&
      m_pStore->MarkEntry(key, DWORD(GetItemData(item)), mark))
    m_selectedMark = std::move(mark);
}

bool CExplorerTreeCtrl::IsKeyValid(DWORD key) const {
  if (!m_pStore) return false;
  // View keys are checked by their low 16 bits against the view count; source keys must lie
  // between FOUND_FILES_SOURCE and the source count.
  if (IsViewId(key)) return (key & 0xFFFF) < STORE_VIEW_COUNT;
  return key >= FOUND_FILES_SOURCE && key < m_pStore->SourceCount();
}

bool CExplorerTreeCtrl::GetItemKey(HTREEITEM item, DWORD* key) const {
  if (!item) return false;
  HTREEITEM root = item;
  while (HTREEITEM p = GetParentItem(root)) root = p;
  for (const auto& [r, k] : m_roots)
    if (r == root) {
      if (key) *key = k;
      return true;
    }
  return false;
}

HTREEITEM CExplorerTreeCtrl::FindRoot(DWORD key) const {
  for (const auto& [r, k] : m_roots)
    if (k == key) return r;
  return nullptr;
}

bool CExplorerTreeCtrl::IsPlaceholder(HTREEITEM item) const {
  return item && GetItemData(item) == 0 && GetItemText(item) == TREE_PLACEHOLDER;
}

bool CExplorerTreeCtrl::SubFolders(DWORD key, DWORD folder, std::vector<DWORD>& out) {
  out.clear();
  if (!m_pStore) return false;
  if (IsViewId(key)) return m_pStore->GetViewChildren(key, folder, out, true);
  return m_pStore->GetChildren(key, folder, out, true);
}

HTREEITEM CExplorerTreeCtrl::InsertFolder(HTREEITEM parent, DWORD key, DWORD index, const CString& caption,
                                          WORD state) {
  HTREEITEM item = InsertItem(caption, 1, 1, parent);
  SetItemData(item, index);
  SetItemState(item, INDEXTOSTATEIMAGEMASK(StateImageOf(state)), TVIS_STATEIMAGEMASK);
  // The placeholder makes the folder expandable before its children are listed; FillChildren
  // replaces it later.
  if (m_pStore->HasSubFolders(key, index)) InsertItem(TREE_PLACEHOLDER, -1, -1, item);
  return item;
}

HTREEITEM CExplorerTreeCtrl::AddRoot(DWORD key) {
  if (!m_pStore) return nullptr;
  const bool exists = IsViewId(key) ? m_pStore->GetViewNode(key, ROOT_FOLDER_INDEX) != nullptr
                                    : m_pStore->GetFile(key, ROOT_FOLDER_INDEX) != nullptr;
  CString caption;
  if (!exists || !m_pStore->GetSourceCaption(key, caption)) return nullptr;
  HTREEITEM item = InsertItem(caption, 0, 0, TVI_ROOT);
  SetItemData(item, ROOT_FOLDER_INDEX);
  SetItemState(item, INDEXTOSTATEIMAGEMASK(RootStateImage(key)), TVIS_STATEIMAGEMASK);
  // Every root gets a placeholder whether or not it has sub-folders, so its first expansion always
  // reaches FillChildren.
  InsertItem(TREE_PLACEHOLDER, -1, -1, item);
  m_roots.emplace_back(item, key);
  return item;
}

void CExplorerTreeCtrl::FillChildren(HTREEITEM item) {
  DWORD key;
  if (!GetItemKey(item, &key)) return;
  HTREEITEM first = GetChildItem(item);
  // Returns when the folder already has real children. An item with no child at all is listed
  // again on each expansion.
  if (first && !IsPlaceholder(first)) return;
  while (HTREEITEM c = GetChildItem(item)) DeleteItem(c);
  std::vector<DWORD> folders;
  SubFolders(key, DWORD(GetItemData(item)), folders);
  for (DWORD index : folders) {
    CString caption;
    WORD state = 0;
    if (m_pStore->GetFileCaption(key, index, caption, &state)) InsertFolder(item, key, index, caption, state);
  }
}

void CExplorerTreeCtrl::SyncChildren(DWORD key, HTREEITEM item) {
  std::vector<DWORD> have;
  // Walks the children that are already listed: it refreshes their captions and syncs their
  // branches depth first, collecting their indexes into have.
  for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
    // A placeholder stands for folders not listed yet: it is left as it is.
    if (IsPlaceholder(c)) continue;
    CString caption;
    if (m_pStore->GetFileCaption(key, DWORD(GetItemData(c)), caption, nullptr) && caption != GetItemText(c))
      SetItemText(c, caption);
    SyncChildren(key, c);
    have.push_back(DWORD(GetItemData(c)));
  }
  HTREEITEM first = GetChildItem(item);
  // An unfilled folder gets no new children here; they appear when it is first expanded.
  if (first && IsPlaceholder(first)) return;  // not filled yet
  std::vector<DWORD> folders;
  SubFolders(key, DWORD(GetItemData(item)), folders);
  for (DWORD index : folders) {
    auto it = std::find(have.begin(), have.end(), index);
    if (it != have.end()) {
      // Each match is erased, so an index that is listed twice in have is matched only once.
      have.erase(it);
      continue;
    }
    CString caption;
    WORD state = 0;
    if (m_pStore->GetFileCaption(key, index, caption, &state)) InsertFolder(item, key, index, caption, state);
  }
}

UINT CExplorerTreeCtrl::RootStateImage(DWORD key) {
  std::vector<DWORD> children;
  // The lock is held while the child entries are resolved.
  auto guard = m_pStore->Lock();
  if (IsViewId(key))
    m_pStore->GetViewChildren(key, ROOT_FOLDER_INDEX, children);
  else
    m_pStore->GetChildren(key, ROOT_FOLDER_INDEX, children);
  bool checked = false, unchecked = false;
  for (DWORD c : children) {
    const FileInfo* r = m_pStore->ResolveEntry(key, c);
    if (!r) continue;
    // The entry's check state is shifted right by one bit before it is compared.
    const WORD s = WORD(r->CheckState() >> 1);
    // One partly checked child, or a mix of checked and unchecked children, makes the whole root
    // mixed. When there are no children, the result is 1.
    if (s == 2) return 3;
    (s == 1 ? checked : unchecked) = true;
    if (checked && unchecked) return 3;
  }
  return checked ? 2 : 1;
}

void CExplorerTreeCtrl::RebuildRoots() {
  // Rebuilt sources: the folder selected before stays selected when they list it still.
  const std::optional<EntryMark> kept = std::move(m_selectedMark);
  m_selectedMark.reset();
  Clear();
  if (IsClassification()) {
    m_nShownKey = OwnViewKey();
    AddRoot(m_nShownKey);
  } else {
    for (DWORD s = FOUND_FILES_SOURCE; s < m_pStore->SourceCount(); ++s)
      if (AddRoot(s)) m_nShownKey = s;
  }
  for (const auto& [root, key] : m_roots) Expand(root, TVE_EXPAND);
  DWORD key = 0, folder = 0;
  if (!kept || !m_pStore->FindMarkedEntry(*kept, &key, &folder)) return;
  // Expands along the way, so that unfilled branches are listed before they are searched.
  if (HTREEITEM item = WalkPath(key, folder, true)) {
    m_bQuiet = true;
    // The selection is made quietly, so no show-folder broadcast goes out; MarkSelected then
    // records it again.
    SelectItem(item);
    m_bQuiet = false;
    MarkSelected(item);
  }
}

void CExplorerTreeCtrl::OnSourceAdded(DWORD key) {
  SetRedraw(FALSE);
  if (m_nView == VIEW_BY_PATH) {
    const bool hadRoot = !m_roots.empty();
    if (!FindRoot(key))
      if (HTREEITEM root = AddRoot(key)) Expand(root, TVE_EXPAND);
    // Only the first root added to an empty tree asks the store to show its root folder.
    if (!hadRoot && !m_roots.empty()) m_pStore->ShowFolder(key, ROOT_FOLDER_INDEX);
    // A volume that reads like one listed before makes both say where they start.
    for (DWORD twin : m_pStore->SameTitleSources(key)) {
      CString caption;
      if (HTREEITEM root = FindRoot(twin);
          root && m_pStore->GetSourceCaption(twin, caption) && caption != GetItemText(root))
        SetItemText(root, caption);
    }
  } else if (IsClassification()) {
    if (HTREEITEM root = FindRoot(OwnViewKey())) {
      CString caption;
      if (m_pStore->GetSourceCaption(OwnViewKey(), caption) && caption != GetItemText(root))
        SetItemText(root, caption);
      SyncChildren(OwnViewKey(), root);
    } else {
      m_nShownKey = OwnViewKey();
      if (HTREEITEM added = AddRoot(m_nShownKey)) {
        Expand(added, TVE_EXPAND);
        // This selection is made with m_bQuiet unset, unlike the tree's other selections.
        SelectItem(added);
      }
    }
  }
  SetRedraw(TRUE);
}

void CExplorerTreeCtrl::OnFoundFiles() {
  SetRedraw(FALSE);
  HTREEITEM root = FindRoot(FOUND_FILES_SOURCE);
  if (!root) {
    root = AddRoot(FOUND_FILES_SOURCE);
    // As in OnSourceAdded, the store is asked to show the root folder only when this is the only
    // root.
    if (root && m_roots.size() == 1) m_pStore->ShowFolder(FOUND_FILES_SOURCE, ROOT_FOLDER_INDEX);
  }
  if (root) {
    SyncChildren(FOUND_FILES_SOURCE, root);
    Expand(root, TVE_EXPAND);
    CString caption;
    if (m_pStore->GetSourceCaption(FOUND_FILES_SOURCE, caption) && caption != GetItemText(root))
      SetItemText(root, caption);
  }
  SetRedraw(TRUE);
}

void CExplorerTreeCtrl::OnFilterApplied() {
  std::vector<DWORD> sources;
  m_pStore->GetFilteredSources(sources);
  // An empty filter result leaves the tree as it is.
  if (sources.empty()) return;
  Clear();
  for (DWORD s : sources) AddRoot(s);
  // Only the last filtered source is expanded and becomes the shown key.
  m_nShownKey = sources.back();
  if (HTREEITEM root = FindRoot(m_nShownKey)) Expand(root, TVE_EXPAND);
}

HTREEITEM CExplorerTreeCtrl::WalkPath(DWORD key, DWORD index, bool expand) {
  std::vector<DWORD> path;  // from the folder up to the root
  if (!m_pStore->GetFilePath(key, index, path) || path.empty()) return nullptr;
  HTREEITEM item = FindRoot(key);
  if (!item) return nullptr;
  // The path runs from the folder up to the root, so it is walked in reverse. For a path of 12, 5
  // and the root, the root is skipped, child 5 is found and then its child 12.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (*it == ROOT_FOLDER_INDEX) continue;
    if (expand) Expand(item, TVE_EXPAND);
    HTREEITEM next = nullptr;
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c))
      if (!IsPlaceholder(c) && GetItemData(c) == *it) next = c;
    // A folder that is not listed returns null. With expand false, that is any folder below a
    // branch that was never filled.
    if (!next) return nullptr;
    item = next;
  }
  return item;
}

void CExplorerTreeCtrl::OnShowFolder(DWORD key, DWORD folder) {
  if (IsClassification()) {
    if (key != m_nShownKey) return;
  } else if (IsViewId(key) || m_nView != m_pStore->CurrentView()) {
    return;
  }
  m_bQuiet = true;
  // item can be null when the folder is not in the tree; MarkSelected then leaves the mark
  // unchanged.
  HTREEITEM item = WalkPath(key, folder, true);
  SelectItem(item);
  m_bQuiet = false;
  MarkSelected(item);
}

void CExplorerTreeCtrl::RefreshBranchChecks(DWORD key, HTREEITEM item) {
  for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) {
    if (IsPlaceholder(c)) continue;
    CString caption;
    WORD state = 0;
    if (m_pStore->GetFileCaption(key, DWORD(GetItemData(c)), caption, &state))
      SetItemState(c, INDEXTOSTATEIMAGEMASK(StateImageOf(state)), TVIS_STATEIMAGEMASK);
    RefreshBranchChecks(key, c);
  }
}

void CExplorerTreeCtrl::RefreshChecks(DWORD key) {
  HTREEITEM root = FindRoot(key);
  if (!root) return;
  RefreshBranchChecks(key, root);
  // The root's picture is computed from the store and not from its child items, because those
  // children may not be listed.
  SetItemState(root, INDEXTOSTATEIMAGEMASK(RootStateImage(key)), TVIS_STATEIMAGEMASK);
}

void CExplorerTreeCtrl::OnFileRenamed(DWORD key, DWORD index) {
  HTREEITEM item = WalkPath(key, index, false);
  CString caption;
  if (item && m_pStore->GetFileCaption(key, index, caption, nullptr)) SetItemText(item, caption);
}

LRESULT CExplorerTreeCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Until a store is set, every message goes to the base class.
  if (!m_pStore) return CTreeCtrl::WindowProc(msg, wParam, lParam);
  const DWORD key = DWORD(wParam);
  switch (msg) {
    case WM_STORE_SOURCESREADY:
      RebuildRoots();
      return 0;
    case WM_STORE_SOURCEADDED:
      // The search view gets its roots only from filter results.
      if (m_nView != VIEW_SEARCH) OnSourceAdded(key);
      return 0;
    case WM_STORE_FOUNDFILES:
      if (m_nView == VIEW_BY_PATH) OnFoundFiles();
      return 0;
    case WM_STORE_FILTERAPPLIED:
      if (m_nView == VIEW_SEARCH) OnFilterApplied();
      return 0;
    case WM_STORE_SHOWFOLDER:
      OnShowFolder(key, DWORD(lParam));
      return 0;
    case WM_STORE_CHECKCHANGED:
      RefreshChecks(key);
      return 0;
    case WM_STORE_VIEWCHANGED:
      // For this message wParam carries a view number, not a key.
      if (int(wParam) == m_nView)
        for (const auto& [root, k] : m_roots) RefreshChecks(k);
      return 0;
    case WM_STORE_FILERENAMED:
      OnFileRenamed(key, DWORD(lParam));
      return 0;
    default:
      return CTreeCtrl::WindowProc(msg, wParam, lParam);
  }
}

void CExplorerTreeCtrl::OnItemExpanding(HTREEITEM item) { FillChildren(item); }

void CExplorerTreeCtrl::OnSelChanged(HTREEITEM item) {
  // The mark is recorded even for quiet selections; only the broadcast depends on m_bQuiet.
  MarkSelected(item);
  DWORD key;
  if (m_bQuiet || !m_pStore || !GetItemKey(item, &key) || !IsKeyValid(key)) return;
  m_pStore->Broadcast(GetSafeHwnd(), WM_STORE_SHOWFOLDER, key, LPARAM(GetItemData(item)));
}

BOOL CExplorerTreeCtrl::OnLButtonDown(POINT pt) {
  UINT flags = 0;
  HTREEITEM item = HitTest(pt, &flags);
  DWORD key;
  // Only a click on the check picture of an item in a known branch is handled; everything else
  // returns FALSE.
  if (!item || !(flags & TVHT_ONITEMSTATEICON) || !GetItemKey(item, &key) || !m_pStore) return FALSE;
  m_pStore->ToggleCheck(nullptr, key, DWORD(GetItemData(item)));
  SelectItem(item);
  return TRUE;
}

BOOL CExplorerTreeCtrl::OnSpaceKey(HTREEITEM item) {
  DWORD key;
  // Items without a state picture cannot be toggled with the space key.
  if (!GetItemState(item, TVIS_STATEIMAGEMASK) || !GetItemKey(item, &key) || !m_pStore) return FALSE;
  m_pStore->ToggleCheck(nullptr, key, DWORD(GetItemData(item)));
  return TRUE;
}

void CExplorerTreeCtrl::OnRClick(POINT pt) {
  UINT flags = 0;
  HTREEITEM item = HitTest(pt, &flags);
  DWORD key;
  if (!item || !(flags & TVHT_ONITEM) || !m_pStore || !GetItemKey(item, &key)) return;
  const DWORD folder = DWORD(GetItemData(item));
  CMenu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_STRING, 1237, GetLangText(u"Recover"));
  menu.AppendMenu(MF_STRING, 1232, GetLangText(u"Rename"));
  const QPoint at = viewport()->mapToGlobal(QPoint(pt.x, pt.y));
  const UINT command = menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x(), at.y(), this);
  if (command == 1232) {
    RenameFoundEntry(m_pStore, key, folder, this);
    return;
  }
  if (command != 1237) return;
  bool exists = false;
  {
    auto guard = m_pStore->Lock();
    exists = m_pStore->ResolveEntry(key, folder) != nullptr;
  }
  if (exists)
    SaveCurrentFile(key, folder, GetSafeHwnd());
  else
    ShowMessageDlg(GetLangText(u"RightClickToRecover"), CString(), CString());
}
