#include "ckctrl/devwnd.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "ckctrl/skinlist.h"
#include "platform/appmessages.h"

namespace {

constexpr int kMinLayoutW = 400, kMinLayoutH = 300;
constexpr COLORREF kBorder = 0xCFCCCA;

}  // namespace

CDevWnd::CDevWnd(QWidget* parent)
    : QWidget(parent), CWnd(this), m_scroll(new QScrollBar(Qt::Vertical, this)) {
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  m_scroll->hide();
  m_scroll->setSingleStep(kDevCellH / 2);
  QObject::connect(m_scroll, &QScrollBar::valueChanged, this, [this](int) {
    RelayoutControls();
    update();
  });
  m_root.Create(this);
}

CDevWnd::~CDevWnd() = default;

int CDevWnd::ScrollPos() const { return m_scroll->isVisible() ? m_scroll->value() : 0; }

void CDevWnd::RelayoutControls() {
  const int w = width(), h = height();
  m_bLaidOut = true;
  // Lay out at full width first; when the groups do not fit, make room for the scroll bar.
  const int barW = m_scroll->sizeHint().width();
  m_root.Layout(0, 0, w, h);
  const bool needBar = m_root.ContentHeight() > h;
  const int usable = needBar ? w - barW : w;
  if (needBar) {
    m_root.Layout(0, 0, usable, h);
    m_scroll->setGeometry(w - barW, 1, barW - 1, h - 2);
    m_scroll->setPageStep(h);
    m_scroll->setRange(0, std::max(0, m_root.ContentHeight() - h));
    m_scroll->show();
  } else {
    m_scroll->hide();
    m_scroll->setValue(0);
  }
  const int top = -ScrollPos();
  m_root.Layout(0, top, usable, top + h);
  update();
}

void CDevWnd::ScrollToItem(int id) {
  const CCtrlBase* item = m_root.FindById(id);
  if (!item || !m_scroll->isVisible()) return;
  const RECT& r = item->GetRect();
  if (r.top < 0)
    m_scroll->setValue(m_scroll->value() + r.top - kDevMargin);
  else if (r.bottom > height())
    m_scroll->setValue(m_scroll->value() + r.bottom - height() + kDevMargin);
}

LRESULT CDevWnd::OnDevNotify(WPARAM code, LPARAM) {
  if (!m_onStartScan) return 0;
  if (code == DPN_ACTIVATE)
    m_onStartScan(TRUE);
  else if (code == DPN_LOADED)
    m_onStartScan(FALSE);
  return 0;
}

LRESULT CDevWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_DEVPANEL_NOTIFY) return OnDevNotify(wParam, lParam);
  if (msg == WM_DEVPANEL_ACTION) {
    m_root.RunLocationAction(int(wParam));
    return 0;
  }
  return CWnd::WindowProc(msg, wParam, lParam);
}

void CDevWnd::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  // Straight onto the window: its texts are laid out at the screen's own pixels at any scale,
  // where a buffer of the window's size would be enlarged, texts and all.
  QPainter p(this);
  CDC dc(&p);
  dc.FillSolidRect(0, 0, w, h, 0xFFFFFF);
  m_root.Draw(&dc);
  dc.FrameRect(RECT{0, 0, w, h}, hasFocus() ? kFocusBorderColor : kBorder);
}

void CDevWnd::resizeEvent(QResizeEvent*) {
  // A window passing through a small size (shown, minimised, a page switch) keeps the layout it
  // had; new items, a collapsed group or a scroll are laid out at whatever size the panel has,
  // or they would all sit in its corner.
  if ((width() < kMinLayoutW || height() < kMinLayoutH) && m_bLaidOut) return;
  RelayoutControls();
}

void CDevWnd::Mouse(UINT msg, QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  m_root.OnMouse(msg, pt.x(), pt.y());
}

void CDevWnd::mouseMoveEvent(QMouseEvent* e) { Mouse(WM_MOUSEMOVE, e); }

void CDevWnd::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton) Mouse(WM_LBUTTONDOWN, e);
}

void CDevWnd::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Mouse(WM_LBUTTONUP, e);
}

void CDevWnd::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Mouse(WM_LBUTTONDBLCLK, e);
}

// Leaving the window is a move to nowhere: nothing stays hovered.
void CDevWnd::leaveEvent(QEvent*) { m_root.OnMouse(WM_MOUSEMOVE, -1, -1); }

bool CDevWnd::event(QEvent* e) {
  if (e->type() != QEvent::ToolTip) return QWidget::event(e);
  const QPoint at = static_cast<QHelpEvent*>(e)->pos();
  ShowCutTextTip(e, this, m_root.CutTextAt(at.x(), at.y()));
  return true;
}

void CDevWnd::wheelEvent(QWheelEvent* e) {
  if (!m_scroll->isVisible()) return;
  m_scroll->setValue(m_scroll->value() - e->angleDelta().y() / 120 * m_scroll->singleStep());
}

void CDevWnd::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Left:
      m_root.MoveSelection(-1, 0);
      break;
    case Qt::Key_Right:
      m_root.MoveSelection(1, 0);
      break;
    case Qt::Key_Up:
      m_root.MoveSelection(0, -1);
      break;
    case Qt::Key_Down:
      m_root.MoveSelection(0, 1);
      break;
    case Qt::Key_Home:
    case Qt::Key_End:
      m_root.SelectEnd(e->key() == Qt::Key_End);
      break;
    case Qt::Key_Space:
      if (m_root.GetSelectedId()) m_root.OnItemSelected(m_root.GetSelectedId());
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (m_root.GetSelectedId()) m_root.Notify(DPN_ACTIVATE, m_root.GetSelectedId());
      return;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  ScrollToItem(m_root.GetSelectedId());
}
