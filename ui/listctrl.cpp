/*
 * Implements a report-style list over QTableView. CListCtrl stores rows with texts, image index,
 * item data and check, or in owner-data mode just a row count with parallel data and check arrays;
 * CListModel shows that storage to the view by calling back into the list. Structural changes run
 * inside model reset or insert brackets so the view re-reads counts. CHeaderCtrl is the header
 * whose clicks reach OnColumnClick, CImageList keeps images scaled to one size, and CToolTipCtrl
 * filters tooltip events on its owner to show the first matching tool's text.
 */
#include "ui/listctrl.h"

#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <numeric>

// ---- CImageList ----

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int) {
  // A failed Create leaves the earlier state; a successful one drops any images held before.
  if (cx <= 0 || cy <= 0) return FALSE;
  m_created = true;
  m_cx = cx;
  m_cy = cy;
  m_flags = flags;
  m_images.clear();
  // A negative initial count reserves nothing.
  m_images.reserve(size_t(std::max(initial, 0)));
  return TRUE;
}

BOOL CImageList::DeleteImageList() {
  if (!m_created) return FALSE;
  m_created = false;
  m_images.clear();
  return TRUE;
}

int CImageList::Add(const QImage& icon) {
  if (!m_created || icon.isNull()) return -1;
  // Images are stored premultiplied and stretched to the list's size without keeping aspect: a
  // 32x16 icon in a 16x16 list is squashed to 16x16.
  QImage img = icon.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (img.width() != m_cx || img.height() != m_cy)
    img = img.scaled(m_cx, m_cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  m_images.push_back(std::move(img));
  // The new index equals the image count before adding.
  return int(m_images.size()) - 1;
}

int CImageList::Add(const QImage& bitmap, COLORREF mask) {
  if (!m_created || bitmap.isNull()) return -1;
  // With ILC_MASK the bitmap first goes through KeyedCopy with the mask colour; otherwise the mask
  // is ignored.
  return Add((m_flags & ILC_MASK) ? KeyedCopy(bitmap, mask) : bitmap);
}

BOOL CImageList::Remove(int index) {
  if (index < 0 || index >= GetImageCount()) return FALSE;
  // Later images move down one index, so rows holding those indexes now name the next image.
  m_images.erase(m_images.begin() + index);
  return TRUE;
}

SIZE CImageList::GetIconSize() const {
  SIZE s;
  s.cx = m_cx;
  s.cy = m_cy;
  return s;
}

const QImage* CImageList::GetImage(int index) const {
  return index >= 0 && index < GetImageCount() ? &m_images[size_t(index)] : nullptr;
}

BOOL CImageList::Draw(CDC* dc, int index, POINT pt, UINT) const {
  const QImage* img = GetImage(index);
  if (!dc || !img) return FALSE;
  dc->DrawImage(pt.x, pt.y, m_cx, m_cy, *img);
  return TRUE;
}

// ---- CToolTipCtrl ----

BOOL CToolTipCtrl::Create(CWnd* owner, DWORD) {
  // One owner per tooltip: a second Create fails until DestroyWindow clears it.
  if (!owner || m_owner) return FALSE;
  m_owner = owner->GetWidget();
  m_owner->installEventFilter(this);
  // Scroll areas receive tooltip events on their viewport, so the filter watches it too.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(m_owner)) area->viewport()->installEventFilter(this);
  return TRUE;
}

int CToolTipCtrl::SetMaxTipWidth(int width) {
  int old = m_maxWidth;
  m_maxWidth = width;
  return old;
}

BOOL CToolTipCtrl::AddTool(CWnd* wnd, const CString& text, const RECT* rect, UINT id) {
  // Only tools on the owner widget are accepted; a null rect makes the tool cover the whole owner.
  if (!m_owner || !wnd || wnd->GetWidget() != m_owner) return FALSE;
  m_tools.push_back({id, rect == nullptr, rect ? *rect : RECT{}, text});
  return TRUE;
}

void CToolTipCtrl::DelTool(CWnd*, UINT id) {
  // Removes every tool with that id; the window argument is ignored.
  m_tools.erase(std::remove_if(m_tools.begin(), m_tools.end(), [id](const Tool& t) { return t.id == id; }),
                m_tools.end());
}

void CToolTipCtrl::DestroyWindow() {
  if (m_owner) {
    m_owner->removeEventFilter(this);
    if (auto* area = qobject_cast<QAbstractScrollArea*>(m_owner)) area->viewport()->removeEventFilter(this);
  }
  m_owner = nullptr;
  m_tools.clear();
}

CString CToolTipCtrl::ToolTextAt(POINT pt) const {
  // Tools are tried in the order added, so a whole-owner tool shadows any rect tool added after
  // it.
  for (const Tool& t : m_tools)
    if (t.whole || PtInRect(t.rect, pt)) return t.text;
  return CString();
}

bool CToolTipCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ToolTip || !m_owner) return false;
  auto* help = static_cast<QHelpEvent*>(event);
  // Tool rects are matched in the owner widget's coordinates, mapped from the event's global
  // position.
  const QPoint local = m_owner->mapFromGlobal(help->globalPos());
  POINT pt;
  pt.x = local.x();
  pt.y = local.y();
  const CString text = ToolTextAt(pt);
  // With no tool at this point any open tip is hidden and the event continues to the watched
  // object.
  if (text.IsEmpty()) {
    QToolTip::hideText();
    return false;
  }
  // Escaping shows markup-like characters as typed; a positive max width wraps the text in a
  // paragraph of that width. Returning true keeps the widget's own tooltip from showing.
  QString html = ToQString(text).toHtmlEscaped();
  if (m_maxWidth > 0) html = QStringLiteral("<p style='max-width:%1px'>%2</p>").arg(m_maxWidth).arg(html);
  QToolTip::showText(help->globalPos(), html, qobject_cast<QWidget*>(watched));
  return true;
}

