/*
 * Draws a result pane's rows as a scrolling grid of fixed 126 x 150 cells, reading every row,
 * caption, check state and thumbnail from the detail list and its store rather than keeping any of
 * its own. The free Pic* functions hold the grid arithmetic, and the control's painting, hit
 * testing, scrolling and keyboard moves all go through them with the current viewport width and
 * scroll value. The detail list's row-change callback keeps the current item and scroll range in
 * step. Store messages arriving through WindowProc repaint one cell for a ready preview or the
 * whole viewport otherwise.
 */
#include "ckctrl/piclist.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include "ckctrl/previewworker.h"
#include "ckctrl/sysicon.h"
#include "core/config.h"
#include "sources/typecatalogue.h"
#include "ui/cmenu.h"
#include "ui/picture.h"
#include "ui/respictures.h"
#include "ui/textelide.h"

namespace {
constexpr QColor kCellFrame(192, 192, 192);
constexpr int kCheckSize = 16;
}  // namespace

// At least one column even when the viewport is narrower than a cell; width 400 gives 400 / 126 =
// 3 columns, width 100 gives 1.
int PicGridColumns(int viewportWidth) { return std::max(1, viewportWidth / PIC_CELL_W); }

// Cells fill row by row; item 7 with 3 columns is column 1, row 2, so x = 126 and y = 300 -
// scrollY.
QRect PicCellRect(int item, int columns, int scrollY) {
  return QRect((item % columns) * PIC_CELL_W, (item / columns) * PIC_CELL_H - scrollY, PIC_CELL_W,
               PIC_CELL_H);
}

std::pair<int, int> PicVisibleRange(int count, int columns, int scrollY, int height) {
  // A negative scroll or height counts as zero, and endRow rounds up to include a partly shown
  // last row: scrollY 200 and height 400 give rows 1 to 4, so with 3 columns items [3, 12), both
  // capped at count.
  const int firstRow = std::max(0, scrollY) / PIC_CELL_H;
  const int endRow = (std::max(0, scrollY) + std::max(0, height) + PIC_CELL_H - 1) / PIC_CELL_H;
  return {std::min(count, firstRow * columns), std::min(count, endRow * columns)};
}

QPoint PicThumbOrigin(int x, int y, int w, int h) {
  // The box starts 3 pixels into the cell; a 32 x 32 icon in the cell at (0, 0) goes to (47, 44),
  // and a picture wider than the box gets a negative offset, which DrawBlob clips.
  return QPoint(x + 3 + (PIC_BOX - w) / 2, y + (PIC_BOX - h) / 2);
}

QRect PicCheckRect(int x, int y) { return QRect(x + 7, y + 124, kCheckSize, kCheckSize); }

CPicListCtrl::CPicListCtrl(QWidget* parent) : QAbstractScrollArea(parent), CWnd(this) {
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::Box);
  viewport()->setAutoFillBackground(false);
  // The order sets the index DrawIconItem picks by the store's check state: 1 checked, 2 partly
  // checked, anything else unchecked.
  const UINT pictures[3] = {IDB_CHECK_OFF, IDB_CHECK_ON, IDB_CHECK_PART};
  for (int i = 0; i < 3; ++i) m_bmpState[i].LoadBitmap(pictures[i]);
  // Scrolling only changes the offset passed to PicCellRect, so a repaint is all it needs.
  QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
                   [this] { viewport()->update(); });
}

void CPicListCtrl::SetRowSource(CExplorerListCtrl* list) {
  m_pList = list;
  // The detail list calls back whenever its rows change; a null source means zero items.
  if (m_pList) m_pList->m_onRowsChanged = [this] { OnRowsChanged(); };
  // Run at once so the current item and scroll range fit the new source's rows.
  OnRowsChanged();
}

int CPicListCtrl::GetItemCount() const { return m_pList ? int(m_pList->Rows().size()) : 0; }

std::pair<int, int> CPicListCtrl::VisibleRange() const {
  return PicVisibleRange(GetItemCount(), PicGridColumns(viewport()->width()), verticalScrollBar()->value(),
                         viewport()->height());
}

int CPicListCtrl::ItemAt(QPoint pos) const {
  const int columns = PicGridColumns(viewport()->width());
  // Points to the right of the last whole column, or above the viewport, hit no cell.
  if (pos.x() < 0 || pos.x() >= columns * PIC_CELL_W || pos.y() < 0) return -1;
  // The scroll offset maps the point into content space; y 40 at scroll 200 with 3 columns and x
  // 130 is row 1, column 1, item 4.
  const int item = ((pos.y() + verticalScrollBar()->value()) / PIC_CELL_H) * columns + pos.x() / PIC_CELL_W;
  return item < GetItemCount() ? item : -1;
}

