/*
 * Shows one folder of a FileStore as an owner-data list. m_rows holds the store's entry indices
 * for the shown key and folder, and each cell's text, icon and check state is read from the store,
 * under its lock, when it is drawn. ShowFolder refills the rows, sorts small lists and selects the
 * first preview file. Store messages arriving through WindowProc drop, refill or extend the rows
 * as scans add files, sources are rebuilt or filters apply. A mark of the shown folder outlives a
 * store rebuild, so the same folder can be shown again. The right-click menu remembers the clicked
 * entry in m_nContextIndex and runs its commands on that entry.
 */
#include "ckctrl/explorerlist.h"

#include <algorithm>
#include <unordered_map>

#include "ckctrl/fileicons.h"
#include "ckctrl/renamedlg.h"
#include "core/config.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"
#include "scan/recoverjob.h"
#include "ui/cmenu.h"
#include "ui/respictures.h"

namespace {
constexpr int kRowHeight = 25;
constexpr int kIconSize = 20;
// Fills the two reserved cache slots. It has no leading dot, so it never equals an extension
// cached by GetIconIndex, which always starts with '.'.
const char16_t* const kNoExtension = u"***";

// A folder without a time is a category or date group of the store, not a folder on the disk:
// it has no date to show.
CString ListTimeText(const FileInfo& r, PackedTime t) {
  // A file with a zero time still goes through PackedTimeToText.
  return r.IsFolder() && t == 0 ? CString() : PackedTimeToText(t);
}
}  // namespace

// Rounded to the nearest KB, with 500 bytes as the halfway mark, and right-aligned in 7 digits;
// any non-zero size under 1024 bytes shows as 1 KB. Example: 1524 bytes is 1 KB with 500 left
// over, so 2 KB; 1523 bytes shows 1 KB.
CString FoundSizeText(UINT64 bytes) {
  if (bytes == 0) return u"      0 KB";
  if (bytes < 1024) return u"      1 KB";
  UINT64 kb = bytes / 1024;
  if (bytes % 1024 >= 500) ++kb;
  CString text;
  text.Format(u"%7llu KB", static_cast<unsigned long long>(kb));
  return text;
}

CExplorerListCtrl::CExplorerListCtrl(QWidget* parent) : CSkinListCtrl(parent) {
  m_dwStyle |= LVS_OWNERDATA | LVS_SHOWSELALWAYS;
}

void CExplorerListCtrl::Init(FileStore* store) {
  m_pStore = store;
  ModifyStyle(0, LVS_OWNERDATA | LVS_SHOWSELALWAYS);
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  SetRowHeight(kRowHeight);
  const UINT pictures[3] = {IDB_CHECK_OFF, IDB_CHECK_ON, IDB_CHECK_PART};
  bool loaded = true;
  // The call comes before "&& loaded", so every picture is loaded even after a failure. The check
  // column is set up only when all three pictures loaded.
  for (int i = 0; i < 3; ++i) loaded = m_bmpState[i].LoadBitmap(pictures[i]) && loaded;
  if (loaded) {
    // The base places and hit-tests the check picture by these.
    m_bmpCheck[0].LoadBitmap(IDB_CHECK_OFF);
    m_bmpCheck[1].LoadBitmap(IDB_CHECK_ON);
    m_bmpCheck[3].LoadBitmap(IDB_CHECK_OFF);
    m_bmpCheck[4].LoadBitmap(IDB_CHECK_ON);
    m_bCheckColumn = true;
    m_nCheckX = -16;
  }
  InitControl(TRUE);
  m_nSortColumn = -1;
  // Icon cache: 0 folder, 1 file without extension.
  m_iconCache = {kNoExtension, kNoExtension};
  m_ImageListSmall.Add(FolderIcon(kIconSize));
  m_ImageListSmall.Add(FileTypeIcon(CString(), kIconSize));
  const struct {
    const char16_t* key;
    int width;
  } columns[] = {{u"Name", 280}, {u"Size", 100}, {u"CreateBigTime", 160}, {u"FixBigTime", 160}};
  for (int i = 0; i < 4; ++i) InsertColumn(i, GetLangText(columns[i].key), LVCFMT_LEFT, columns[i].width);
}

