// The device page: where the user picks the source to scan for the chosen recovery mode.
#pragma once

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"

class CDevSelDlg : public CSkinChildDialog {
 public:
  explicit CDevSelDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnSkinSize(int cx, int cy) override;
  // For the mode just chosen.
  void PreparePage();
  // Shows or hides the page; a shown page enumerates again when a refresh is pending.
  void ShowPage(BOOL show);
  // Enumerates the sources again.
  void RefreshDevices();

  BOOL m_bPageShown = FALSE;
  BOOL m_bRefreshPending = TRUE;

  CSkinButton m_btnBack;

 private:
  void OnBnClickedBack();
};