CString CPicListCtrl::GetItemText(int item) const {
  return m_pList ? m_pList->GetItemText(item, 0) : CString();
}

CString CPicListCtrl::CutTextAt(QPoint pos) const {
  const int item = ItemAt(pos);
  if (item < 0) return CString();
  const CString caption = GetItemText(item);
  // Measured against the caption width the cell draws in; an empty result means the caption is
  // shown whole.
  return fontMetrics().horizontalAdvance(ToQString(caption)) > PIC_CAPTION_W ? caption : CString();
}

bool CPicListCtrl::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return QAbstractScrollArea::viewportEvent(e);
  // The tool-tip event is always consumed, so the default tip never shows; an empty text goes in
  // for a caption that fits.
  ShowCutTextTip(e, viewport(), CutTextAt(static_cast<QHelpEvent*>(e)->pos()));
  return true;
}

bool CPicListCtrl::GetCheck(int item) const { return m_pList && m_pList->GetCheck(item); }

int CPicListCtrl::TakeRepaintCount() {
  const int n = m_nRepaints;
  m_nRepaints = 0;
  return n;
}

void CPicListCtrl::SetCurrentItem(int item) {
  const int count = GetItemCount();
  // Moves past either end stop at the first or last item instead of wrapping; with no items there
  // is no current item.
  m_nCurrent = count == 0 ? -1 : std::clamp(item, 0, count - 1);
  if (m_nCurrent >= 0) {
    const int columns = PicGridColumns(viewport()->width());
    const int top = (m_nCurrent / columns) * PIC_CELL_H;
    QScrollBar* bar = verticalScrollBar();
    // Scrolls just enough to show the current row whole: up to its top, or down until its bottom
    // meets the viewport's bottom.
    if (top < bar->value())
      bar->setValue(top);
    else if (top + PIC_CELL_H > bar->value() + viewport()->height())
      bar->setValue(top + PIC_CELL_H - viewport()->height());
  }
  viewport()->update();
}

void CPicListCtrl::keyPressEvent(QKeyEvent* e) {
  const int columns = PicGridColumns(viewport()->width());
  // A page is the number of whole rows that fit, at least one, times the columns.
  const int page = std::max(1, viewport()->height() / PIC_CELL_H) * columns;
  // With no current item, Left, Right and Down go to item 0, Up and Page Up clamp to 0, and Page
  // Down moves a page on from 0.
  const int at = std::max(m_nCurrent, 0);
  switch (e->key()) {
    case Qt::Key_Left:
      SetCurrentItem(m_nCurrent < 0 ? 0 : at - 1);
      return;
    case Qt::Key_Right:
      SetCurrentItem(m_nCurrent < 0 ? 0 : at + 1);
      return;
    case Qt::Key_Up:
      SetCurrentItem(at - columns);
      return;
    case Qt::Key_Down:
      SetCurrentItem(m_nCurrent < 0 ? 0 : at + columns);
      return;
    case Qt::Key_PageUp:
      SetCurrentItem(at - page);
      return;
    case Qt::Key_PageDown:
      SetCurrentItem(at + page);
      return;
    case Qt::Key_Home:
      SetCurrentItem(0);
      return;
    case Qt::Key_End:
      SetCurrentItem(GetItemCount() - 1);
      return;
    case Qt::Key_Space:
      // The check is changed in the detail list; the grid only repaints.
      if (m_nCurrent >= 0 && m_pList) m_pList->SetCheck(m_nCurrent);
      viewport()->update();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The same call a mouse double-click makes, with a zero point.
      if (m_nCurrent >= 0 && m_pList) m_pList->OnDblClk(m_nCurrent, POINT{0, 0});
      return;
    default:
      QAbstractScrollArea::keyPressEvent(e);
  }
}

void CPicListCtrl::focusInEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusInEvent(e);
  // The keyboard arrives on the first picture when none is current, so the frame shows where.
  if (m_nCurrent < 0 && GetItemCount() > 0 && e->reason() != Qt::MouseFocusReason) m_nCurrent = 0;
  viewport()->update();
}

void CPicListCtrl::focusOutEvent(QFocusEvent* e) {
  QAbstractScrollArea::focusOutEvent(e);
  viewport()->update();
}

