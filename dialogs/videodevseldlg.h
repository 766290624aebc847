// The video-source dialog: before a video recovery the user names the camera maker (not used
// afterwards) and the container; the container's index becomes the chosen container.
#pragma once

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "ui/combobox.h"

class CVideoDevSelDlg : public CSkinDialogEx {
 public:
  explicit CVideoDevSelDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  // 0 "mov", 1 "mp4", 2 "mts": the container list's selection when OK was pressed.
  int GetChosenContainer() const { return m_nContainer; }

  CComboBox m_cbMaker, m_cbContainer;
  CSkinButton m_btnOk, m_btnCancel;
  CTransparentStatic m_stMaker, m_stContainer;

 private:
  int m_nContainer = 0;
};
