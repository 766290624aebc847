/*
 * Maps the program's Windows-style window calls onto the QWidget in m_self, normally the derived
 * object itself. Geometry, visibility, enabling and painting go straight to Qt, while style bits,
 * control id, text and font pointer live in CWnd's own fields. Every message ends in WindowProc:
 * SendMessage calls it directly, PostMessage queues it on the widget, timers call it with WM_TIMER
 * and the bus handle from GetSafeHwnd calls it from the dispatcher. WindowProc turns WM_TIMER into
 * OnTimer, WM_COMMAND into OnCommand and WM_CLOSE into closing the widget.
 */
#include "ui/cwnd.h"

#include <QPointer>
#include <QTimer>

#include "platform/msgbus.h"

CWnd::CWnd(QWidget* self) : m_self(self) {}

CWnd::~CWnd() {
  // A handle exists only if GetSafeHwnd registered one; unregistering removes the bus entry whose
  // callback captures this.
  if (m_hWnd) UnregisterMessageTarget(m_hWnd);
}

// A cross-cast, so it succeeds only for widgets whose dynamic type also derives from CWnd; a plain
// QWidget gives null.
CWnd* CWnd::FromWidget(QWidget* widget) { return dynamic_cast<CWnd*>(widget); }

HWND CWnd::GetSafeHwnd() {
  // Registration happens only on the UI thread: a first call from another thread returns null and
  // leaves registration to a later UI-thread call, after which every call returns the same handle.
  if (!m_hWnd && IsUiThread()) {
    m_hWnd = RegisterMessageTarget([this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
  }
  return m_hWnd;
}

void CWnd::SetDlgCtrlID(int id) {
  m_nID = id;
  m_self->setObjectName(QString::number(id));  // tests and tools find controls by id
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
  // Returns TRUE only when the value really changes: removing 0x4 and adding 0x4 to a style
  // already holding 0x4 gives FALSE. Only the stored style changes; the widget is not touched.
  DWORD old = m_dwStyle;
  m_dwStyle = (m_dwStyle & ~remove) | add;
  return old != m_dwStyle;
}

// Any other message, including those the program defines, returns 0 here.
LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      OnTimer(UINT_PTR(wParam));
      return 0;
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_CLOSE:
      m_self->close();
      return 0;
    default:
      return 0;
  }
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) { return WindowProc(msg, wParam, lParam); }

BOOL CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  // Queued on the widget: Qt drops the call when the widget goes first.
  return QMetaObject::invokeMethod(
             m_self, [this, msg, wParam, lParam] { WindowProc(msg, wParam, lParam); }, Qt::QueuedConnection)
             ? TRUE
             : FALSE;
}

CWnd* CWnd::GetParent() const {
  // Null both when there is no parent widget and when the parent widget is not a CWnd.
  return m_self->parentWidget() ? FromWidget(m_self->parentWidget()) : nullptr;
}

CWnd* CWnd::GetDlgItem(int id) const {
  // Only direct children are searched and the first match wins, so nested controls and later
  // duplicates of an id are not found.
  for (QObject* child : m_self->children()) {
    if (CWnd* wnd = dynamic_cast<CWnd*>(child); wnd && wnd->m_nID == id) return wnd;
  }
  return nullptr;
}

void CWnd::GetClientRect(RECT* rect) const {
  if (rect) *rect = MakeRect(0, 0, m_self->width(), m_self->height());
}

void CWnd::GetWindowRect(RECT* rect) const {
  if (!rect) return;
  QPoint tl = m_self->mapToGlobal(QPoint(0, 0));
  *rect = MakeRect(tl.x(), tl.y(), tl.x() + m_self->width(), tl.y() + m_self->height());
}