void CPicListCtrl::OnRowsChanged() {
  // An index past the new row count is dropped rather than clamped.
  if (m_nCurrent >= GetItemCount()) m_nCurrent = -1;
  UpdateScrollRange();
  viewport()->update();
}

void CPicListCtrl::UpdateScrollRange() {
  const int columns = PicGridColumns(viewport()->width());
  const int rows = (GetItemCount() + columns - 1) / columns;
  // The range is the content height minus the viewport; 10 items in 3 columns make 4 rows of 600
  // pixels, so a 400-pixel viewport scrolls from 0 to 200.
  verticalScrollBar()->setRange(0, std::max(0, rows * PIC_CELL_H - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  // One scroll step is a third of a row, 50 pixels.
  verticalScrollBar()->setSingleStep(PIC_CELL_H / 3);
}

void CPicListCtrl::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The column count follows the width, so the rows and the range are worked out again.
  UpdateScrollRange();
}

void CPicListCtrl::paintEvent(QPaintEvent* e) {
  QPainter p(viewport());
  p.fillRect(e->rect(), Qt::white);
  const int columns = PicGridColumns(viewport()->width());
  const auto [first, end] = VisibleRange();
  for (int i = first; i < end; ++i) {
    const QRect cell = PicCellRect(i, columns, verticalScrollBar()->value());
    // Cells outside the dirty rectangle are not drawn, so the single-cell update from RepaintIndex
    // draws only that cell.
    if (cell.intersects(e->rect())) DrawIconItem(p, i, cell);
    if (i == m_nCurrent && hasFocus()) {
      // Only where the keyboard is: the cells themselves show no selection.
      p.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      // The dotted frame sits inside the cell, clear of its grey border.
      p.drawRect(cell.adjusted(1, 1, -2, -4));
    }
  }
}

void CPicListCtrl::DrawIconItem(QPainter& p, int item, const QRect& cell) {
  const int x = cell.left(), y = cell.top();
  p.setPen(kCellFrame);
  p.setBrush(Qt::NoBrush);
  p.drawRect(x + 3, y, PIC_BOX - 1, PIC_BOX - 1);
  p.drawRect(x + 3, y + PIC_BOX - 1, PIC_BOX - 1, cell.height() - PIC_BOX - 5);
  FileStore* store = m_pList->GetStore();
  // The row entry is the store's index under the shown key; the item number is only a position in
  // Rows().
  const DWORD key = m_pList->GetShownKey(), index = m_pList->Rows()[size_t(item)];
  CString name, caption;
  WORD state = 0;
  bool folder = false, haveThumb = false;
  PreviewBlobRef blob;
  {
    // Everything needed is copied under the store lock, and the drawing below runs after the lock
    // is released.
    auto guard = store->Lock();
    const FileInfo* r = store->ResolveEntry(key, index);
    // An entry the store cannot resolve leaves the cell with only its frame.
    if (!r) return;
    folder = r->IsFolder();
    name = r->name;
    store->GetFileCaption(key, index, caption, &state);
    // The thumbnails are the program store's; a store of its own (tests) shows icons.
    if (!folder && store == &TheFileStore()) haveThumb = GetThumbBlob(key, index, r, blob);
  }
  // With no thumbnail, or an empty one, the type icon is centred in the box instead.
  if (haveThumb && blob) {
    DrawBlob(p, *blob, cell);
  } else {
    const QImage& icon = folder ? TheSysIcon().FolderIcon() : TheSysIcon().FileIcon(name.GetString());
    p.drawImage(PicThumbOrigin(x, y, icon.width(), icon.height()), icon);
  }
  // State 1 picks the checked picture and 2 the partly checked one; any other value draws
  // unchecked.
  const CBitmapDC& check = m_bmpState[state == 1 ? 1 : state == 2 ? 2 : 0];
  if (!check.IsEmpty()) {
    const QRect c = PicCheckRect(x, y);
    CDC dc(&p);
    dc.BitBlt(c.left(), c.top(), kCheckSize, kCheckSize, &check, 0, 0);
  }
  // The caption row starts on the box's bottom line and is 25 pixels high; ElideKeepingCount
  // shortens the text to fit its 98 pixels.
  const QRect text(x + PIC_CAPTION_X, y + PIC_BOX - 1, PIC_CAPTION_W, 25);
  p.setPen(palette().color(QPalette::Text));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             ElideKeepingCount(p.fontMetrics(), ToQString(caption), text.width()));
}

