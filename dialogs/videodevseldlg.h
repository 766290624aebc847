// The video-source dialog: before a video recovery the user names the camera maker (not used
// afterwards) and the container; the container's index becomes the chosen container.
#pragma once

#include <array>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "ui/combobox.h"

// The language keys of the camera makers the first list offers, in order.
extern const std::array<const char16_t*, 8> kVideoMakerKeys;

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
