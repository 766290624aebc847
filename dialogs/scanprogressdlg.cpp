#include "dialogs/scanprogressdlg.h"

#include <ctime>

#include "scan/deepscan.h"

CScanProgressDlg::CScanProgressDlg(CWnd* parent) : CSkinChildDialog(277, parent) {}

BOOL CScanProgressDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_crText = 0x303030;
  if (CWnd* line = GetDlgItem(1001))
    line->SetWindowText(
        u"Scan status: the progress of the running scan, with Pause, Save progress and Stop.");
  return TRUE;
}

BOOL CScanProgressDlg::PauseJob() {
  uint32_t running = SCAN_RUNNING;
  if (!m_ScanState.compare_exchange_strong(running, SCAN_PAUSED)) return FALSE;
  PauseStartTime.store(int64_t(std::time(nullptr)));
  ScanPaused.store(1);
  return TRUE;
}

BOOL CScanProgressDlg::ResumeJob() {
  m_ScanState.store(SCAN_RUNNING);
  EndScanPause();
  return TRUE;
}
