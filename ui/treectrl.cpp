/*
 * Gives a tree control with an item-handle interface, built on QTreeView. CTreeModel owns the
 * items as a tree of TreeItem nodes under a hidden root; each node keeps its parent pointer and
 * its row, and the model turns inserts, removals and changes into the signals the view needs.
 * CTreeDelegate paints each row as a state picture, an image and a caption at fixed offsets.
 * CTreeCtrl maps the handle calls, hit tests, and mouse and key events onto the view and its
 * selection model. Handles are TreeItem pointers, usable until their item or one of its ancestors
 * is removed.
 */
#include "ui/treectrl.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "ui/textelide.h"

// ---- CTreeModel ----

TreeItem* CTreeModel::ItemOf(const QModelIndex& index) {
  // createIndex stores the TreeItem pointer. An invalid index gives null, which callers read as
  // the hidden root or as no item.
  return index.isValid() ? static_cast<TreeItem*>(index.internalPointer()) : nullptr;
}

QModelIndex CTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const TreeItem* p = parent.isValid() ? ItemOf(parent) : &m_root;
  // The model has a single column, and an out-of-range row gives an invalid index.
  if (column != 0 || row < 0 || row >= int(p->children.size())) return QModelIndex();
  return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex CTreeModel::parent(const QModelIndex& child) const {
  const TreeItem* item = ItemOf(child);
  // Top-level items report an invalid parent, because the hidden root is not a row itself.
  if (!item || !item->parent || item->parent == &m_root) return QModelIndex();
  // This relies on each item's row field being current; Insert and Remove renumber to keep it so.
  return createIndex(item->parent->row, 0, item->parent);
}

int CTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const TreeItem* p = parent.isValid() ? ItemOf(parent) : &m_root;
  return int(p->children.size());
}

QVariant CTreeModel::data(const QModelIndex& index, int role) const {
  const TreeItem* item = ItemOf(index);
  if (!item) return QVariant();
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return ToQString(item->text);
  return QVariant();
}

QModelIndex CTreeModel::IndexOf(const TreeItem* item) const {
  // The root maps to the invalid index, which Qt uses as the parent of top-level rows.
  if (!item || item == &m_root) return QModelIndex();
  return createIndex(item->row, 0, const_cast<TreeItem*>(item));
}

HTREEITEM CTreeModel::Insert(TreeItem* parent, int row, std::unique_ptr<TreeItem> item) {
  // Out-of-range rows are clamped: -5 becomes 0, and anything past the end appends.
  row = std::clamp(row, 0, int(parent->children.size()));
  // The parent index is computed and beginInsertRows is called before the vector changes, as the
  // view requires.
  beginInsertRows(IndexOf(parent), row, row);
  item->parent = parent;
  TreeItem* raw = item.get();
  parent->children.insert(parent->children.begin() + row, std::move(item));
  // Inserting at row 1 among 3 children moves the old rows 1 and 2 to rows 2 and 3.
  for (size_t i = size_t(row); i < parent->children.size(); ++i) parent->children[i]->row = int(i);
  endInsertRows();
  // The raw pointer stays valid, because the vector now owns the same object.
  return raw;
}

void CTreeModel::Remove(TreeItem* item) {
  // The item must have a parent; DeleteItem checks this first.
  TreeItem* parent = item->parent;
  const int row = item->row;
  beginRemoveRows(IndexOf(parent), row, row);
  // Erasing destroys the item and its whole subtree, so handles to any of them become invalid.
  parent->children.erase(parent->children.begin() + row);
  for (size_t i = size_t(row); i < parent->children.size(); ++i) parent->children[i]->row = int(i);
  endRemoveRows();
}

void CTreeModel::RemoveChildren(TreeItem* parent) {
  if (parent->children.empty()) return;
  // One range covers every child, so the view gets a single removal.
  beginRemoveRows(IndexOf(parent), 0, int(parent->children.size()) - 1);
  parent->children.clear();
  endRemoveRows();
}

void CTreeModel::Changed(TreeItem* item) {
  const QModelIndex i = IndexOf(item);
  // The change is a single cell, which repaints that row.
  emit dataChanged(i, i);
}