// Example: "Photo.JPG" gives ".jpg". Its icon is added on first sight and cached; later calls find
// it in the loop. A name with no dot, or whose only dot is its first character, gets the generic
// icon.
int CExplorerListCtrl::GetIconIndex(const CString& name, bool isFolder) {
  if (isFolder) return 0;
  const int dot = name.ReverseFind(u'.');
  if (dot <= 0) return 1;
  CString ext = name.Mid(dot);
  ext.MakeLower();
  for (size_t i = 2; i < m_iconCache.size(); ++i)
    if (m_iconCache[i] == ext) return int(i);
  // An icon that cannot be added maps the extension to the generic one, so the cache and the
  // image list stay aligned.
  const int added = m_ImageListSmall.Add(FileTypeIcon(ext, kIconSize));
  // When Add returns another index than the cache's size, that icon is removed and the generic one
  // used. The extension is not cached, so the next call tries again.
  if (added != int(m_iconCache.size())) {
    if (added >= 0) m_ImageListSmall.Remove(added);
    return 1;
  }
  m_iconCache.push_back(ext);
  return added;
}

bool CExplorerListCtrl::FetchChildren(std::vector<DWORD>& out) {
  out.clear();
  // With no store or nothing shown, the rows end up empty and false is returned.
  if (!m_pStore || !m_nShownKey) return false;
  // View ids take their children from the store's view lists; any other key is read as a source's
  // folder.
  if (IsViewId(m_nShownKey)) return m_pStore->GetViewChildren(m_nShownKey, m_nShownFolder, out);
  return m_pStore->GetChildren(m_nShownKey, m_nShownFolder, out);
}

void CExplorerListCtrl::Clear() {
  m_nShownKey = 0;
  m_nShownFolder = 0;
  // The mark is dropped too, so a later rebuild does not bring the old folder back.
  m_shownMark.reset();
  m_nSortColumn = -1;
  GetSkinHeader().m_nSortColumn = -1;
  DropRows();
}

// The shown key, folder and mark stay, unlike in Clear.
void CExplorerListCtrl::DropRows() {
  m_rows.clear();
  SetItemCountEx(0);
  FreeAllItemInfo();
  RowsChanged();
}

void CExplorerListCtrl::ShowFolder(DWORD key, DWORD folder) {
  m_nShownKey = key;
  m_nShownFolder = folder;
  // A store emptied for its rebuild names nothing: the mark taken before it stays.
  EntryMark mark;
  // A mark is taken only in the by-path view, and only when the store can name the entry.
  if (m_nView == VIEW_BY_PATH && m_pStore && m_pStore->MarkEntry(key, folder, mark))
    m_shownMark = std::move(mark);
  ShowFolder();
}

void CExplorerListCtrl::ShowFolder() {
  m_nSortColumn = -1;
  GetSkinHeader().m_nSortColumn = -1;
  // Emptied first, so freeing the per-row records walks no rows.
  SetItemCountEx(0);
  FreeAllItemInfo();
  // When fetching fails, the rows stay empty and the list shows none.
  FetchChildren(m_rows);
  SetItemCountEx(int(m_rows.size()));
  RowsChanged();
  if (m_rows.empty()) return;
  // Looked up by entry index before sorting, so the row order does not matter.
  const DWORD preview = m_pStore->FindFirstPreviewFile(m_rows, m_nShownKey);
  // A small list is sorted by name on each show; the sort column was just reset to -1, so the sort
  // is ascending. A larger list stays in store order.
  if (m_rows.size() <= size_t(LIST_SORT_ON_SHOW_MAX)) SortItems(0);
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i] != preview) continue;
    SetItemState(int(i), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    EnsureVisible(int(i));
    break;
  }
}

