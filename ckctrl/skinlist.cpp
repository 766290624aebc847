/*
 * Paints a skinned header and report list straight onto their viewports. CSkinHeaderCtrl stretches
 * its background picture to the viewport once per size, keeps it in m_background until a resize or
 * new skin, and then draws each column's title, sort icon and divider. CSkinListCtrlBase fills the
 * viewport and calls the virtual DrawItem for each visible row; CSkinListCtrl implements DrawItem
 * with RowColors, the cell texts, the check picture and the small image. Per-row SkinListItemInfo
 * records live in m_itemInfos and are reached through each row's item data. Both controls show a
 * whole text as a tool tip only where it is drawn cut short.
 */
#include "ckctrl/skinlist.h"

#include <QFontMetrics>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

#include "ckctrl/skinsettings.h"
#include "ui/cfont.h"
#include "ui/respictures.h"

namespace {
constexpr int kSortIconSize = 16;
// A column narrower than this gets no sort icon, even when it is the sort column.
constexpr int kSortIconMinColumn = 24;
constexpr int kDividerW = 12, kDividerH = 16;
// The small image's size, which also shifts the first column's label and check picture.
constexpr int kSmallImage = 20;
constexpr int kCheckRoom = 20;        // the check picture's room before the first column's label
constexpr int kMinSharedColumn = 40;  // a column that gives way to FitColumns' whole ones keeps this

// The font a control's back buffer draws with (see CDC::CurrentQFont).
const QFont& DrawnFont(const CFont* font) { return font && !font->IsNull() ? font->Font() : DefaultUiFont(); }

// The text is measured in the same font the painter draws with, so a tool tip appears exactly
// where the drawn text gets an ellipsis.
bool IsCut(const CString& text, const CFont* font, int room) {
  return QFontMetrics(DrawnFont(font)).horizontalAdvance(ToQString(text)) > room;
}
}  // namespace

void ShowCutTextTip(QEvent* helpEvent, QWidget* widget, const CString& text) {
  auto* help = static_cast<QHelpEvent*>(helpEvent);
  // The cast expects a QEvent::ToolTip; both callers check for that first. An empty text hides the
  // tip, so the tip of a previous cell does not linger.
  if (text.IsEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), ToQString(text).toHtmlEscaped(), widget);
}

// ---- CSkinHeaderCtrl ----

CSkinHeaderCtrl::CSkinHeaderCtrl(QWidget* parent) : CHeaderCtrl(parent) {}

CSkinHeaderCtrl::~CSkinHeaderCtrl() = default;

void CSkinHeaderCtrl::ApplySkin(COLORREF textColor) {
  m_hSortAsc = QImage();
  m_hSortDesc = QImage();
  // If the ascending icon fails to load, both icons stay null and ShowsSortIcon then hides the
  // icon in either direction.
  if (LoadResIcon(IDI_SORT_ASC, m_hSortAsc)) LoadResIcon(IDI_SORT_DESC, m_hSortDesc);
  m_background.LoadBitmap(IDB_HEADER_BG);
  // This forces the new picture to be stretched again at the next paint.
  m_bBackgroundReady = false;
  m_crText = textColor;
  viewport()->update();
}

QSize CSkinHeaderCtrl::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  // m_nHeight only grows, and it is mutable because sizeHint is const, so the header never returns
  // to a smaller hint once a larger one has been given.
  m_nHeight = std::max(m_nHeight, s.height());
  s.setHeight(m_nHeight);
  return s;
}

RECT CSkinHeaderCtrl::ColumnTextRect(const RECT& item, int textHeight) const {
  RECT r = item;
  // Offsets of 0, 0 mean automatic: a 4-pixel indent and vertical centring, e.g. a 30-pixel item
  // with 14-pixel text puts the text at 8 to 22. Other offsets shift the whole item rectangle and
  // keep its size.
  if (m_nTextOffsetX == 0 && m_nTextOffsetY == 0) {
    r.left += 4;
    r.top = item.top + (RectHeight(item) - textHeight) / 2;
    r.bottom = r.top + textHeight;
  } else {
    r.left += m_nTextOffsetX;
    r.right += m_nTextOffsetX;
    r.top += m_nTextOffsetY;
    r.bottom += m_nTextOffsetY;
  }
  return r;
}