// ---- CListModel ----

int CListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows and columns, and the counts come from the list.
  return parent.isValid() ? 0 : m_list->GetItemCount();
}

int CListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : m_list->GetColumnCount();
}

QVariant CListModel::data(const QModelIndex& index, int role) const {
  // Only display text is served by the model.
  if (role != Qt::DisplayRole || !index.isValid()) return QVariant();
  return ToQString(m_list->GetItemText(index.row(), index.column()));
}

QVariant CListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return QVariant();
  return ToQString(m_list->GetColumnText(section));
}

void CListModel::Reset(std::function<void()> change) {
  beginResetModel();
  change();
  endResetModel();
}

// Called after the row is already in the list's storage; it only announces that one row.
void CListModel::RowsInserted(int row) {
  beginInsertRows(QModelIndex(), row, row);
  endInsertRows();
}

// Views see the new rows first..last once endInsertRows runs after the change.
void CListModel::RowsAppended(int first, int last, std::function<void()> change) {
  beginInsertRows(QModelIndex(), first, last);
  change();
  endInsertRows();
}

// Column changes reset the whole model, so views re-read every count and drop their selection.
void CListModel::ColumnsChanged(std::function<void()> change) { Reset(std::move(change)); }

// ---- CHeaderCtrl ----

CHeaderCtrl::CHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent), CWnd(this) {
  setSectionsClickable(true);
  setHighlightSections(false);
  setStretchLastSection(false);
  setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A zero minimum lets sections shrink to nothing, matching SetColumnWidth's clamp to 0.
  setMinimumSectionSize(0);
}

BOOL CHeaderCtrl::GetItemRect(int index, RECT* rect) const {
  if (!rect || index < 0 || index >= count()) return FALSE;
  // Viewport position: a header scrolled by 30 pixels reports column 0 at x = -30.
  const int x = sectionViewportPosition(index);
  *rect = MakeRect(x, 0, x + sectionSize(index), height());
  return TRUE;
}

CString CHeaderCtrl::GetItemText(int index) const {
  if (!model()) return CString();
  return FromQString(model()->headerData(index, Qt::Horizontal, Qt::DisplayRole).toString());
}

// ---- CListCtrl ----

