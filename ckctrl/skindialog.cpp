/*
 * Frameless skinned dialogs that draw their own caption, title and caption buttons from skin
 * pictures, plus child pages painted over a slice of their parent. CSkinDialogEx caches one
 * background picture per size or window state: RedrawBackground only clears m_bBackgroundDrawn,
 * and MakeBackground rebuilds lazily on the next paint, region update or GetBackgroundDC call. The
 * key colour in that picture yields both a see-through copy for painting and a window shape.
 * Left-button presses become move or resize drags, handed to the window system on Wayland through
 * a replaceable hook or else followed by hand. OnInitDialog must run before LoadSkin, since it
 * parents and styles the four caption buttons that LoadSkin gives pictures to.
 */
#include "ckctrl/skindialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <cstdlib>

#include "ckctrl/skinsettings.h"
#include "res/dlgtemplates.h"
#include "ui/drawpic.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

namespace {

// Half-widths of the grab bands around the client rectangle's corners and edges, in pixels;
// corners get the wider band.
constexpr int kCornerZone = 7;
constexpr int kEdgeZone = 4;
// The title is centred vertically in a band this tall, and double clicks above kMaximiseBand
// toggle maximise.
constexpr int kTitleBand = 35;
constexpr int kMaximiseBand = 70;

// The text Ctrl+F1 / Ctrl+P show in the title, kept scrambled.
constexpr char16_t kHiddenTitleKey = 0x5A;
// Each character is stored XORed with kHiddenTitleKey.
constexpr char16_t kHiddenTitle[] = {u'V' ^ 0x5A, u'a' ^ 0x5A, u'n' ^ 0x5A, u't' ^ 0x5A, u'o' ^ 0x5A,
                                     u'm' ^ 0x5A, u'i' ^ 0x5A, u'r' ^ 0x5A, u' ' ^ 0x5A, u'L' ^ 0x5A,
                                     u'i' ^ 0x5A, u'n' ^ 0x5A, u'u' ^ 0x5A, u'x' ^ 0x5A};

// XOR with the same key restores each character, because (c ^ k) ^ k equals c.
CString UnscrambleHiddenTitle() {
  CString text;
  for (char16_t ch : kHiddenTitle) text += char16_t(ch ^ kHiddenTitleKey);
  return text;
}

// Inclusive band: with edge 100 and n 4, any v from 96 to 104 counts, so the band is 2n+1 pixels
// wide.
bool Near(int v, int edge, int n) { return v >= edge - n && v <= edge + n; }

// The offscreen platform has no window system to cut a shape, so ApplyShape skips masks there.
bool MasksWork() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

// Translates a HitResizeZone code into edges for startSystemResize and for hand resizing; zone 0
// (move) and unknown codes give no edges.
Qt::Edges ZoneEdges(int zone) {
  switch (zone) {
    case HT_SIZE_LEFT:
      return Qt::LeftEdge;
    case HT_SIZE_RIGHT:
      return Qt::RightEdge;
    case HT_SIZE_TOP:
      return Qt::TopEdge;
    case HT_SIZE_TOPLEFT:
      return Qt::TopEdge | Qt::LeftEdge;
    case HT_SIZE_TOPRIGHT:
      return Qt::TopEdge | Qt::RightEdge;
    case HT_SIZE_BOTTOM:
      return Qt::BottomEdge;
    case HT_SIZE_BOTTOMLEFT:
      return Qt::BottomEdge | Qt::LeftEdge;
    case HT_SIZE_BOTTOMRIGHT:
      return Qt::BottomEdge | Qt::RightEdge;
    default:
      return {};
  }
}

// A window system places a window only where the window cannot place itself.
bool StartWaylandDrag(QWindow* window, int zone) {
  // Returning false off Wayland makes BeginDrag follow the drag by hand; zone 0 asks for a move,
  // any other zone for a resize.
  if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return false;
  return zone == 0 ? window->startSystemMove() : window->startSystemResize(ZoneEdges(zone));
}

// A function-local static, so the hook already holds its default on first use and SetSystemDragFn
// can replace it.
SystemDragFn& SystemDragSlot() {
  static SystemDragFn fn = &StartWaylandDrag;
  return fn;
}

SystemDragFn TheSystemDragFn() { return SystemDragSlot(); }

}  // namespace