void CWnd::ScreenToClient(RECT* rect) const {
  if (!rect) return;
  // Only the top-left corner is mapped and the size is kept: a screen rect (500,300)-(600,350)
  // over a client origin at (400,200) becomes (100,100)-(200,150).
  QPoint tl = m_self->mapFromGlobal(QPoint(rect->left, rect->top));
  *rect = MakeRect(tl.x(), tl.y(), tl.x() + RectWidth(*rect), tl.y() + RectHeight(*rect));
}

void CWnd::MoveWindow(int x, int y, int cx, int cy, BOOL repaint) {
  // Negative sizes are clamped to zero.
  m_self->setGeometry(x, y, cx > 0 ? cx : 0, cy > 0 ? cy : 0);
  if (repaint) m_self->update();
}

void CWnd::MoveWindow(const RECT& rect, BOOL repaint) {
  MoveWindow(rect.left, rect.top, RectWidth(rect), RectHeight(rect), repaint);
}

BOOL CWnd::ShowWindow(int cmd) {
  // Returns the earlier visibility as Qt reports it. SW_SHOWMINIMIZED leaves WS_VISIBLE as it was;
  // SW_HIDE clears it and the other commands set it.
  BOOL was = m_self->isVisible();
  switch (cmd) {
    case SW_HIDE:
      m_self->hide();
      m_dwStyle &= ~WS_VISIBLE;
      break;
    case SW_SHOWMAXIMIZED:
      m_self->showMaximized();
      m_dwStyle |= WS_VISIBLE;
      break;
    case SW_SHOWMINIMIZED:
      m_self->showMinimized();
      break;
    case SW_RESTORE:
      m_self->showNormal();
      m_dwStyle |= WS_VISIBLE;
      break;
    default:
      m_self->show();
      m_dwStyle |= WS_VISIBLE;
      break;
  }
  return was;
}

BOOL CWnd::IsWindowVisible() const { return m_self->isVisible(); }

BOOL CWnd::EnableWindow(BOOL enable) {
  // TRUE means the window was disabled before this call.
  BOOL wasDisabled = !m_self->isEnabled();
  m_self->setEnabled(enable);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const { return m_self->isEnabled(); }

void CWnd::SetWindowText(const CString& text) {
  m_strText = text;
  // The stored text is what GetWindowText returns; only top-level windows also show it as their
  // title, child widgets just get a repaint.
  if (m_self->isWindow()) m_self->setWindowTitle(ToQString(text));
  m_self->update();
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
  m_pWndFont = font;
  // A null or empty font is still stored for GetFont but leaves the widget's font unchanged.
  if (font && !font->IsNull()) m_self->setFont(font->Font());
  if (redraw) m_self->update();
}

// The erase flag is ignored; Qt schedules one repaint of the whole widget.
void CWnd::Invalidate(BOOL) { m_self->update(); }

void CWnd::InvalidateRect(const RECT* rect, BOOL) {
  if (rect)
    m_self->update(QRect(rect->left, rect->top, RectWidth(*rect), RectHeight(*rect)));
  else
    m_self->update();
}

// Paints at once instead of scheduling a repaint like Invalidate.
void CWnd::UpdateWindow() { m_self->repaint(); }

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs) {
  // operator[] creates a null entry for a new id, filled below; the timer is a child of the widget
  // and the lambda's context, so both go away with the widget.
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(m_self);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id] { WindowProc(WM_TIMER, WPARAM(id), 0); });
  }
  timer->start(int(elapseMs));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  auto it = m_timers.find(id);
  // The timer object stays in the map, so a later SetTimer with this id reuses it; an unknown or
  // already stopped id gives FALSE.
  if (it == m_timers.end() || !it->second->isActive()) return FALSE;
  it->second->stop();
  return TRUE;
}

void NotifyParentCommand(CWnd* control) {
  if (!control) return;
  // wParam carries only the control id and lParam is 0, with no notification code beside it.
  if (CWnd* parent = control->GetParent())
    parent->SendMessage(WM_COMMAND, WPARAM(control->GetDlgCtrlID()), LPARAM(0));
}