void CExplorerListCtrl::SortItems(int column) {
  if (m_rows.empty() || !m_pStore) return;
  // A second click on the same column flips the direction; another column starts ascending.
  const bool ascending = column == m_nSortColumn ? !m_bAscending : true;
  const bool warn = m_rows.size() >= size_t(LIST_SORT_WARN_ROWS);
  if (warn) {
    CString text;
    // The count is given in ten-thousands of rows: 250000 rows give 25.
    text.Format(GetLangText(u"WaitSortMinute").GetString(), unsigned(m_rows.size() / 10000));
    ShowMessageDlg(text, CString(), CString());
  }
  // The sort state and header change only when the store reports success; when the warning was
  // shown, SortOK still follows either way.
  if (m_pStore->SortFiles(m_nShownKey, m_rows, DWORD(column), ascending ? TRUE : FALSE)) {
    m_nSortColumn = column;
    m_bAscending = ascending;
    GetSkinHeader().m_nSortColumn = column;
    GetSkinHeader().m_bSortAscending = ascending;
    GetSkinHeader().viewport()->update();
    viewport()->update();
    RowsChanged();
  }
  if (warn) ShowMessageDlg(GetLangText(u"SortOK"), CString(), CString());
}

void CExplorerListCtrl::AppendNewItems() {
  std::vector<DWORD> now;
  // The rows only grow: a fetch failure or a list that is no longer does nothing.
  if (!FetchChildren(now) || now.size() <= m_rows.size()) return;
  // The store appends children in order: an unsorted list is a prefix of them, which a scan
  // with a million files must not rematch at every batch.
  if (m_nSortColumn < 0 && std::equal(m_rows.begin(), m_rows.end(), now.begin())) {
    m_rows.assign(now.begin(), now.end());
    SetItemCountEx(int(m_rows.size()), LVSICF_NOINVALIDATEALL);
    RowsChanged();
    return;
  }
  // Otherwise (sorted, or no longer a prefix) each child in now uses up one unmatched row with the
  // same index, and the rest are appended unsorted. Example: rows {5,3} and now {3,5,7} match 3
  // and 5, giving rows {5,3,7}.
  std::vector<char> seen(m_rows.size(), 0);
  std::vector<DWORD> fresh;
  // Rows match once each; the store keeps children in order, so most match in place.
  std::unordered_map<DWORD, std::vector<size_t>> rowsOf;
  for (size_t i = 0; i < m_rows.size(); ++i) rowsOf[m_rows[i]].push_back(i);
  for (DWORD child : now) {
    auto it = rowsOf.find(child);
    bool matched = false;
    if (it != rowsOf.end()) {
      for (size_t r : it->second)
        if (!seen[r]) {
          seen[r] = 1;
          matched = true;
          break;
        }
    }
    if (!matched) fresh.push_back(child);
  }
  // With nothing new, neither the count nor the callback changes.
  if (fresh.empty()) return;
  m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
  SetItemCountEx(int(m_rows.size()), LVSICF_NOINVALIDATEALL);
  RowsChanged();
}

void CExplorerListCtrl::CountsChanged() {
  // The folder rows' captions carry the count of files below them, which grows with the scan
  // whether or not this folder got new rows.
  viewport()->update();
  RowsChanged();
}

void CExplorerListCtrl::RowsChanged() {
  if (m_onRowsChanged) m_onRowsChanged();
}

void CExplorerListCtrl::SetContextRow(int row) {
  // A row out of range stores DWORD(-1), which the menu commands treat as no entry.
  m_nContextIndex = row >= 0 && size_t(row) < m_rows.size() ? m_rows[size_t(row)] : DWORD(-1);
}

CString CExplorerListCtrl::GetItemText(int row, int col) const {
  if (!m_pStore || row < 0 || size_t(row) >= m_rows.size()) return CString();
  const DWORD index = m_rows[size_t(row)];
  // The lock covers both the lookup and the caption, so the entry cannot change between them.
  auto guard = m_pStore->Lock();
  const FileInfo* r = m_pStore->ResolveEntry(m_nShownKey, index);
  if (!r) return CString();
  switch (col) {
    case 0: {
      CString text;
      // Column 0 shows the store's caption, not r->name; folder captions carry their file counts.
      m_pStore->GetFileCaption(m_nShownKey, index, text, nullptr);
      return text;
    }
    case 1:
      return FoundSizeText(r->size);
    case 2:
      return ListTimeText(*r, r->created);
    case 3:
      return ListTimeText(*r, r->modified);
    default:
      return CString();
  }
}