// Passing null restores the Wayland default rather than leaving no hook at all.
void SetSystemDragFn(SystemDragFn fn) { SystemDragSlot() = fn ? fn : &StartWaylandDrag; }

// Example: width 400, captionRight 5, wClose 30, wMax 28: closeX = 400-5-30-1 = 364 and maxX =
// 336; resizable gives minX = 308, otherwise minX stays 336 so minimise takes the hidden maximise
// button's place. The slot to the left of minimise is also stepped by wMax.
CaptionButtonLayout ComputeCaptionLayout(int clientWidth, int captionRight, int captionTop, int wClose,
                                         int wMax, int wMin, bool resizable) {
  CaptionButtonLayout l;
  l.y = captionTop + 1;
  l.closeX = clientWidth - captionRight - wClose - 1;
  l.maxX = l.closeX - wMax;
  l.minX = resizable ? l.maxX - wMax : l.maxX;
  l.menuX = l.minX - wMin;
  return l;
}

// Corners are tested before edges, so a point near both the right and bottom edges gives the
// bottom-right corner. Right and bottom win over left and top when a window is too small to keep
// the bands apart. 0 means no edge, which the caller treats as a move.
int HitResizeZone(const RECT& c, POINT p) {
  if (Near(p.x, c.right, kCornerZone) && Near(p.y, c.bottom, kCornerZone)) return HT_SIZE_BOTTOMRIGHT;
  if (Near(p.x, c.left, kCornerZone) && Near(p.y, c.top, kCornerZone)) return HT_SIZE_TOPLEFT;
  if (Near(p.x, c.right, kCornerZone) && Near(p.y, c.top, kCornerZone)) return HT_SIZE_TOPRIGHT;
  if (Near(p.x, c.left, kCornerZone) && Near(p.y, c.bottom, kCornerZone)) return HT_SIZE_BOTTOMLEFT;
  if (Near(p.x, c.right, kEdgeZone)) return HT_SIZE_RIGHT;
  if (Near(p.y, c.bottom, kEdgeZone)) return HT_SIZE_BOTTOM;
  if (Near(p.x, c.left, kEdgeZone)) return HT_SIZE_LEFT;
  if (Near(p.y, c.top, kEdgeZone)) return HT_SIZE_TOP;
  return 0;
}

