/*
 * Shows file categories as roots with their file types beneath, each with a check picture, and
 * keeps the two levels consistent. FillTree loads the state pictures once, copies the category and
 * type tables, and adds the category rows 6 to 12 that the table holds, with their types. A click
 * on a picture reaches ToggleItem. A category click sets all of its types, and a type click
 * recomputes its category as 0 none, 1 all or 2 mixed. The state getters and setters change only
 * the copied tables, not the pictures.
 */
#include "ckctrl/fileformattree.h"

#include "ui/respictures.h"

CFileFormatTreeCtrl::CFileFormatTreeCtrl(QWidget* parent) : CTreeCtrl(parent) {}

void CFileFormatTreeCtrl::ShowState(HTREEITEM item, DWORD state) {
  // A state of 0, 1 or 2 is shown as picture 1, 2 or 3.
  SetItemState(item, INDEXTOSTATEIMAGEMASK(state + 1), TVIS_STATEIMAGEMASK);
}

void CFileFormatTreeCtrl::FillTree() {
  // The picture strip is loaded only on the first fill; later fills reuse it.
  if (!GetImageList(TVSIL_STATE)) {
    m_stateImages.Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 1);
    QImage strip;
    if (LoadResBitmap(IDB_TREE_STATE, strip))
      for (int x = 0; x + 16 <= strip.width(); x += 16) m_stateImages.Add(strip.copy(x, 0, 16, 16), 0xFFFFFF);
    SetImageList(&m_stateImages, TVSIL_STATE);
  }
  DeleteAllItems();
  GetFileCategories(m_categories, true);
  GetFileTypes(m_types, true);
  for (DWORD c = 6; c <= 12 && c < m_categories.size(); ++c) {
    HTREEITEM root = InsertItem(m_categories[c].name, -1, -1);
    SetItemData(root, c);
    ShowState(root, m_categories[c].checkState);
    for (DWORD t = FILE_TYPE_FIRST; t <= FILE_TYPE_LAST && t < m_types.size(); ++t) {
      const FileTypeRow& row = m_types[t];
      // Each category row walks the whole type range and keeps only its own types.
      if (row.category != c) continue;
      HTREEITEM item = InsertItem(row.description + u"   (" + row.extList + u")", -1, -1, root);
      SetItemData(item, t);
      // Any nonzero type state is shown as checked.
      ShowState(item, row.checkState ? 1 : 0);
    }
  }
}

bool CFileFormatTreeCtrl::GetCategory(DWORD row, FileCategory& out) const {
  if (!IsCategoryRow(row) || row >= m_categories.size()) return false;
  out = m_categories[row];
  return true;
}

bool CFileFormatTreeCtrl::GetCategoryState(DWORD row, DWORD* state) const {
  if (!IsCategoryRow(row) || row >= m_categories.size() || !state) return false;
  *state = m_categories[row].checkState;
  return true;
}

bool CFileFormatTreeCtrl::SetCategoryState(DWORD row, DWORD state) {
  if (!IsCategoryRow(row) || row >= m_categories.size()) return false;
  m_categories[row].checkState = state;
  return true;
}

bool CFileFormatTreeCtrl::SetTypeEnabled(DWORD row, bool enabled) {
  if (!IsTypeRow(row) || row >= m_types.size()) return false;
  m_types[row].checkState = enabled ? 1 : 0;
  return true;
}

bool CFileFormatTreeCtrl::IsTypeEnabled(DWORD row) const {
  return IsTypeRow(row) && row < m_types.size() && m_types[row].checkState != 0;
}

DWORD CFileFormatTreeCtrl::CategoryStateOf(DWORD category) const {
  bool on = false, off = false;
  for (DWORD t = FILE_TYPE_FIRST; t <= FILE_TYPE_LAST && t < m_types.size(); ++t) {
    if (m_types[t].category != category) continue;
    (m_types[t].checkState ? on : off) = true;
  }
  // A category without types counts as fully chosen.
  return on && off ? 2 : off ? 0 : 1;
}

HTREEITEM CFileFormatTreeCtrl::FindItem(DWORD data) const {
  // Searches only roots and their direct children, which is as deep as FillTree builds.
  for (HTREEITEM root = GetRootItem(); root; root = GetNextSiblingItem(root)) {
    if (GetItemData(root) == data) return root;
    for (HTREEITEM c = GetChildItem(root); c; c = GetNextSiblingItem(c))
      if (GetItemData(c) == data) return c;
  }
  return nullptr;
}

bool CFileFormatTreeCtrl::ToggleItem(HTREEITEM item) {
  const DWORD data = DWORD(GetItemData(item));
  if (IsCategoryRow(data) && data < m_categories.size()) {
    // A checked category (1) becomes 0; an unchecked or mixed one becomes 1, so a mixed click
    // selects all.
    const DWORD state = m_categories[data].checkState == 1 ? 0 : 1;
    m_categories[data].checkState = state;
    ShowState(item, state);
    for (DWORD t = FILE_TYPE_FIRST; t <= FILE_TYPE_LAST && t < m_types.size(); ++t)
      if (m_types[t].category == data) m_types[t].checkState = state;
    for (HTREEITEM c = GetChildItem(item); c; c = GetNextSiblingItem(c)) ShowState(c, state);
    return true;
  }
  if (IsTypeRow(data) && data < m_types.size()) {
    FileTypeRow& row = m_types[data];
    row.checkState = row.checkState ? 0 : 1;
    ShowState(item, row.checkState);
    const DWORD category = row.category;
    const DWORD state = CategoryStateOf(category);
    // The parent's picture is redrawn only when the category's state actually changes.
    if (category < m_categories.size() && state != m_categories[category].checkState) {
      m_categories[category].checkState = state;
      if (HTREEITEM parent = GetParentItem(item)) ShowState(parent, state);
    }
    return true;
  }
  return false;
}

BOOL CFileFormatTreeCtrl::OnLButtonDown(POINT pt) {
  UINT flags = 0;
  HTREEITEM item = HitTest(pt, &flags);
  if (!item || !(flags & TVHT_ONITEMSTATEICON)) return FALSE;
  return ToggleItem(item) ? TRUE : FALSE;
}