int CExplorerListCtrl::GetItemImage(int row) const {
  if (!m_pStore || row < 0 || size_t(row) >= m_rows.size()) return -1;
  CString name;
  bool folder = false;
  {
    auto guard = m_pStore->Lock();
    const FileInfo* r = m_pStore->ResolveEntry(m_nShownKey, m_rows[size_t(row)]);
    if (!r) return -1;
    folder = r->IsFolder();
    name = r->name;
  }
  // The cache grows on first sight of an extension; the list owns it.
  return const_cast<CExplorerListCtrl*>(this)->GetIconIndex(name, folder);
}

WORD CExplorerListCtrl::RowCheckState(int row) const {
  if (!m_pStore || row < 0 || size_t(row) >= m_rows.size()) return 0;
  CString text;
  WORD state = 0;
  // A row whose caption cannot be had counts as unchecked.
  if (!m_pStore->GetFileCaption(m_nShownKey, m_rows[size_t(row)], text, &state)) return 0;
  return state;
}

BOOL CExplorerListCtrl::GetCheck(int row) const {
  const WORD s = RowCheckState(row);
  // States 1 and 2 both count as checked; DrawCheckBox draws 2 with the partial picture.
  return s == 1 || s == 2;
}

BOOL CExplorerListCtrl::SetCheck(int row, BOOL) {
  if (!m_pStore || row < 0 || size_t(row) >= m_rows.size()) return FALSE;
  // The BOOL argument is ignored: the store toggles the entry's state itself.
  return m_pStore->ToggleCheck(nullptr, m_nShownKey, m_rows[size_t(row)]) ? TRUE : FALSE;
}

void CExplorerListCtrl::DrawCheckBox(CDC* dc, int row) {
  RECT r;
  // With no state pictures loaded, no box is drawn.
  if (m_bmpState[0].IsEmpty() || !GetCheckBoxRect(row, &r)) return;
  const WORD s = RowCheckState(row);
  const CBitmapDC& pic = m_bmpState[s == 1 ? 1 : s == 2 ? 2 : 0];
  dc->BitBlt(r.left, r.top, pic.GetWidth(), pic.GetHeight(), &pic, 0, 0);
}

void CExplorerListCtrl::OnDblClk(int row, POINT) {
  if (!m_pStore || row < 0 || size_t(row) >= m_rows.size()) return;
  const DWORD index = m_rows[size_t(row)];
  bool folder = false;
  {
    auto guard = m_pStore->Lock();
    const FileInfo* r = m_pStore->ResolveEntry(m_nShownKey, index);
    if (!r) return;
    folder = r->IsFolder();
  }
  // A folder is opened in the store, and a file goes to the preview handler when one is set.
  if (folder)
    m_pStore->ShowFolder(m_nShownKey, index);
  else if (m_onPreview)
    m_onPreview(m_nShownKey, index);
}

void CExplorerListCtrl::OnRClick(int row, POINT pt) {
  SetContextRow(row);
  CMenu menu;
  menu.CreatePopupMenu();
  // Ids 1232 to 1238 are read back by OnContextCommand. Show-icons and preview are offered only
  // when their handlers are set.
  if (m_onShowIcons) menu.AppendMenu(MF_STRING, 1234, GetLangText(u"ShowIcon"));
  menu.AppendMenu(MF_STRING, 1237, GetLangText(u"Recover"));
  menu.AppendMenu(MF_STRING, 1236, GetLangText(u"Open"));
  if (m_onPreview) menu.AppendMenu(MF_STRING, 1238, GetLangText(u"Preview"));
  menu.AppendMenu(MF_STRING, 1232, GetLangText(u"Rename"));
  const QPoint at = viewport()->mapToGlobal(QPoint(pt.x, pt.y));
  // With TPM_RETURNCMD the menu returns the chosen id; a dismissed menu gives 0, which
  // OnContextCommand ignores.
  OnContextCommand(menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x(), at.y(), this));
}

