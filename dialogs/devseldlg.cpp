#include "dialogs/devseldlg.h"

#include "core/config.h"
#include "dialogs/vantomirdlg.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

CDevSelDlg::CDevSelDlg(CWnd* parent) : CSkinChildDialog(131, parent) {}

void CDevSelDlg::DoDataExchange() { DDX_Control(1000, m_btnBack); }

BOOL CDevSelDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  m_crText = 0x303030;
  m_btnBack.SetBitmaps(IDB_BTN_NORMAL, IDB_BTN_HOVER, IDB_BTN_PRESSED, IDB_BTN_DISABLED, IDB_BTN_FOCUS);
  m_btnBack.SetWindowText(GetLangText(u"Back"));
  OnCommandId(1000, [this] { OnBnClickedBack(); });
  if (CWnd* hint = GetDlgItem(1109))
    hint->SetWindowText(
        u"Device page: the disks, partitions, disk-image files and folders that can be scanned in the chosen "
        u"mode.");
  return TRUE;
}

void CDevSelDlg::OnSkinSize(int cx, int cy) {
  if (m_btnBack.parentWidget() != this) return;
  m_btnBack.MoveWindow(cx - 96, cy - 40, 88, 32);
}

void CDevSelDlg::PreparePage() { m_btnBack.ShowWindow(GetSoftCfg(u"ShowDev") == u"1" ? SW_HIDE : SW_SHOW); }

void CDevSelDlg::ShowPage(BOOL show) {
  ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_bPageShown = show;
  if (show && m_bRefreshPending) {
    m_bRefreshPending = FALSE;
    RefreshDevices();
  }
}

void CDevSelDlg::RefreshDevices() {}

void CDevSelDlg::OnBnClickedBack() {
  m_bPageShown = FALSE;
  if (auto* main = dynamic_cast<CVantomirDlg*>(GetParent())) main->ShowModeMenu();
}