// ---- CTreeDelegate ----

int CTreeDelegate::TextRoom(const QRect& row) {
  // The room is what is left of the row after the text's start and a 6-pixel margin. With left 0
  // and right 199, it is 200 - kTextX - 6.
  return row.right() + 1 - (row.left() + CTreeCtrl::kTextX) - 6;
}

void CTreeDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TreeItem* item = CTreeModel::ItemOf(index);
  if (!item) return;
  const QRect r = option.rect;
  // The pictures are centred vertically in the row.
  const int y = r.top() + (r.height() - CTreeCtrl::kPicture) / 2;
  // A stateImage of 0 means there is no state picture; any other value is an index into the state
  // list.
  if (item->stateImage && m_tree->m_pState)
    if (const QImage* img = m_tree->m_pState->GetImage(int(item->stateImage)))
      p->drawImage(QRect(r.left() + CTreeCtrl::kStateX, y, CTreeCtrl::kPicture, CTreeCtrl::kPicture), *img);
  // A negative image index means there is no picture.
  if (item->image >= 0 && m_tree->m_pNormal)
    if (const QImage* img = m_tree->m_pNormal->GetImage(item->image))
      p->drawImage(QRect(r.left() + CTreeCtrl::kImageX, y, CTreeCtrl::kPicture, CTreeCtrl::kPicture), *img);
  // A caption longer than the pane is shortened in its name, never in its count.
  const QString text = ElideKeepingCount(option.fontMetrics, ToQString(item->text), TextRoom(r));
  // The text box is as wide as the shortened caption plus 6, so the highlight covers only the
  // caption; the text is drawn 3 pixels in from its left edge.
  QRect textRect(r.left() + CTreeCtrl::kTextX, r.top(), option.fontMetrics.horizontalAdvance(text) + 6,
                 r.height());
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) p->fillRect(textRect, option.palette.color(QPalette::Highlight));
  p->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  p->drawText(textRect.adjusted(3, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  if (option.state & QStyle::State_HasFocus) {
    // Where the keyboard is: the current item of a tree that has the focus.
    p->setPen(QPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Highlight), 1,
                   Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    // Shrinking by one keeps the one-pixel focus rectangle inside textRect.
    p->drawRect(textRect.adjusted(0, 0, -1, -1));
  }
}

QSize CTreeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const TreeItem* item = CTreeModel::ItemOf(index);
  const int w = item ? option.fontMetrics.horizontalAdvance(ToQString(item->text)) : 0;
  // The width is that of the full, unshortened caption plus 10, so the per-pixel horizontal
  // scrolling can reach the whole caption. The height is fixed.
  return QSize(CTreeCtrl::kTextX + w + 10, CTreeCtrl::kRowHeight);
}

// ---- CTreeCtrl ----

CTreeCtrl::CTreeCtrl(QWidget* parent) : QTreeView(parent), CWnd(this), m_model(this), m_delegate(this) {
  setModel(&m_model);
  setItemDelegate(&m_delegate);
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setExpandsOnDoubleClick(true);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Only the item's text shows the selection, not the indentation in front of it.
  setStyleSheet(QStringLiteral("QTreeView { show-decoration-selected: 0; }"));
  // A user's expand fills the item before its children are laid out.
  QObject::connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    // Expand calls OnItemExpanding itself and sets m_bExpanding, so this signal does not fill the
    // item a second time.
    if (!m_bExpanding) OnItemExpanding(CTreeModel::ItemOf(index));
  });
  QObject::connect(
      selectionModel(), &QItemSelectionModel::currentChanged, this,
      [this](const QModelIndex& current, const QModelIndex&) { OnSelChanged(CTreeModel::ItemOf(current)); });
}

// The full caption is returned only when it is wider than the room paint gives it, using the same
// TextRoom measure. Otherwise the result is empty.
CString CTreeCtrl::CutTextAt(QPoint pos) const {
  const QModelIndex index = indexAt(pos);
  const TreeItem* item = CTreeModel::ItemOf(index);
  if (!item) return CString();
  const int room = CTreeDelegate::TextRoom(visualRect(index));
  return fontMetrics().horizontalAdvance(ToQString(item->text)) > room ? item->text : CString();
}

