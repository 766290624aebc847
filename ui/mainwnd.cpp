#include "ui/mainwnd.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/cwnd.h"

namespace {
CWnd* g_mainWnd = nullptr;  // UI thread only
}

CWnd* AfxGetMainWnd() { return g_mainWnd; }
void AfxSetMainWnd(CWnd* wnd) { g_mainWnd = wnd; }

namespace {

// A window's rectangle as it is when not maximised or minimised.
QRect NormalFrame(const QWidget* w) {
  return (w->isMaximized() || w->isMinimized()) ? w->normalGeometry() : w->frameGeometry();
}

// Moves wnd to width x height centred over owner, then back inside the owner's screen.
void CenterOver(CWnd* wnd, const QRect& owner, int width, int height) {
  int top = owner.top() + (owner.height() - height) / 2;
  int left = owner.left() + (owner.width() - width) / 2;
  const QScreen* screen = QGuiApplication::screenAt(owner.center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->geometry();
    if (left + width > area.right() + 1) left = area.right() + 1 - width;
    if (top + height > area.bottom() + 1) top = area.bottom() + 1 - height;
    left = std::max(left, area.left());
    top = std::max(top, area.top());
  }
  wnd->MoveWindow(left, top, width, height, TRUE);
}

}  // namespace

void CenterWndOnMain(CWnd* wnd, int width, int height) {
  if (!wnd || !wnd->GetWidget()) return;
  RECT own;
  wnd->GetWindowRect(&own);
  if (width == 0) width = own.right - own.left;
  if (height == 0) height = own.bottom - own.top;
  QRect main = QRect(0, 0, 0, 0);
  if (g_mainWnd && g_mainWnd->GetWidget()) main = NormalFrame(g_mainWnd->GetWidget());
  CenterOver(wnd, main, width, height);
}

void CenterWndOnOwner(CWnd* wnd, const QWidget* owner) {
  if (!wnd || !wnd->GetWidget()) return;
  if (!owner || !owner->isVisible() || owner == wnd->GetWidget())
    owner = g_mainWnd && g_mainWnd->GetWidget() && g_mainWnd->GetWidget()->isVisible()
                ? g_mainWnd->GetWidget()
                : nullptr;
  if (!owner) return;
  RECT own;
  wnd->GetWindowRect(&own);
  CenterOver(wnd, NormalFrame(owner), own.right - own.left, own.bottom - own.top);
}

QWidget* CurrentOwnerWindow() {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

void ResizeInPlace(CWnd* wnd, int width, int height) {
  QWidget* w = wnd ? wnd->GetWidget() : nullptr;
  if (!w) return;
  // Moved and sized in one step: a window system may take a bare resize of a window that was
  // placed for it as a request to place it anew.
  QRect g(w->geometry().topLeft(), QSize(width, height));
  const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    if (g.right() > area.right()) g.moveRight(area.right());
    if (g.bottom() > area.bottom()) g.moveBottom(area.bottom());
    g.moveLeft(std::max(g.left(), area.left()));
    g.moveTop(std::max(g.top(), area.top()));
  }
  w->setGeometry(g);
}