bool CSkinHeaderCtrl::ShowsSortIcon(int col, const RECT& item) const {
  const QImage& icon = m_bSortAscending ? m_hSortAsc : m_hSortDesc;
  return col == m_nSortColumn && RectWidth(item) >= kSortIconMinColumn && !icon.isNull();
}

CString CSkinHeaderCtrl::CutTextAt(QPoint pos) const {
  const int col = logicalIndexAt(pos);
  RECT item;
  if (col < 0 || !GetItemRect(col, &item)) return CString();
  // The title is cut to 255 characters exactly as DrawColumn draws it, so the measurement matches
  // what is on screen.
  const CString text = GetItemText(col).Left(255);
  const RECT r = ColumnTextRect(item, QFontMetrics(DrawnFont(m_pWndFont)).height());
  return IsCut(text, m_pWndFont, RectWidth(r)) ? text : CString();
}

bool CSkinHeaderCtrl::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return CHeaderCtrl::viewportEvent(e);
  ShowCutTextTip(e, viewport(), CutTextAt(static_cast<QHelpEvent*>(e)->pos()));
  // Returning true uses up the tool tip event, so the base never shows its own tip.
  return true;
}

void CSkinHeaderCtrl::DrawColumn(CDC* dc, int col) {
  RECT item;
  if (!GetItemRect(col, &item)) return;
  RECT text = ColumnTextRect(item, dc->GetTextHeight());
  dc->DrawText(GetItemText(col).Left(255), &text, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  const int y = (RectHeight(item) - kSortIconSize) / 2;
  if (ShowsSortIcon(col, item))
    dc->DrawImage(item.right - 24, y, kSortIconSize, kSortIconSize,
                  m_bSortAscending ? m_hSortAsc : m_hSortDesc);
  if (!m_hDivider.isNull()) dc->DrawImage(item.right - 6, y, kDividerW, kDividerH, m_hDivider);
}

void CSkinHeaderCtrl::paintEvent(QPaintEvent*) {
  QWidget* vp = viewport();
  const int w = vp->width(), h = vp->height();
  if (w <= 0 || h <= 0) return;
  // The stretch result is cached. A failure leaves the flag false, so each later paint tries again
  // and fills white meanwhile.
  if (!m_bBackgroundReady) m_bBackgroundReady = m_background.Stretch(w, h);
  // Straight onto the window, so the titles are laid out at the screen's own pixels at any scale.
  QPainter p(vp);
  CDC dc(&p);
  dc.SelectObject(m_pWndFont);
  dc.SetTextColor(m_crText);
  dc.SetBkMode(TRANSPARENT);
  if (m_bBackgroundReady)
    dc.BitBlt(0, 0, w, h, &m_background, 0, 0);
  else
    dc.FillSolidRect(0, 0, w, h, 0xFFFFFF);
  // logicalIndex maps each visual position to its column, so moved columns are still all drawn.
  for (int i = 0; i < count(); ++i) DrawColumn(&dc, logicalIndex(i));
}

void CSkinHeaderCtrl::resizeEvent(QResizeEvent* e) {
  CHeaderCtrl::resizeEvent(e);
  // The cached stretch fits the old size only.
  m_bBackgroundReady = false;
}

// ---- CSkinListCtrlBase ----

CSkinListCtrlBase::CSkinListCtrlBase(QWidget* parent)
    : CListCtrl(parent), m_pHeader(new CSkinHeaderCtrl(this)) {
  InstallHeader(m_pHeader);
  // The whole list repaints when a column divider has been dragged.
  QObject::connect(m_pHeader, &QHeaderView::sectionResized, this, [this] { viewport()->update(); });
  setFrameShape(QFrame::Box);
  setFrameShadow(QFrame::Plain);
  setLineWidth(1);
  // Tracking sends moves without a pressed button to mouseMoveEvent, which the hover highlight
  // needs.
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport, so Qt does not need to erase it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  ApplyBorderColor();
}

CSkinListCtrlBase::~CSkinListCtrlBase() {
  m_ToolTip.DestroyWindow();
  // The rows' item data is cleared before the records it points at are freed.
  FreeAllItemInfo();
}

void CSkinListCtrlBase::ApplyBorderColor() {
  QPalette pal = palette();
  // With a plain Box frame, Qt draws the border in the WindowText colour, so setting that colour
  // switches the border with the focus.
  pal.setColor(QPalette::WindowText, ToQColor(hasFocus() ? kFocusBorderColor : m_crBorder));
  setPalette(pal);
}

void CSkinListCtrlBase::PreSubclassWindow() {
  ModifyStyle(0, LVS_OWNERDRAWFIXED | WS_CLIPSIBLINGS);
  SetExtendedStyle(GetExtendedStyle() | LVS_EX_FULLROWSELECT);
  m_pHeader->setHidden(GetStyle() & LVS_NOCOLUMNHEADER);
  m_pHeader->ApplySkin(SkinSettings.headerText);
  m_crOddRow = SkinSettings.listOddRow;
  m_crEvenRow = SkinSettings.listEvenRow;
  m_crSelected = SkinSettings.listSelected;
  m_crSelectedNoFocus = SkinSettings.listSelectedNoFocus;
  m_crHover = SkinSettings.listHover;
  m_crText = SkinSettings.listText;
  m_crSelectedText = SkinSettings.listSelectedText;
  m_crBorder = SkinSettings.listBorder;
  ApplyBorderColor();
  SetRowHeight(SkinSettings.listRowHeight);
}

BOOL CSkinListCtrlBase::InitControl(BOOL withImageLists) {
  // Runs only once; later calls return TRUE without creating anything, while the first call
  // returns whether the tool tip was created.
  if (m_bInitialised) return TRUE;
  m_bInitialised = true;
  const BOOL tip = m_ToolTip.Create(this);
  if (tip) {
    m_ToolTip.SetDelayTime(1);
    m_ToolTip.SetMaxTipWidth(400);
  }
  if (withImageLists) {
    m_ImageListSmall.Create(kSmallImage, kSmallImage, ILC_COLOR32, 100, 10);
    m_ImageListLarge.Create(32, 32, ILC_COLOR24 | ILC_MASK, 0, 10);
    SetImageList(&m_ImageListLarge, LVSIL_NORMAL);
    SetImageList(&m_ImageListSmall, LVSIL_SMALL);
    m_bImageLists = true;
  }
  return tip;
}

void CSkinListCtrlBase::SetRowHeight(int height) {
  m_nRowHeight = std::max(height, 1);
  verticalHeader()->setDefaultSectionSize(m_nRowHeight);
  viewport()->update();
}

SkinListItemInfo* CSkinListCtrlBase::GetItemInfo(int row) {
  if (row < 0 || row >= GetItemCount()) return nullptr;
  // Any nonzero item data is taken to be a record of this list, so these lists cannot keep other
  // values in item data.
  if (DWORD_PTR data = GetItemData(row)) return reinterpret_cast<SkinListItemInfo*>(data);
  // A std::list keeps earlier records at fixed addresses as more are added, which the pointers
  // stored in the rows depend on.
  m_itemInfos.emplace_back();
  SkinListItemInfo* info = &m_itemInfos.back();
  if (!SetItemData(row, reinterpret_cast<DWORD_PTR>(info))) {
    // Without this, a record no row points at would stay in the list.
    m_itemInfos.pop_back();
    return nullptr;
  }
  return info;
}

void CSkinListCtrlBase::FreeAllItemInfo() {
  // Rows still pointing at a record forget it first.
  for (int row = 0; row < GetItemCount(); ++row)
    for (const SkinListItemInfo& info : m_itemInfos)
      if (GetItemData(row) == reinterpret_cast<DWORD_PTR>(&info)) SetItemData(row, 0);
  m_itemInfos.clear();
}

int CSkinListCtrlBase::LabelIndent() const {
  // Example: with a check column and image lists, the label starts 20 + 20 = 40 pixels in.
  return (m_bCheckColumn ? kCheckRoom : 0) + (m_bImageLists ? kSmallImage : 0);
}

ListRowColors CSkinListCtrlBase::RowColors(const ListRowState& s) const {
  ListRowColors c;
  // Disabled replaces the odd/even shade, but selection and hover still override it. For example,
  // row 3 that is neither selected nor hot gets m_crOddRow.
  c.back = s.disabled ? kListDisabledBack : (s.row % 2 ? m_crOddRow : m_crEvenRow);
  c.text = m_crText;
  if (s.selected) {
    c.back = s.focusOrShowAlways ? m_crSelected : m_crSelectedNoFocus;
    c.text = m_crSelectedText;
  } else if (s.hot) {
    c.back = m_crHover;
  }
  return c;
}

BOOL CSkinListCtrlBase::GetCheckBoxRect(int row, RECT* rect) {
  RECT label;
  if (!rect || !m_bCheckColumn || !GetSubItemRect(row, 0, LVIR_LABEL, &label)) return FALSE;
  // Calling this for a row creates its record if it has none, so drawing any row gives it one.
  SkinListItemInfo* info = GetItemInfo(row);
  // With no record, or a greyed one, the greyed pair at indexes 3 and 4 is used; otherwise 0 and
  // 1.
  const int pair = (!info || info->greyed) ? 3 : 0;
  const CBitmapDC& pic = m_bmpCheck[pair + (GetCheck(row) ? 1 : 0)];
  // A check picture that is not loaded gives no rectangle, so nothing is drawn and a click cannot
  // toggle.
  if (pic.IsEmpty()) return FALSE;
  // Example: label.left 40 with image lists and the default m_nCheckX of -14 gives x = 40 - 14 -
  // 20 = 6.
  const int x = label.left + m_nCheckX - (m_bImageLists ? kSmallImage : 0);
  const int y = label.top + (RectHeight(label) - pic.GetHeight()) / 2;
  *rect = MakeRect(x, y, x + pic.GetWidth(), y + pic.GetHeight());
  return TRUE;
}

void CSkinListCtrlBase::DrawCheckBox(CDC* dc, int row) {
  RECT r;
  if (!GetCheckBoxRect(row, &r)) return;
  SkinListItemInfo* info = GetItemInfo(row);
  const int pair = (!info || info->greyed) ? 3 : 0;
  dc->BitBlt(r.left, r.top, RectWidth(r), RectHeight(r), &m_bmpCheck[pair + (GetCheck(row) ? 1 : 0)], 0, 0);
}

void CSkinListCtrlBase::paintEvent(QPaintEvent*) {
  QWidget* vp = viewport();
  const int w = vp->width(), h = vp->height();
  if (w <= 0 || h <= 0) return;
  // Straight onto the window, so the rows' texts are laid out at the screen's own pixels at any
  // scale.
  QPainter p(vp);
  CDC dc(&p);
  dc.SetBkMode(TRANSPARENT);
  dc.SelectObject(m_pWndFont);
  dc.SetTextColor(m_crText);
  dc.FillSolidRect(0, 0, w, h, isEnabled() ? 0xFFFFFF : kListDisabledBack);
  // rowAt gives -1 off the rows: at the top that becomes row 0, and below the last row it becomes
  // the last item.
  const int first = std::max(rowAt(0), 0);
  const int last = rowAt(h - 1) < 0 ? GetItemCount() - 1 : rowAt(h - 1);
  for (int row = first; row <= last && row < GetItemCount(); ++row) {
    RECT bounds;
    if (!GetItemRect(row, &bounds, LVIR_BOUNDS)) continue;
    // Widening the row to the viewport's edge makes its colour reach past the last column.
    bounds.right = w;
    // A drop-highlighted row is drawn as selected.
    DrawItem(&dc, {row, bounds, (GetItemState(row, LVIS_SELECTED | LVIS_DROPHILITED) != 0)});
    if (hasFocus() && GetItemState(row, LVIS_FOCUSED)) dc.DrawFocusRect(bounds);
  }
}

void CSkinListCtrlBase::InvalidateRow(int row) {
  RECT r;
  if (!GetItemRect(row, &r, LVIR_BOUNDS)) return;
  // The whole viewport width is repainted, matching the widened rows that paintEvent draws.
  viewport()->update(QRect(0, r.top, viewport()->width(), RectHeight(r)));
}

void CSkinListCtrlBase::mouseMoveEvent(QMouseEvent* e) {
  POINT pt;
  pt.x = e->position().toPoint().x();
  pt.y = e->position().toPoint().y();
  const int row = HitTest(pt);
  if (row != m_nHotRow) {
    // Selected rows look the same hovered or not, so they are left alone.
    if (row >= 0 && !GetItemState(row, LVIS_SELECTED)) InvalidateRow(row);
    if (m_nHotRow >= 0 && !GetItemState(m_nHotRow, LVIS_SELECTED)) InvalidateRow(m_nHotRow);
    m_nHotRow = row;
  }
  CListCtrl::mouseMoveEvent(e);
}

void CSkinListCtrlBase::leaveEvent(QEvent* e) {
  if (m_nHotRow >= 0) InvalidateRow(m_nHotRow);
  m_nHotRow = -1;
  CListCtrl::leaveEvent(e);
}

bool CSkinListCtrlBase::ToggleCheckAt(QPoint pos) {
  if (!m_bCheckColumn) return false;
  POINT pt;
  pt.x = pos.x();
  pt.y = pos.y();
  const int row = HitTest(pt);
  RECT box, label;
  if (row < 0 || !GetCheckBoxRect(row, &box) || !GetSubItemRect(row, 0, LVIR_LABEL, &label)) return false;
  // The whole row height counts, across the drawn picture.
  if (pt.x < box.left || pt.x >= box.right || pt.y < label.top || pt.y >= label.bottom) return false;
  // A picture reaching or passing the label's right edge, because the column is too narrow for it,
  // cannot be clicked.
  if (box.right >= label.right) return false;
  SetCheck(row, !GetCheck(row));
  InvalidateRow(row);
  return true;
}

void CSkinListCtrlBase::mousePressEvent(QMouseEvent* e) {
  // Both buttons toggle the check before the base handles the selection.
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) ToggleCheckAt(e->position().toPoint());
  CListCtrl::mousePressEvent(e);
}