void CExplorerListCtrl::OnContextCommand(UINT command) {
  if (command == 1234) {
    if (m_onShowIcons) m_onShowIcons();
    return;
  }
  if (command == 1238) {
    if (m_nContextIndex == DWORD(-1))
      ShowMessageDlg(GetLangText(u"RightClickToPreview"), CString(), CString());
    else if (m_onPreview)
      m_onPreview(m_nShownKey, m_nContextIndex);
    return;
  }
  if (command == 1232) {
    RenameFoundEntry(m_pStore, m_nShownKey, m_nContextIndex, this);
    return;
  }
  // Only recover and open go on from here.
  if (!m_pStore || (command != 1237 && command != 1236)) return;
  bool exists = false, folder = false;
  // Existence is checked under the lock, and the lock is released before any dialog opens.
  if (m_nContextIndex != DWORD(-1)) {
    auto guard = m_pStore->Lock();
    if (const FileInfo* r = m_pStore->ResolveEntry(m_nShownKey, m_nContextIndex)) {
      exists = true;
      folder = r->IsFolder();
    }
  }
  if (command == 1237) {
    if (exists)
      SaveCurrentFile(m_nShownKey, m_nContextIndex, GetSafeHwnd());
    else
      ShowMessageDlg(GetLangText(u"RightClickToRecover"), CString(), CString());
  } else if (!exists) {
    ShowMessageDlg(GetLangText(u"RightClickToOpen"), CString(), CString());
  } else if (folder) {
    m_pStore->ShowFolder(m_nShownKey, m_nContextIndex);
  } else if (!OpenFoundFile(m_nShownKey, m_nContextIndex, GetSafeHwnd())) {
    ShowMessageDlg(GetLangText(u"OpenFileFailed"), CString(), CString());
  }
}

void CExplorerListCtrl::OnShowFolderMessage(DWORD key, DWORD folder) {
  // A classification list follows only its own view key and ignores every other key.
  if (IsClassification()) {
    if (key == OwnViewKey() && folder != m_nShownFolder) ShowFolder(key, folder);
    return;
  }
  // View ids and the folder already shown are ignored; other folders are followed only when this
  // list's view is the store's current one.
  if (IsViewId(key) || (key == m_nShownKey && folder == m_nShownFolder)) return;
  if (m_pStore && m_nView == m_pStore->CurrentView()) ShowFolder(key, folder);
}

LRESULT CExplorerListCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  const DWORD key = DWORD(wParam);
  switch (msg) {
    case WM_STORE_SHOWFOLDER:
      OnShowFolderMessage(key, DWORD(lParam));
      return 0;
    case WM_STORE_CHECKCHANGED:
      if (key == m_nShownKey) viewport()->update();
      return 0;
    case WM_STORE_CLEARED:
      // The rows name entries that are gone: drawn, they were cells without icon or name until
      // the rebuilt sources came. The folder's mark stays for them to show it again.
      DropRows();
      return 0;
    case WM_STORE_SOURCESREADY: {
      // Rebuilt sources: the folder shown before stays in view when they list it still.
      DWORD keptKey = 0, keptFolder = 0;
      // After a rebuild the marked folder is shown again when the store still finds it; otherwise
      // the root of the list's own view, or of the key sent.
      if (m_shownMark && m_pStore->FindMarkedEntry(*m_shownMark, &keptKey, &keptFolder))
        ShowFolder(keptKey, keptFolder);
      else
        ShowFolder(IsClassification() ? OwnViewKey() : key, ROOT_FOLDER_INDEX);
      return 0;
    }
    case WM_STORE_VIEWCHANGED:
      if (int(wParam) == m_nView) viewport()->update();
      return 0;
    case WM_STORE_FILTERAPPLIED:
      // A search list starts again at the root of the filtered key.
      if (m_nView == VIEW_SEARCH) ShowFolder(key, ROOT_FOLDER_INDEX);
      return 0;
    case WM_STORE_SOURCEADDED:
      if (!IsClassification()) return 0;
      // A classification list showing something else switches to its own view; otherwise it is
      // extended in place.
      if (m_nShownKey != OwnViewKey()) {
        ShowFolder(OwnViewKey(), ROOT_FOLDER_INDEX);
      } else {
        AppendNewItems();
        CountsChanged();
      }
      return 0;
    case WM_STORE_FOUNDFILES:
      // The by-path list grows only while it shows the found-files source.
      if (m_nView == VIEW_BY_PATH && m_nShownKey == FOUND_FILES_SOURCE) {
        AppendNewItems();
        CountsChanged();
      }
      return 0;
    case WM_STORE_FILERENAMED:
      viewport()->update();
      return 0;
    default:
      return CSkinListCtrl::WindowProc(msg, wParam, lParam);
  }
}