void CPicListCtrl::DrawBlob(QPainter& p, const PreviewBlob& blob, const QRect& cell) {
  const QRect box(cell.left() + 3, cell.top(), PIC_BOX, PIC_BOX);
  if (blob.kind == FT_JPG) {
    CPicture picture;
    // A thumbnail that does not decode, or has no size, leaves the box empty.
    if (!picture.Decode(blob.Picture(), blob.pictureLength, PICTURE_JPEG) || picture.Width() <= 0 ||
        picture.Height() <= 0)
      return;
    // A picture larger than the box never spills over the neighbouring cells.
    p.save();
    p.setClipRect(box.adjusted(1, 1, -1, -1));
    p.drawImage(PicThumbOrigin(cell.left(), cell.top(), picture.Width(), picture.Height()), picture.Image());
    p.restore();
  } else if (blob.kind == FT_TXT) {
    p.setPen(palette().color(QPalette::Text));
    p.drawText(box.adjusted(2, 2, -2, -2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               ToQString(blob.Text()));
  }
}

// Only visible cells are searched, since an off-screen cell needs no repaint; each visible cell
// showing that store index is invalidated and counted for TakeRepaintCount.
void CPicListCtrl::RepaintIndex(DWORD index) {
  const int columns = PicGridColumns(viewport()->width());
  const auto [first, end] = VisibleRange();
  for (int i = first; i < end; ++i) {
    if (m_pList->Rows()[size_t(i)] != index) continue;
    ++m_nRepaints;
    viewport()->update(PicCellRect(i, columns, verticalScrollBar()->value()));
  }
}

void CPicListCtrl::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int item = ItemAt(pos);
  // Any button makes the item current, so a right-click selects the item before the context menu
  // opens.
  if (item >= 0) SetCurrentItem(item);
  if (item >= 0 && e->button() == Qt::LeftButton) {
    const QRect cell = PicCellRect(item, PicGridColumns(viewport()->width()), verticalScrollBar()->value());
    // Only the check picture toggles the check; a click elsewhere in the cell just moves the
    // current item.
    if (PicCheckRect(cell.left(), cell.top()).contains(pos)) {
      m_pList->SetCheck(item);
      viewport()->update(cell);
    }
  }
  QAbstractScrollArea::mousePressEvent(e);
}

void CPicListCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  const int item = ItemAt(e->position().toPoint());
  // A double-click outside every cell does nothing.
  if (item >= 0) m_pList->OnDblClk(item, POINT{0, 0});
}

void CPicListCtrl::contextMenuEvent(QContextMenuEvent* e) {
  const int item = ItemAt(e->pos());
  CMenu menu;
  menu.CreatePopupMenu();
  menu.AppendMenu(MF_STRING, 1235, GetLangText(u"ShowDetail"));
  menu.AppendMenu(MF_STRING, 1237, GetLangText(u"Recover"));
  menu.AppendMenu(MF_STRING, 1236, GetLangText(u"Open"));
  // Preview is offered only when the detail list has a preview handler.
  if (m_pList && m_pList->m_onPreview) menu.AppendMenu(MF_STRING, 1238, GetLangText(u"Preview"));
  menu.AppendMenu(MF_STRING, 1232, GetLangText(u"Rename"));
  const QPoint at = e->globalPos();
  // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed.
  OnContextCommand(item, menu.TrackPopupMenu(TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x(), at.y(), this));
}

void CPicListCtrl::OnContextCommand(int item, UINT command) {
  // Show detail needs no item, so it runs before the row-source and dismissal checks.
  if (command == 1235) {
    if (m_onShowDetail) m_onShowDetail();
    return;
  }
  if (!m_pList || command == 0) return;
  // The grid's item, -1 for a click on no cell, is handed over as the context row before the
  // command runs.
  m_pList->SetContextRow(item);
  m_pList->OnContextCommand(command);
}

LRESULT CPicListCtrl::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Store messages carry the key of the view they concern in wParam: a ready preview or a check
  // change under another key is ignored, while renames and view changes always repaint.
  const bool shown = m_pList && DWORD(wParam) == m_pList->GetShownKey();
  switch (msg) {
    case WM_STORE_PREVIEWREADY:
      // lParam is the store index whose preview is ready.
      if (shown) RepaintIndex(DWORD(lParam));
      return 0;
    case WM_STORE_CHECKCHANGED:
      if (shown) viewport()->update();
      return 0;
    case WM_STORE_FILERENAMED:
    case WM_STORE_VIEWCHANGED:
      viewport()->update();
      return 0;
    default:
      return CWnd::WindowProc(msg, wParam, lParam);
  }
}