// A tooltip appears only for a cut caption. Escaping the text makes < or & show literally instead
// of as rich text, and returning true keeps the view's own tooltip handling out.
bool CTreeCtrl::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return QTreeView::viewportEvent(e);
  auto* help = static_cast<QHelpEvent*>(e);
  const CString cut = CutTextAt(help->pos());
  if (cut.IsEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), ToQString(cut).toHtmlEscaped(), viewport());
  return true;
}

CTreeCtrl::~CTreeCtrl() {
  // Disconnecting first keeps selection signals from reaching OnSelChanged while the control is
  // being torn down.
  QObject::disconnect(selectionModel(), nullptr, this, nullptr);
  // The model and the delegate are members and are destroyed before the QTreeView base, so the
  // view is detached from them here.
  setModel(nullptr);
}

HTREEITEM CTreeCtrl::InsertItem(const CString& text, int image, int, HTREEITEM parent, HTREEITEM after) {
  TreeItem* p = parent ? parent : &m_model.Root();
  // By default the item is appended. TVI_FIRST puts it at 0, a sibling under the same parent puts
  // it right after that sibling, and any other after falls back to the end.
  int row = int(p->children.size());
  if (after == TVI_FIRST)
    row = 0;
  else if (after != TVI_LAST && after && after->parent == p)
    row = after->row + 1;
  auto item = std::make_unique<TreeItem>();
  item->text = text;
  item->image = image;
  return m_model.Insert(p, row, std::move(item));
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
  // The hidden root has no parent and cannot be deleted; top-level items have the root as their
  // parent, so they pass.
  if (!item || !item->parent) return FALSE;
  m_model.Remove(item);
  return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
  // Everything under the hidden root is cleared with a single signal.
  m_model.RemoveChildren(&m_model.Root());
  return TRUE;
}

UINT CTreeCtrl::GetCount() const {
  UINT n = 0;
  // Items at every depth are counted with an explicit stack, and the root itself is not counted. A
  // root with 2 children, one of which has 3, gives 5.
  std::vector<const TreeItem*> stack{&const_cast<CTreeModel&>(m_model).Root()};
  while (!stack.empty()) {
    const TreeItem* t = stack.back();
    stack.pop_back();
    n += UINT(t->children.size());
    for (const auto& c : t->children) stack.push_back(c.get());
  }
  return n;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
  const TreeItem& root = const_cast<CTreeModel&>(m_model).Root();
  return root.children.empty() ? nullptr : root.children.front().get();
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
  if (!item || item->children.empty()) return nullptr;
  return item->children.front().get();
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
  if (!item || !item->parent) return nullptr;
  // The stored row finds the sibling without a search.
  const size_t next = size_t(item->row) + 1;
  return next < item->parent->children.size() ? item->parent->children[next].get() : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
  // Top-level items report no parent, just as the model does.
  if (!item || !item->parent || item->parent == &const_cast<CTreeModel&>(m_model).Root()) return nullptr;
  return item->parent;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const { return item && !item->children.empty(); }

CString CTreeCtrl::GetItemText(HTREEITEM item) const { return item ? item->text : CString(); }

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const CString& text) {
  if (!item) return FALSE;
  item->text = text;
  m_model.Changed(item);
  return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const { return item ? item->data : 0; }

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data) {
  if (!item) return FALSE;
  item->data = data;
  return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int) {
  if (!item) return FALSE;
  item->image = image;
  m_model.Changed(item);
  return TRUE;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  if (!item) return FALSE;
  if (mask & TVIS_STATEIMAGEMASK) {
    // The state image index is taken from bits 12 and up; state 0x2000 gives index 2.
    const UINT s = (state & TVIS_STATEIMAGEMASK) >> 12;
    // The row is repainted only on a real change.
    if (s != item->stateImage) {
      item->stateImage = s;
      m_model.Changed(item);
    }
  }
  return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  if (!item) return 0;
  // This is the inverse of the shift in SetItemState.
  return INDEXTOSTATEIMAGEMASK(item->stateImage) & mask;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
  if (!item) return FALSE;
  const QModelIndex index = m_model.IndexOf(item);
  if (code == TVE_COLLAPSE) {
    collapse(index);
    return TRUE;
  }
  // Every code other than TVE_COLLAPSE expands. The item is filled before expand(), and the flag
  // stops the expanded signal from filling it again.
  OnItemExpanding(item);
  m_bExpanding = true;
  expand(index);
  m_bExpanding = false;
  return TRUE;
}