Qt::CursorShape ResizeZoneCursor(int zone) {
  switch (zone) {
    case HT_SIZE_BOTTOMRIGHT:
    case HT_SIZE_TOPLEFT:
      return Qt::SizeFDiagCursor;
    case HT_SIZE_TOPRIGHT:
    case HT_SIZE_BOTTOMLEFT:
      return Qt::SizeBDiagCursor;
    case HT_SIZE_LEFT:
    case HT_SIZE_RIGHT:
      return Qt::SizeHorCursor;
    case HT_SIZE_TOP:
    case HT_SIZE_BOTTOM:
      return Qt::SizeVerCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// Example: a 15-pixel font gives (35-15)/2 = 10; fonts 35 or taller keep currentY.
int TitleYForFontHeight(int fontHeight, int currentY) {
  return fontHeight < kTitleBand ? (kTitleBand - fontHeight) / 2 : currentY;
}

// ---- CSkinDialogEx ----

CSkinDialogEx::CSkinDialogEx(UINT templateId, CWnd* parent) : CDialog(FindDlgTemplate(templateId), parent) {
  Construct();
}

CSkinDialogEx::CSkinDialogEx(const DlgTemplate* dlgTemplate, CWnd* parent) : CDialog(dlgTemplate, parent) {
  Construct();
}

void CSkinDialogEx::Construct() {
  // Frameless, so the caption, moving and resizing are all handled by this class's painting and
  // mouse events.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  // The key-coloured corners are drawn see-through, so they are right also where the window
  // system applies no shape mask (Wayland, offscreen, some compositors).
  setAttribute(Qt::WA_TranslucentBackground);
  // Tracking delivers moves with no button held, so mouseMoveEvent can keep the resize cursor
  // current.
  setMouseTracking(true);
  // SetIcon moves the title to x 28 only while it still has this default 10, leaving room for the
  // 16-pixel icon drawn at x 8.
  m_ptTitle = POINT{10, 10};
  m_ptIcon = POINT{8, 10};
  m_pTitleFont = new CFont;
  CreateUiFont(u"GuideBtn", *m_pTitleFont);
  // MakeBackground feeds this height to TitleYForFontHeight.
  m_nTitleFontHeight = GetFontRoleHeight(u"GuideBtn");
}

CSkinDialogEx::~CSkinDialogEx() { delete m_pTitleFont; }

void CSkinDialogEx::SetTitle(const CString& text) {
  m_strTitle = text;
  // The rebuild is needed because MakeBackground recomputes m_ptTitle.y whenever the title is
  // non-empty.
  CDialog::SetWindowText(text);
  RedrawBackground();
}

BOOL CSkinDialogEx::SetIcon() {
  QImage icon;
  // On failure the previous icon and title position stay as they were.
  if (!LoadResIcon(IDI_APP, icon)) return FALSE;
  m_icon = icon;
  if (m_ptTitle.x == 10) m_ptTitle.x = 28;
  RedrawBackground();
  return TRUE;
}

void CSkinDialogEx::RedrawBackground() {
  m_bBackgroundDrawn = false;
  update();
}

// Uses the buttons' current widths, so it is repeated in LoadSkin after pictures resize them and
// on every resize. It also refreshes m_rcWindow.
void CSkinDialogEx::LayoutCaptionButtons() {
  const CaptionButtonLayout l =
      ComputeCaptionLayout(width(), m_nCaptionRight, m_nCaptionTop, m_btnClose.width(), m_btnMax.width(),
                           m_btnMin.width(), m_bResizable);
  m_btnClose.move(l.closeX, l.y);
  m_btnMax.move(l.maxX, l.y);
  m_btnMin.move(l.minX, l.y);
  m_btnMenu.move(l.menuX, l.y);
  GetWindowRect(&m_rcWindow);
}

BOOL CSkinDialogEx::OnInitDialog() {
  CDialog::OnInitDialog();
  CBmpButton* buttons[] = {&m_btnClose, &m_btnMax, &m_btnMin, &m_btnMenu};
  const int ids[] = {IDC_SKIN_CLOSE, IDC_SKIN_MAX, IDC_SKIN_MIN, IDC_SKIN_MENU};
  // Each button gets a dialog ID so its click reaches OnCommand; the menu button (index 3) starts
  // hidden.
  for (int i = 0; i < 4; ++i) {
    buttons[i]->setParent(this);
    buttons[i]->SetDlgCtrlID(ids[i]);
    buttons[i]->SetStyle(WS_CHILD | WS_VISIBLE | BS_OWNERDRAW);
    buttons[i]->setGeometry(0, 0, 0, 0);
    buttons[i]->setHidden(i == 3);
    // As a window manager's title bar: the mouse's, never a stop of Tab, where Enter after
    // Shift+Tab would minimise or close the window.
    buttons[i]->setFocusPolicy(Qt::NoFocus);
  }
  const DWORD style = GetStyle();
  // Resizability decides the drag zones, the maximise button, the minimise position and the
  // double-click toggle.
  m_bResizable = style & WS_THICKFRAME;
  // Runs after m_bResizable is known, because the minimise slot depends on it.
  LayoutCaptionButtons();
  // Only the visible and system-menu bits survive from the template style; the skin supplies the
  // frame.
  DWORD newStyle = (style & (WS_VISIBLE | WS_SYSMENU)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
  if (style & WS_MINIMIZEBOX)
    newStyle |= WS_MINIMIZEBOX;
  else
    m_btnMin.hide();
  // A window that cannot be resized has no use for maximise; keeping it would also leave the
  // minimise button lying on top of it.
  if ((style & WS_MAXIMIZEBOX) && m_bResizable)
    newStyle |= WS_MAXIMIZEBOX;
  else
    m_btnMax.hide();
  SetStyle(newStyle);
  SetExStyle(0);
  // Copies the template's caption into m_strTitle so it is drawn in the skinned caption.
  SetTitle(GetWindowText());
  LoadSkin();
  m_bBackgroundDrawn = false;
  m_bInitialised = true;
  return TRUE;
}

void CSkinDialogEx::LoadSkin() {
  m_crTitle = SkinSettings.titleColor;
  RedrawBackground();
  // UpdateRegion rebuilds the background at once, so the new key colour must be set before it.
  m_crRegionKey = SkinSettings.regionKey;
  RedrawBackground();
  UpdateRegion();
  m_nCaptionTop = SkinSettings.captionTop;
  m_nCaptionRight = SkinSettings.captionRight;
  LayoutCaptionButtons();
  // The region is recomputed only when the background picture actually loaded.
  if (m_dcBackground.LoadSkinBitmap(FindSkinImage(u"Dlg/ChildDlg.bmp"))) {
    RedrawBackground();
    UpdateRegion();
  }
  const char16_t* names[] = {u"Menu", u"Min", u"Max", u"Close"};
  // Indexed [button][state], with the states in the order Down, Move, Normal. Only Normal and Move
  // are passed on, Move as the hover picture.
  const SkinImage* pics[4][3] = {};  // Down, Move, Normal
  for (int b = 0; b < 4; ++b) {
    const char16_t* states[] = {u"Down.bmp", u"Move.bmp", u"Normal.bmp"};
    for (int s = 0; s < 3; ++s) pics[b][s] = FindSkinImage(CString(u"Dlg/") + names[b] + states[s]);
  }
  // Min, Max and Close are all required: one missing picture returns before any button changes, so
  // all three keep their old pictures. Menu (index 0) is optional.
  for (int b = 1; b < 4; ++b)
    for (int s = 0; s < 3; ++s)
      if (!pics[b][s]) return;  // all nine or none
  CBmpButton* buttons[] = {&m_btnMenu, &m_btnMin, &m_btnMax, &m_btnClose};
  for (int b = 1; b < 4; ++b)
    if (!buttons[b]->SetSkinBitmaps(pics[b][2], pics[b][1])) buttons[b]->hide();
  // The menu button is hidden when its normal picture is missing or cannot be set.
  if (!pics[0][2] || !m_btnMenu.SetSkinBitmaps(pics[0][2], pics[0][1])) m_btnMenu.hide();
  // Records each button's size in the order menu, min, max, close; the layout is then redone for
  // the new widths.
  for (int b = 0; b < 4; ++b) m_rcCaption[b] = MakeRect(0, 0, buttons[b]->width(), buttons[b]->height());
  LayoutCaptionButtons();
}

void CSkinDialogEx::MakeBackground() {
  // When Stretch fails the flag stays false, so the next call tries again.
  if (m_bBackgroundDrawn) return;
  m_dcBackground.SetKeyColor(m_crRegionKey);
  if (!m_dcBackground.Stretch(width(), height())) return;
  CDC& dc = m_dcBackground;
  SetUpTitleDC(dc);
  // The icon goes into the cached background; the title only gets its vertical position here and
  // is drawn by paintEvent.
  if (!m_icon.isNull()) dc.DrawImage(m_ptIcon.x, m_ptIcon.y, 16, 16, m_icon);
  if (!m_strTitle.IsEmpty()) m_ptTitle.y = TitleYForFontHeight(m_nTitleFontHeight, m_ptTitle.y);
  DrawBackgroundExtra(&dc);
  // The painter is ended before the image is read for the keyed copies.
  dc.EndPainter();
  // Keyed at the window's own size: any scaling to the screen comes after the key is gone.
  // Maximised, nothing is cut away and the corners are painted like their neighbours.
  m_keyedBackground =
      isMaximized() ? FilledKeyCopy(*dc.Image(), m_crRegionKey) : KeyedCopy(*dc.Image(), m_crRegionKey);
  m_bBackgroundDrawn = true;
  // Called after the flag is set, so a hook that calls GetBackgroundDC gets the finished picture
  // without a rebuild.
  OnBackgroundDrawn();
}

CDC* CSkinDialogEx::GetBackgroundDC() {
  MakeBackground();
  // Null when no background picture could be stretched.
  return m_dcBackground.IsEmpty() ? nullptr : &m_dcBackground;
}

void CSkinDialogEx::UpdateRegion() {
  MakeBackground();
  if (m_dcBackground.IsEmpty()) return;
  ApplyRegion();
}

void CSkinDialogEx::ApplyRegion() {
  QRegion region;
  // On failure the previous m_region and shape remain.
  if (!CreateRegionFromBitmap(*m_dcBackground.Image(), m_crRegionKey, region)) return;
  m_region = region;
  ApplyShape();
}

void CSkinDialogEx::ApplyShape() {
  if (!MasksWork()) return;
  const QRegion shape = AppliedShape();
  // An empty shape removes the mask, so the whole rectangle shows.
  if (shape.isEmpty())
    clearMask();
  else
    setMask(shape);
}

// Shared by background and screen painting so both use the same font, colour and transparent text
// background.
void CSkinDialogEx::SetUpTitleDC(CDC& dc) {
  dc.SelectObject(m_pTitleFont);
  dc.SetTextColor(m_crTitle);
  dc.SetBkMode(TRANSPARENT);
}

void CSkinDialogEx::paintEvent(QPaintEvent*) {
  MakeBackground();
  QPainter p(this);
  if (m_dcBackground.IsEmpty()) return;
  p.drawImage(0, 0, m_keyedBackground);
  // The texts at the screen's own pixels, over the background enlarged to the scale.
  CDC screen(&p);
  SetUpTitleDC(screen);
  if (!m_strTitle.IsEmpty()) screen.TextOut(m_ptTitle.x, m_ptTitle.y, m_strTitle);
  DrawForegroundText(&screen);
}

void CSkinDialogEx::resizeEvent(QResizeEvent* e) {
  CDialog::resizeEvent(e);
  LayoutCaptionButtons();
  OnSkinSize(width(), height());
  RedrawBackground();
  // Rebuilt at once rather than lazily, so the shape fits the new size before the next paint.
  MakeBackground();
  if (!m_dcBackground.IsEmpty()) ApplyRegion();
}

void CSkinDialogEx::showEvent(QShowEvent* e) {
  // The same minimum also bounds hand resizing in mouseMoveEvent.
  setMinimumSize(int(m_sizeMinTrack.cx), int(m_sizeMinTrack.cy));
  CDialog::showEvent(e);
}

void CSkinDialogEx::changeEvent(QEvent* e) {
  CDialog::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // The window system may report the new state before or after the new size: both redraw.
  RedrawBackground();
  ApplyShape();
}

BOOL CSkinDialogEx::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word of wParam carries the control ID.
  switch (int(wParam & 0xFFFF)) {
    case IDC_SKIN_CLOSE:
      SendMessage(WM_CLOSE);
      return TRUE;
    case IDC_SKIN_MAX:
      // Ignored when not resizable, matching the hidden maximise button.
      if (m_bResizable) ShowWindow(isMaximized() ? SW_RESTORE : SW_SHOWMAXIMIZED);
      return TRUE;
    case IDC_SKIN_MIN:
      ShowWindow(SW_SHOWMINIMIZED);
      return TRUE;
    case IDC_SKIN_MENU:
      SendMessage(WM_SKIN_MENU);
      return TRUE;
    default:
      return CDialog::OnCommand(wParam, lParam);
  }
}

void CSkinDialogEx::BeginDrag(QPoint globalPos, int zone) {
  // When the hook accepts, the window system runs the drag and m_dragZone stays -1, so
  // mouseMoveEvent does not also move the window.
  if (SystemDragFn fn = TheSystemDragFn(); fn && windowHandle() && fn(windowHandle(), zone)) return;
  // Followed by hand: the press's grab brings every move and the release here.
  m_dragZone = zone;
  m_dragStart = globalPos;
  m_dragGeometry = geometry();
}

void CSkinDialogEx::EndDrag() {
  // -1 in both means no pending press and no drag.
  m_pressZone = -1;
  m_dragZone = -1;
}

void CSkinDialogEx::mousePressEvent(QMouseEvent* e) {
  // A maximised window neither moves nor resizes.
  if (e->button() != Qt::LeftButton || isMaximized()) {
    CDialog::mousePressEvent(e);
    return;
  }
  // A window that cannot be resized keeps zone 0, so any left press may start a move.
  int zone = 0;
  if (m_bResizable) {
    RECT client;
    GetClientRect(&client);
    zone = HitResizeZone(client, POINT{e->position().toPoint().x(), e->position().toPoint().y()});
    if (zone) setCursor(ResizeZoneCursor(zone));
  }
  // The press only arms a drag; a plain click within the drag distance starts nothing.
  m_dragZone = -1;
  m_pressZone = zone;
  m_pressStart = e->globalPosition().toPoint();
}

void CSkinDialogEx::mouseMoveEvent(QMouseEvent* e) {
  // Without the button held there can be no drag, whatever state the fields were left in.
  if (!(e->buttons() & Qt::LeftButton)) EndDrag();  // the release went elsewhere
  if (m_pressZone >= 0 && m_dragZone < 0) {
    const QPoint travel = e->globalPosition().toPoint() - m_pressStart;
    // Manhattan distance: with a threshold of 10, a move from (100,100) to (104,103) travels 7 and
    // is ignored.
    if (travel.manhattanLength() < QApplication::startDragDistance()) return;
    const int zone = m_pressZone;
    // Cleared before BeginDrag so the threshold is not tested again. The press point is passed, so
    // the pixels travelled before the threshold still count.
    m_pressZone = -1;
    BeginDrag(m_pressStart, zone);
  }
  if (m_dragZone >= 0) {
    const QPoint d = e->globalPosition().toPoint() - m_dragStart;
    QRect g = m_dragGeometry;
    if (m_dragZone == 0) {
      g.moveTo(g.topLeft() + d);
    } else {
      const Qt::Edges edges = ZoneEdges(m_dragZone);
      // Example: left 100, right 499, minimum width 300: the left edge stops at 499-300 = 199, so
      // a 150-pixel drag to 250 is held at 199.
      if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - int(m_sizeMinTrack.cx)));
      if (edges & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + int(m_sizeMinTrack.cx)));
      if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - int(m_sizeMinTrack.cy)));
      if (edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + int(m_sizeMinTrack.cy)));
    }
    setGeometry(g);
    return;
  }
  // Hovering only, with no drag: the cursor shows the zone under the pointer.
  if (m_bResizable && !isMaximized()) {
    RECT client;
    GetClientRect(&client);
    setCursor(ResizeZoneCursor(
        HitResizeZone(client, POINT{e->position().toPoint().x(), e->position().toPoint().y()})));
  }
  CDialog::mouseMoveEvent(e);
}

