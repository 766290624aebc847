#include "ui/mainwnd.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/cwnd.h"

namespace {
CWnd* g_mainWnd = nullptr;  // UI thread only
}

CWnd* AfxGetMainWnd() { return g_mainWnd; }
void AfxSetMainWnd(CWnd* wnd) { g_mainWnd = wnd; }

void CenterWndOnMain(CWnd* wnd, int width, int height) {
  if (!wnd || !wnd->GetWidget()) return;
  RECT own;
  wnd->GetWindowRect(&own);
  if (width == 0) width = own.right - own.left;
  if (height == 0) height = own.bottom - own.top;

  // The main window's rectangle as it is when not maximised or minimised.
  QRect main = QRect(0, 0, 0, 0);
  if (g_mainWnd && g_mainWnd->GetWidget()) {
    QWidget* w = g_mainWnd->GetWidget();
    main = (w->isMaximized() || w->isMinimized()) ? w->normalGeometry() : w->frameGeometry();
  }
  int top = main.top() + (main.height() - height) / 2;
  int left = main.left() + (main.width() - width) / 2;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int screenWidth = screen ? screen->geometry().width() : 0;
  if (screenWidth > 0 && left + width > screenWidth) left = screenWidth - width;
  wnd->MoveWindow(left, top, width, height, TRUE);
}