BOOL CTreeCtrl::IsExpanded(HTREEITEM item) const { return item && isExpanded(m_model.IndexOf(item)); }

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
  if (!item) {
    selectionModel()->clearSelection();
    // Clearing the current index emits currentChanged, so OnSelChanged receives null.
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    return TRUE;
  }
  const QModelIndex index = m_model.IndexOf(item);
  // ClearAndSelect makes the item both current and the only selected one, and currentChanged then
  // reaches OnSelChanged.
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
  return TRUE;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const { return CTreeModel::ItemOf(selectionModel()->currentIndex()); }

HTREEITEM CTreeCtrl::HitTest(POINT pt, UINT* flags) const {
  UINT f = TVHT_NOWHERE;
  const QModelIndex index = indexAt(QPoint(pt.x, pt.y));
  TreeItem* item = CTreeModel::ItemOf(index);
  if (item) {
    const QRect r = visualRect(index);
    const int x = pt.x - r.left();
    // This mirrors the width of the text box in paint, but uses the full caption rather than the
    // shortened one.
    const int textEnd = kTextX + fontMetrics().horizontalAdvance(ToQString(item->text)) + 6;
    // x is negative left of the row's rectangle, in the indentation. Order matters: the state zone
    // is tested first, and only when the item has a state picture.
    if (x < 0)
      f = TVHT_ONITEMINDENT;
    else if (x < kStateX + kPicture && item->stateImage)
      f = TVHT_ONITEMSTATEICON;
    else if (x >= kImageX && x < kImageX + kPicture)
      f = TVHT_ONITEMICON;
    else if (x >= kTextX && x < textEnd)
      f = TVHT_ONITEMLABEL;
    else
      f = TVHT_ONITEMRIGHT;
  }
  if (flags) *flags = f;
  return item;
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const {
  if (!item || !rect) return FALSE;
  const QRect r = visualRect(m_model.IndexOf(item));
  // The rectangle is invalid when the item is not laid out, for example under a collapsed parent.
  if (!r.isValid()) return FALSE;
  *rect = FromQRect(r);
  // textOnly only moves the left edge to where the text starts; the right edge stays.
  if (textOnly) rect->left += kTextX;
  return TRUE;
}

void CTreeCtrl::SetRedraw(BOOL redraw) {
  setUpdatesEnabled(redraw);
  // Turning redraw back on repaints the viewport once.
  if (redraw) viewport()->update();
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int which) {
  // TVSIL_STATE picks the state list, and any other value picks the normal list. The viewport is
  // repainted so that rows use the new list at once.
  CImageList*& slot = which == TVSIL_STATE ? m_pState : m_pNormal;
  CImageList* old = slot;
  slot = list;
  viewport()->update();
  return old;
}

void CTreeCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint();
  POINT pt;
  pt.x = p.x();
  pt.y = p.y();
  // When OnLButtonDown returns true, the press is consumed and the view does not select or expand.
  if (e->button() == Qt::LeftButton && OnLButtonDown(pt)) return;
  QTreeView::mousePressEvent(e);
}

void CTreeCtrl::keyPressEvent(QKeyEvent* e) {
  // Only Space without modifiers is offered to OnSpaceKey, and only with a selected item; a true
  // result consumes the key.
  if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier)
    if (HTREEITEM item = GetSelectedItem(); item && OnSpaceKey(item)) return;
  QTreeView::keyPressEvent(e);
}

void CTreeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  // The view handles the release first. OnRClick then runs on every right-button release, whether
  // or not it lands on an item.
  QTreeView::mouseReleaseEvent(e);
  if (e->button() == Qt::RightButton) {
    const QPoint p = e->position().toPoint();
    POINT pt;
    pt.x = p.x();
    pt.y = p.y();
    OnRClick(pt);
  }
}