void CSkinDialogEx::mouseReleaseEvent(QMouseEvent* e) {
  EndDrag();
  CDialog::mouseReleaseEvent(e);
}

void CSkinDialogEx::mouseDoubleClickEvent(QMouseEvent* e) {
  // Measured from the top of the client area.
  if (e->button() == Qt::LeftButton && m_bResizable && e->position().y() < kMaximiseBand) {
    ShowWindow(isMaximized() ? SW_RESTORE : SW_SHOWMAXIMIZED);
    return;
  }
  CDialog::mouseDoubleClickEvent(e);
}

void CSkinDialogEx::keyPressEvent(QKeyEvent* e) {
  // Either Ctrl+F1 or Ctrl+P replaces the title; the key still goes on to CDialog.
  if ((e->modifiers() & Qt::ControlModifier) && (e->key() == Qt::Key_F1 || e->key() == Qt::Key_P)) {
    m_strTitle = UnscrambleHiddenTitle();
    RedrawBackground();
  }
  CDialog::keyPressEvent(e);
}

// ---- CSkinChildDialog ----

CSkinChildDialog::CSkinChildDialog(UINT templateId, CWnd* parent)
    : CDialog(FindDlgTemplate(templateId), parent) {
  // Embedded as a plain child widget. The opaque flag lets Qt skip clearing it before paintEvent.
  setWindowFlags(Qt::Widget);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_pPageFont = new CFont;
  // SetUpPageDC falls back to m_pWndFont only when this font is null.
  m_pPageFont->CreateFont(15, FW_BOLD, u"MS Shell Dlg");
}

