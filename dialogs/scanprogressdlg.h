// The scan-status panel at the top of the result page. It owns the state word of the running
// job: the job threads get its address and the main window pauses, resumes and stops through it.
#pragma once

#include "ckctrl/skindialog.h"
#include "core/scanshared.h"

class CScanProgressDlg : public CSkinChildDialog {
 public:
  explicit CScanProgressDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  // FALSE (nothing changed) unless the job is running; else paused, with the scan clock's
  // pause start taken.
  BOOL PauseJob();
  // Running again; the paused time is added to the scan clock.
  BOOL ResumeJob();

  // SCAN_STOP until a job starts.
  ScanState m_ScanState{SCAN_STOP};
};
