// The device panel's window: draws the root control through one buffer, turns mouse and keys
// into calls on the tree, scrolls when the groups are taller than the window, and hands the
// panel's job requests to its page.
#pragma once

#include <QWidget>
#include <functional>

#include "ckctrl/bitmapdc.h"
#include "ckctrl/ctrldev.h"
#include "ui/cwnd.h"

class QScrollBar;

class CDevWnd : public QWidget, public CWnd {
 public:
  explicit CDevWnd(QWidget* parent = nullptr);
  ~CDevWnd() override;

  CCtrlDev& Root() { return m_root; }
  // Lays the root out over the client area (less the scroll bar). A resize below 400 x 300
  // keeps the previous layout.
  void RelayoutControls();
  // WM_DEVPANEL_NOTIFY: DPN_ACTIVATE starts with the question, DPN_LOADED without.
  LRESULT OnDevNotify(WPARAM code, LPARAM id);
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  int ScrollPos() const;
  // Scrolls so that the item is wholly visible.
  void ScrollToItem(int id);

  // The page's job start (StartDevScan(ask)).
  std::function<void(BOOL ask)> m_onStartScan;
  // Another item was selected, or the selected one now names another file (the page's hint).
  std::function<void()> m_onSelectionChanged;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent* e) override;

 private:
  void Mouse(UINT msg, QMouseEvent* e);

  CCtrlDev m_root;
  QScrollBar* m_scroll;
  bool m_bLaidOut = false;
};
