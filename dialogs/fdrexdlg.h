// The result page: the scan-status panel on top and the found files below it, in three
// layouts that follow the job.
#pragma once

#include "ckctrl/skindialog.h"
#include "dialogs/scanprogressdlg.h"

enum : int {
  RESULT_LAYOUT_SCANNING = 1,      // the panel alone
  RESULT_LAYOUT_PROGRESS_TOP = 2,  // the panel on top, results below it
  RESULT_LAYOUT_RESULTS = 3,       // results only
};

class CFdrexDlg : public CSkinChildDialog {
 public:
  explicit CFdrexDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void OnSkinSize(int cx, int cy) override;
  void SetLayout(int layout);
  int GetLayout() const { return m_nLayout; }
  // A view selector of the found-file store (VIEW_BY_PATH ... VIEW_BY_MODIFY_TIME).
  void SelectView(int view);
  // newJob: the panel and the panes start afresh for a job.
  void ResetResultPage(BOOL newJob);
  // The result views are locked while the scan builds its results.
  void EnableViews(BOOL enable);
  BOOL AreViewsEnabled() const { return m_bViewsEnabled; }

  CScanProgressDlg m_dlgScanProgress;

 private:
  void UpdateText();
  int m_nLayout = RESULT_LAYOUT_SCANNING;
  BOOL m_bViewsEnabled = TRUE;
  bool m_bReady = false;
};