void CSkinListCtrlBase::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt delivers the second press of a double click here and not to mousePressEvent, so each click
  // of a double click toggles once.
  if (e->button() == Qt::LeftButton || e->button() == Qt::RightButton) ToggleCheckAt(e->position().toPoint());
  CListCtrl::mouseDoubleClickEvent(e);
}

void CSkinListCtrlBase::changeEvent(QEvent* e) {
  CListCtrl::changeEvent(e);
  // The background and row colours depend on the enabled state.
  if (e->type() == QEvent::EnabledChange) viewport()->update();
}

void CSkinListCtrlBase::focusInEvent(QFocusEvent* e) {
  CListCtrl::focusInEvent(e);
  // Both the border colour and the selected-row colour depend on the focus.
  ApplyBorderColor();
  viewport()->update();
}

void CSkinListCtrlBase::focusOutEvent(QFocusEvent* e) {
  CListCtrl::focusOutEvent(e);
  ApplyBorderColor();
  viewport()->update();
}

void CSkinListCtrlBase::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  CListCtrl::currentChanged(current, previous);
  for (const QModelIndex& index : {previous, current})
    if (index.isValid()) InvalidateRow(index.row());
}

// ---- CSkinListCtrl ----

void CSkinListCtrl::DrawItem(CDC* dc, const DrawItemInfo& item) {
  // With LVS_SHOWSELALWAYS, selected rows keep the focused colour when the list has lost the
  // focus.
  const bool focus = hasFocus() || (GetStyle() & LVS_SHOWSELALWAYS);
  const ListRowColors colors =
      RowColors({item.row, item.selected, focus, item.row == m_nHotRow, !isEnabled()});
  dc->FillSolidRect(item.rect, colors.back);
  dc->SetTextColor(colors.text);
  const int textHeight = dc->GetTextHeight();
  for (int col = 0; col < GetColumnCount(); ++col) {
    RECT r;
    // Drawing stops at the first column that has no rectangle.
    if (!GetSubItemRect(item.row, col, LVIR_LABEL, &r)) break;
    r.top += (RectHeight(r) - textHeight) / 2;
    r.bottom = r.top + textHeight;
    dc->DrawText(DrawnText(item.row, col), &r, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  }
  DrawCheckBox(dc, item.row);
  if (m_bImageLists) {
    RECT label;
    if (GetSubItemRect(item.row, 0, LVIR_LABEL, &label)) {
      POINT pt;
      // The image sits in the indent that LabelIndent leaves before the first column's label,
      // centred in the row.
      pt.x = label.left - 16;
      pt.y = label.top + (RectHeight(label) - kSmallImage) / 2;
      m_ImageListSmall.Draw(dc, GetItemImage(item.row), pt, ILD_TRANSPARENT);
    }
  }
}

CString CSkinListCtrl::DrawnText(int row, int col) const {
  return CString(col == 0 ? u"  " : u" ") + GetItemText(row, col);
}

CString CSkinListCtrl::CutTextAt(QPoint pos) const {
  const QModelIndex index = indexAt(pos);
  RECT r;
  if (!index.isValid() || !GetSubItemRect(index.row(), index.column(), LVIR_LABEL, &r)) return CString();
  const CString text = DrawnText(index.row(), index.column());
  // The text is measured with its blanks, as drawn, but the tip shows the plain cell text.
  return IsCut(text, m_pWndFont, RectWidth(r)) ? GetItemText(index.row(), index.column()) : CString();
}

void CSkinListCtrl::FitColumns(std::initializer_list<int> whole) {
  const QFontMetrics rows(DrawnFont(m_pWndFont));
  const QFontMetrics heads(DrawnFont(GetSkinHeader().GetFont()));
  // The heading's text starts 4 pixels in, and its divider takes the last 6.
  constexpr int kHeadingRoom = 4 + 6, kSlack = 2;
  // The scroll bar's width is always held back, so the columns fit whether or not a bar appears.
  int left = width() - 2 * frameWidth() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  for (int col : whole) {
    int need = heads.horizontalAdvance(ToQString(GetColumnText(col))) + kHeadingRoom;
    for (int row = 0; row < GetItemCount(); ++row)
      need = std::max(need, rows.horizontalAdvance(ToQString(DrawnText(row, col))) + kSlack);
    SetColumnWidth(col, need);
    left -= need;
  }
  int shared = 0;
  for (int col = 0; col < GetColumnCount(); ++col)
    if (std::find(whole.begin(), whole.end(), col) == whole.end()) shared += GetColumnWidth(col);
  // This stops when there are no shared columns, or they have no width, since the proportional
  // share below divides by shared.
  if (shared <= 0) return;
  for (int col = 0; col < GetColumnCount(); ++col)
    if (std::find(whole.begin(), whole.end(), col) == whole.end())
      SetColumnWidth(col, std::max(kMinSharedColumn, GetColumnWidth(col) * left / shared));
}

bool CSkinListCtrl::viewportEvent(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return CSkinListCtrlBase::viewportEvent(e);
  ShowCutTextTip(e, viewport(), CutTextAt(static_cast<QHelpEvent*>(e)->pos()));
  return true;
}