CListCtrl::CListCtrl(QWidget* parent) : QTableView(parent), CWnd(this), m_model(this) {
  // Report style is the default. The QTableView base is built before CWnd, so CWnd(this) gets a
  // constructed widget, and m_model is built after both.
  m_dwStyle = WS_CHILD | WS_VISIBLE | LVS_REPORT;
  setModel(&m_model);
  InstallHeader(new CHeaderCtrl(this));
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The hidden vertical header still fixes every row at its default height, which GetCountPerPage
  // divides by.
  verticalHeader()->setMinimumSectionSize(1);
  setShowGrid(false);
  setWordWrap(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next control; the arrows move inside it.
  setTabKeyNavigation(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
}

// Detaches the view from m_model before that member is destroyed, which happens ahead of the
// QTableView base's destruction.
CListCtrl::~CListCtrl() { setModel(nullptr); }

void CListCtrl::InstallHeader(CHeaderCtrl* header) {
  setHorizontalHeader(header);
  QObject::connect(header, &QHeaderView::sectionClicked, this, [this](int col) { OnColumnClick(col); });
}

// Null when the installed header is not a CHeaderCtrl.
CHeaderCtrl* CListCtrl::GetHeaderCtrl() const { return dynamic_cast<CHeaderCtrl*>(horizontalHeader()); }

DWORD CListCtrl::SetExtendedStyle(DWORD style) {
  DWORD old = m_dwExtStyle;
  m_dwExtStyle = style;
  // Only the grid-lines bit changes the view; other extended bits are just stored.
  setShowGrid(style & LVS_EX_GRIDLINES);
  viewport()->update();
  return old;
}

int CListCtrl::InsertColumn(int col, const CString& heading, int format, int width) {
  // Out-of-range positions clamp: -1 inserts first and 99 appends.
  col = std::clamp(col, 0, GetColumnCount());
  m_model.ColumnsChanged([&] {
    m_columns.insert(m_columns.begin() + col, Column{heading, format});
    for (Row& r : m_rows)
      if (int(r.texts.size()) > col) r.texts.insert(r.texts.begin() + col, CString());
  });
  // A negative width keeps the view's default width.
  if (width >= 0) setColumnWidth(col, width);
  return col;
}

BOOL CListCtrl::DeleteColumn(int col) {
  if (col < 0 || col >= GetColumnCount()) return FALSE;
  m_model.ColumnsChanged([&] {
    m_columns.erase(m_columns.begin() + col);
    for (Row& r : m_rows)
      if (int(r.texts.size()) > col) r.texts.erase(r.texts.begin() + col);
  });
  return TRUE;
}

BOOL CListCtrl::SetColumnWidth(int col, int width) {
  if (col < 0 || col >= GetColumnCount()) return FALSE;
  setColumnWidth(col, std::max(width, 0));
  return TRUE;
}

int CListCtrl::GetColumnWidth(int col) const { return columnWidth(col); }

CString CListCtrl::GetColumnText(int col) const {
  return col >= 0 && col < GetColumnCount() ? m_columns[size_t(col)].heading : CString();
}

int CListCtrl::InsertItem(int row, const CString& text, int image) {
  // Owner-data lists store no items; their rows come from SetItemCountEx.
  if (IsOwnerData()) return -1;
  row = std::clamp(row, 0, GetItemCount());
  Row r;
  r.texts.push_back(text);
  r.image = image;
  // Inserted rows keep the order of the ones after them; the model hears one row.
  m_rows.insert(m_rows.begin() + row, std::move(r));
  // In normal mode the count mirrors m_rows; in owner-data mode it is the virtual row count.
  m_nItemCount = int(m_rows.size());
  m_model.RowsInserted(row);
  return row;
}

BOOL CListCtrl::SetItemText(int row, int col, const CString& text) {
  if (IsOwnerData() || row < 0 || row >= GetItemCount() || col < 0) return FALSE;
  Row& r = m_rows[size_t(row)];
  // A column past the row's texts grows them with empty strings; col is not checked against the
  // column count.
  if (int(r.texts.size()) <= col) r.texts.resize(size_t(col) + 1);
  r.texts[size_t(col)] = text;
  viewport()->update();
  return TRUE;
}

BOOL CListCtrl::SetItemCountEx(int count, DWORD flags) {
  if (!IsOwnerData() || count < 0) return FALSE;
  // With LVSICF_NOINVALIDATEALL a growing count only appends: 5 to 8 announces rows 5 to 7 and
  // keeps existing data, checks and selection. Shrinking or any other call resets the model and
  // zeroes every data and check value.
  if ((flags & LVSICF_NOINVALIDATEALL) && count >= m_nItemCount) {
    if (count == m_nItemCount) return TRUE;
    m_model.RowsAppended(m_nItemCount, count - 1, [&] {
      m_nItemCount = count;
      m_ownerData.resize(size_t(count), 0);
      m_ownerChecks.resize(size_t(count), 0);
    });
    return TRUE;
  }
  m_model.Reset([&] {
    m_nItemCount = count;
    m_ownerData.assign(size_t(count), 0);
    m_ownerChecks.assign(size_t(count), 0);
  });
  return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
  // Both storage modes are cleared inside one reset, so the view never sees a count without rows.
  m_model.Reset([&] {
    m_rows.clear();
    m_ownerData.clear();
    m_ownerChecks.clear();
    m_nItemCount = 0;
  });
  return TRUE;
}

BOOL CListCtrl::SetItemData(int row, DWORD_PTR data) {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  if (IsOwnerData())
    m_ownerData[size_t(row)] = data;
  else
    m_rows[size_t(row)].data = data;
  return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int row) const {
  if (row < 0 || row >= GetItemCount()) return 0;
  return IsOwnerData() ? m_ownerData[size_t(row)] : m_rows[size_t(row)].data;
}

CString CListCtrl::GetItemText(int row, int col) const {
  if (IsOwnerData() || row < 0 || row >= GetItemCount() || col < 0) return CString();
  const Row& r = m_rows[size_t(row)];
  return col < int(r.texts.size()) ? r.texts[size_t(col)] : CString();
}

int CListCtrl::GetItemImage(int row) const {
  if (IsOwnerData() || row < 0 || row >= GetItemCount()) return -1;
  return m_rows[size_t(row)].image;
}

BOOL CListCtrl::GetCheck(int row) const {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  return IsOwnerData() ? m_ownerChecks[size_t(row)] != 0 : m_rows[size_t(row)].checked;
}

BOOL CListCtrl::SetCheck(int row, BOOL check) {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  if (IsOwnerData())
    m_ownerChecks[size_t(row)] = check ? 1 : 0;
  else
    m_rows[size_t(row)].checked = check;
  RECT r;
  // Only the row's own rectangle is repainted.
  if (GetItemRect(row, &r, LVIR_BOUNDS)) InvalidateRect(&r, FALSE);
  return TRUE;
}

UINT CListCtrl::GetItemState(int row, UINT mask) const {
  if (row < 0 || row >= GetItemCount()) return 0;
  UINT state = 0;
  const QModelIndex index = m_model.index(row, 0);
  if (selectionModel() && selectionModel()->isRowSelected(row, QModelIndex())) state |= LVIS_SELECTED;
  // Focus means the selection model's current row.
  if (selectionModel() && selectionModel()->currentIndex().row() == row && index.isValid())
    state |= LVIS_FOCUSED;
  return state & mask;
}

BOOL CListCtrl::SetItemState(int row, UINT state, UINT mask) {
  if (row < 0 || row >= GetItemCount() || !selectionModel()) return FALSE;
  const QModelIndex index = m_model.index(row, 0);
  // Selecting adds the whole row without clearing other selected rows.
  if (mask & LVIS_SELECTED)
    selectionModel()->select(
        index, ((state & LVIS_SELECTED) ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
  // Focus can only be set: a mask with LVIS_FOCUSED and a state without it does nothing. The
  // current row moves without changing the selection.
  if ((mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED))
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  return TRUE;
}

int CListCtrl::GetSelectedCount() const {
  // Counts rows whose every column is selected.
  return selectionModel() ? int(selectionModel()->selectedRows().size()) : 0;
}

// With a small image list, column 0 keeps 20 pixels at its left for the icon.
int CListCtrl::LabelIndent() const { return m_pSmall ? 20 : 0; }

BOOL CListCtrl::GetSubItemRect(int row, int col, int code, RECT* rect) const {
  if (!rect || row < 0 || row >= GetItemCount() || col < 0 || col >= GetColumnCount()) return FALSE;
  const int x = columnViewportPosition(col);
  const int y = rowViewportPosition(row);
  RECT r = MakeRect(x, y, x + columnWidth(col), y + rowHeight(row));
  // For a 100-pixel column 0 at x = 0 with a small image list, LVIR_LABEL gives 20..100 and
  // LVIR_ICON 0..20; a 10-pixel column gives an empty label at 10 and an icon of 0..10.
  if (col == 0 && code == LVIR_LABEL) r.left = std::min<LONG>(r.left + LabelIndent(), r.right);
  if (col == 0 && code == LVIR_ICON) r.right = std::min<LONG>(r.left + LabelIndent(), r.right);
  *rect = r;
  return TRUE;
}

BOOL CListCtrl::GetItemRect(int row, RECT* rect, int code) const {
  if (!rect || row < 0 || row >= GetItemCount()) return FALSE;
  if (code == LVIR_BOUNDS) {
    const int y = rowViewportPosition(row);
    // The right edge is the furthest right end over all columns; with no columns the rect is empty
    // at x = 0.
    const int x = GetColumnCount() ? columnViewportPosition(0) : 0;
    int right = x;
    for (int c = 0; c < GetColumnCount(); ++c)
      right = std::max(right, columnViewportPosition(c) + columnWidth(c));
    *rect = MakeRect(std::min(x, right), y, right, y + rowHeight(row));
    return TRUE;
  }
  // Other codes use column 0's subitem rect and fail when there are no columns.
  return GetColumnCount() ? GetSubItemRect(row, 0, code, rect) : FALSE;
}

int CListCtrl::HitTest(POINT pt) const {
  // pt is in viewport coordinates; a point below the last row gives -1 from rowAt, and any x
  // inside the viewport counts as a hit.
  const int row = rowAt(pt.y);
  if (row < 0 || pt.x < 0 || pt.x >= viewport()->width()) return -1;
  return row;
}

// An empty list gives 0 instead of -1.
int CListCtrl::GetTopIndex() const { return std::max(rowAt(0), 0); }

int CListCtrl::GetCountPerPage() const {
  const int h = verticalHeader()->defaultSectionSize();
  // Counts whole rows only: a 200-pixel viewport with 22-pixel rows gives 9.
  return h > 0 ? viewport()->height() / h : 0;
}

BOOL CListCtrl::EnsureVisible(int row) {
  if (row < 0 || row >= GetItemCount()) return FALSE;
  scrollTo(m_model.index(row, 0));
  return TRUE;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int which) {
  // Any value other than LVSIL_SMALL picks the normal slot; the old pointer is returned and
  // nothing is deleted.
  CImageList*& slot = which == LVSIL_SMALL ? m_pSmall : m_pNormal;
  CImageList* old = slot;
  slot = list;
  viewport()->update();
  return old;
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, DWORD_PTR param) {
  if (IsOwnerData() || !compare) return FALSE;
  m_model.Reset([&] {
    // Sorts by item data, keeping rows the callback calls equal in their order; it runs inside a
    // reset because every row may move.
    std::stable_sort(m_rows.begin(), m_rows.end(),
                     [&](const Row& a, const Row& b) { return compare(a.data, b.data, param) < 0; });
  });
  return TRUE;
}

namespace {
POINT EventPoint(const QMouseEvent* e) {
  // Mouse positions arrive in viewport coordinates, which HitTest expects.
  const QPoint p = e->position().toPoint();
  POINT pt;
  pt.x = p.x();
  pt.y = p.y();
  return pt;
}
}  // namespace

void CListCtrl::mouseReleaseEvent(QMouseEvent* e) {
  // The base updates the selection first, so OnClick sees it; a click off any row passes -1.
  QTableView::mouseReleaseEvent(e);
  const POINT pt = EventPoint(e);
  if (e->button() == Qt::LeftButton) OnClick(HitTest(pt), pt);
  if (e->button() == Qt::RightButton) OnRClick(HitTest(pt), pt);
}

void CListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  QTableView::mouseDoubleClickEvent(e);
  // Only left-button double clicks reach OnDblClk.
  if (e->button() == Qt::LeftButton) {
    const POINT pt = EventPoint(e);
    OnDblClk(HitTest(pt), pt);
  }
}
