// The progress dialog of jobs that run outside a scan: it polls the job's state word and
// the shared progress record every 100 ms, shows the record by its kind, offers Stop, and
// closes shortly after the job is finished or stopped.
#pragma once

#include <array>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "core/progress.h"
#include "ui/stdctrls.h"

// What one record shows. Fields left "unchanged" keep what the dialog showed before.
struct ProgressView {
  bool shown = false;    // false: a kind the dialog does not show
  bool withBar = false;  // layout: bar at the top and rows below it
  bool setTitle = false;
  CString titleKey;  // language key of the title
  int barPos = -1;   // -1: bar position unchanged
  std::array<bool, 4> setRow{};
  std::array<CString, 4> rows;
};

// Pure: the texts and positions a record of any kind shows.
ProgressView RenderProgress(const ProgressRecord& record);
// Whether a record kind uses the layout with the progress bar.
bool ProgressKindHasBar(DWORD kind);

class CProgressDlg : public CSkinDialogEx {
 public:
  CProgressDlg(uint32_t* stateWord, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnTimer(UINT_PTR id) override;
  void OnOK() override {}
  void OnCancel() override {}
  uint32_t ReadState() const;

  CTransparentStatic m_label1005;
  CTransparentStatic m_rows[4];
  CProgressCtrl m_progress;
  CSkinButton m_btnHidden246;
  CSkinButton m_btnStop;
  CTransparentStatic m_labels[3];

 private:
  void PlaceControls(DWORD kind);
  void OnBnClickedStop();

  bool m_bInitialised = false;
  DWORD m_nLastKind = 0;
  uint32_t* m_pState;
  bool m_bClosing = false;
};

// The dialog of the job now prepared or running; null when none.
CProgressDlg* GetProgressDlg();

// Prepares the dialog for the job's state word (refused while one exists) and empties the
// shared record. From any thread; the dialog itself lives on the user-interface thread.
BOOL ShowProgressDlgUi(uint32_t* stateWord, HWND parent);
// Runs the prepared dialog modally and returns whether the job finished (state word 3).
BOOL CloseProgressDlgUi();

// Makes the core's ShowProgressDlg / CloseProgressDlg use this dialog.
void InstallProgressDlg();
