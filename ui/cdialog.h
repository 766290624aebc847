// CDialog: a dialog built from a template table over QDialog. DoModal runs a nested event
// loop; EndDialog ends it with a result. Template controls are either bound to the
// dialog's own control objects (DDX_Control in DoDataExchange) or made as stock controls.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <functional>
#include <map>
#include <vector>

#include "ui/cwnd.h"
#include "ui/dlgtemplate.h"

// A template text as the user reads it: most texts are language keys; one the table lacks
// ("=>", "GB", or any text while no language is loaded) shows as written.
CString TemplateText(const char16_t* text);

class CDialog : public QDialog, public CWnd {
 public:
  CDialog(const DlgTemplate* dlgTemplate, CWnd* parent);
  ~CDialog() override;

  // Builds the window and its controls, runs OnInitDialog and the modal loop.
  INT_PTR DoModal();
  // The main window's run: like DoModal, but the window is not modal, so that other top-level
  // windows beside it stay usable, and hiding it does not end the run; EndDialog does.
  INT_PTR RunAsMainWindow();
  // Modeless: builds the window and runs OnInitDialog; shown when the template is visible.
  BOOL Create();
  void EndDialog(int result);
  bool IsEnded() const { return m_bEnded; }
  UINT GetTemplateId() const { return m_pTemplate ? m_pTemplate->id : 0; }
  const DlgTemplate* GetTemplate() const { return m_pTemplate; }
  // Whether the modal loop of this dialog is running.
  bool IsInModalLoop() const { return m_bInModal; }

  virtual BOOL OnInitDialog() { return TRUE; }
  virtual void DoDataExchange() {}
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual void OnClose() { OnCancel(); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void SetWindowText(const CString& text) override;

 protected:
  // In DoDataExchange: the template control with this id becomes ctrl.
  void DDX_Control(int id, CWnd& ctrl);
  // A handler for WM_COMMAND with this control id.
  void OnCommandId(int id, std::function<void()> handler);

  void keyPressEvent(QKeyEvent* event) override;
  // Tab walks the window's controls in template order (ui/tabstops.h), whatever order Qt made
  // the widgets in.
  bool focusNextPrevChild(bool next) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void accept() override;

  bool m_bCreated = false;

 private:
  bool BuildWindow();
  // After OnInitDialog answered TRUE: a window whose focus nobody placed starts on its first stop.
  void SetInitialFocus(BOOL initResult);
  QWidget* MakeStockControl(const DlgItemTemplate& item);

  const DlgTemplate* m_pTemplate;
  std::map<int, CWnd*> m_bindings;
  std::map<int, std::function<void()>> m_handlers;
  bool m_bEnded = false;
  bool m_bInModal = false;
  QEventLoop* m_pMainLoop = nullptr;
  int m_nResult = IDCANCEL;
};
