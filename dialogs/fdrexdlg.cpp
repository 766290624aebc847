#include "dialogs/fdrexdlg.h"

#include "sources/filestore.h"

CFdrexDlg::CFdrexDlg(CWnd* parent) : CSkinChildDialog(278, parent), m_dlgScanProgress(this) {}

BOOL CFdrexDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_crText = 0x303030;
  m_dlgScanProgress.Create();
  m_bReady = true;
  UpdateText();
  return TRUE;
}

void CFdrexDlg::OnSkinSize(int cx, int cy) {
  if (!m_bReady) return;
  const int top = m_nLayout == RESULT_LAYOUT_SCANNING ? (cy - 60) / 2 : 2;
  m_dlgScanProgress.MoveWindow(5, top, cx - 10, 60);
  m_dlgScanProgress.ShowWindow(m_nLayout == RESULT_LAYOUT_RESULTS ? SW_HIDE : SW_SHOW);
  if (CWnd* label = GetDlgItem(1050))
    label->MoveWindow(20, m_nLayout == RESULT_LAYOUT_RESULTS ? 20 : 80, cx - 40, 60);
}

void CFdrexDlg::SetLayout(int layout) {
  m_nLayout = layout;
  OnSkinSize(width(), height());
  UpdateText();
}

void CFdrexDlg::SelectView(int view) {
  if (TheFileStore().CurrentView() == view) return;
  TheFileStore().SetCurrentView(view);
}

void CFdrexDlg::ResetResultPage(BOOL newJob) {
  if (newJob) m_dlgScanProgress.m_ScanState.store(SCAN_RUNNING);
  UpdateText();
}

void CFdrexDlg::EnableViews(BOOL enable) { m_bViewsEnabled = enable; }

void CFdrexDlg::UpdateText() {
  if (CWnd* label = GetDlgItem(1050))
    label->SetWindowText(
        u"Result page: the found files by folder, type and date, with their preview and the Recover button.");
}