CSkinChildDialog::CSkinChildDialog(const DlgTemplate* dlgTemplate, CWnd* parent)
    : CDialog(dlgTemplate, parent) {
  setWindowFlags(Qt::Widget);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_pPageFont = new CFont;
  m_pPageFont->CreateFont(15, FW_BOLD, u"MS Shell Dlg");
}

CSkinChildDialog::~CSkinChildDialog() { delete m_pPageFont; }

BOOL CSkinChildDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  // Only the child and visible bits survive; the parent draws the frame.
  SetStyle((GetStyle() & (WS_CHILD | WS_VISIBLE)) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
  SetExStyle(0);
  m_bBackgroundDrawn = false;
  m_bInitialised = true;
  return TRUE;
}

void CSkinChildDialog::RedrawBackground() {
  m_bBackgroundDrawn = false;
  update();
}

void CSkinChildDialog::SetUpPageDC(CDC& dc) {
  dc.SelectObject(m_pPageFont ? m_pPageFont : m_pWndFont);
  dc.SetTextColor(m_crText);
  dc.SetBkMode(TRANSPARENT);
}

void CSkinChildDialog::MakeBackground() {
  if (m_bBackgroundDrawn) return;
  // On failure the flag stays false and the next paint tries again.
  if (!m_dcBack.Create(width(), height())) return;
  // The page starts from CopyParentBackground, and DrawBackgroundExtra then draws on top.
  CopyParentBackground(&m_dcBack, this);
  SetUpPageDC(m_dcBack);
  DrawBackgroundExtra(&m_dcBack);
  m_dcBack.EndPainter();
  m_bBackgroundDrawn = true;
  OnBackgroundDrawn();
}

CDC* CSkinChildDialog::GetBackgroundDC() {
  MakeBackground();
  return m_dcBack.IsEmpty() ? nullptr : &m_dcBack;
}

void CSkinChildDialog::paintEvent(QPaintEvent*) {
  MakeBackground();
  QPainter p(this);
  if (m_dcBack.IsEmpty()) return;
  p.drawImage(0, 0, *m_dcBack.Image());
  CDC screen(&p);
  SetUpPageDC(screen);
  DrawForegroundText(&screen);
}

void CSkinChildDialog::resizeEvent(QResizeEvent* e) {
  CDialog::resizeEvent(e);
  // The cache is cleared before OnSkinSize, so a hook that asks for the background gets one at the
  // new size.
  RedrawBackground();
  OnSkinSize(width(), height());
}

void CSkinChildDialog::moveEvent(QMoveEvent* e) {
  CDialog::moveEvent(e);
  RedrawBackground();  // the slice of the parent under the page changed
}
