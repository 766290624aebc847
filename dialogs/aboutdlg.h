// The About dialog: program name, version, web address, rights holder, contact mail and the
// installation's service number.
#pragma once

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"

// The configuration value "Web" as the label shows it: without its scheme (everything up to
// the first "://", unless that stands at the start) and without one trailing "/".
CString WebAddressForLabel(const CString& web);
// "Label: value", the label being the language text of langKey.
CString KeyValueText(const CString& langKey, const CString& value);
// What follows the version number: the system the program was built for.
CString PlatformVersionText();

class CAboutDlg : public CSkinDialogEx {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;

  CTransparentStatic m_stName;     // 1037
  CTransparentStatic m_stRights;   // 1038
  CTransparentStatic m_stWeb;      // 1008
  CTransparentStatic m_stVersion;  // 1002
  CTransparentStatic m_stSpare;    // 1003, always hidden
  CTransparentStatic m_stCreator;  // 1004, always hidden
  CTransparentStatic m_stMail;     // 1005
  CTransparentStatic m_stServe;    // 1006, brand group A only
  CSkinButton m_btnOK;

 private:
  void FillBrandLabels();
  // Moves the shown label rows up over the hidden ones, and the button after them; the
  // height freed.
  int CloseUpRows();
};

// Runs the About dialog modally.
void ShowAboutDialog(CWnd* parent);
