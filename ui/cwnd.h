// CWnd: the program's window interface as a thin adapter over a QWidget. Every window class
// of the program derives from a Qt widget and from CWnd, so the dialogs keep their handler
// names (OnTimer, OnCommand, WindowProc) while Qt delivers the events. Widgets live on the
// user-interface thread only; other threads reach a window through its HWND (platform/msgbus).
#pragma once

#include <QWidget>
#include <map>

#include "platform/cstring.h"
#include "ui/cfont.h"
#include "ui/uitypes.h"

class QTimer;

class CWnd {
 public:
  explicit CWnd(QWidget* self);
  virtual ~CWnd();
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  QWidget* GetWidget() const { return m_self; }
  static CWnd* FromWidget(QWidget* widget);

  // A message target for other threads; registered on first use (needs the UI dispatcher).
  HWND GetSafeHwnd();

  int GetDlgCtrlID() const { return m_nID; }
  void SetDlgCtrlID(int id);
  DWORD GetStyle() const { return m_dwStyle; }
  void SetStyle(DWORD style) { m_dwStyle = style; }
  DWORD GetExStyle() const { return m_dwExStyle; }
  void SetExStyle(DWORD style) { m_dwExStyle = style; }
  BOOL ModifyStyle(DWORD remove, DWORD add);

  // Messages the program defines, plus WM_TIMER / WM_COMMAND / WM_CLOSE. Sends run at once
  // (UI thread); posts run from the event loop later, and are dropped with the window.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

  CWnd* GetParent() const;
  CWnd* GetDlgItem(int id) const;
  void GetClientRect(RECT* rect) const;
  void GetWindowRect(RECT* rect) const;  // screen coordinates
  void ScreenToClient(RECT* rect) const;
  void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE);
  void MoveWindow(const RECT& rect, BOOL repaint = TRUE);
  BOOL ShowWindow(int cmd);
  BOOL IsWindowVisible() const;
  BOOL EnableWindow(BOOL enable);
  BOOL IsWindowEnabled() const;
  virtual void SetWindowText(const CString& text);
  CString GetWindowText() const { return m_strText; }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const { return m_pWndFont; }
  void Invalidate(BOOL erase = TRUE);
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE);
  void UpdateWindow();

  // Re-arming an armed id restarts its period.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
  BOOL KillTimer(UINT_PTR id);
  virtual void OnTimer(UINT_PTR id) {}
  // WM_COMMAND: wParam low word = control id. TRUE when handled.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam) { return FALSE; }
  // Called when a dialog binds this window to a template control.
  virtual void PreSubclassWindow() {}

 protected:
  QWidget* m_self;
  CString m_strText;
  CFont* m_pWndFont = nullptr;
  DWORD m_dwStyle = WS_CHILD | WS_VISIBLE;
  DWORD m_dwExStyle = 0;
  int m_nID = 0;

 private:
  std::map<UINT_PTR, QTimer*> m_timers;
  HWND m_hWnd = nullptr;
};

// Sends WM_COMMAND(id) of a clicked control to its parent window.
void NotifyParentCommand(CWnd* control);
