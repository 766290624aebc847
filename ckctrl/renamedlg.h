// The rename dialog of a found file or folder, and the Rename command the result views share.
#pragma once

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinstatic.h"
#include "sources/filestore.h"

class CFixFileInfoDlg : public CSkinDialogEx {
 public:
  explicit CFixFileInfoDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  // Takes the typed text as it is: the store decides what it accepts.
  void OnOK() override;

  CString m_strNewName;
  CTransparentStatic m_txtLabel;
  CSkinEdit m_edtName;
  CSkinButton m_btnOk;
  CSkinButton m_btnCancel;
};

// Rename of the entry under a view's context menu: asks for the name and tells the user what the
// store made of it ("RenameOK" / "RenameFailed"; "RightClickToRename" without an entry).
// Cancel changes nothing.
void RenameFoundEntry(FileStore* store, DWORD key, DWORD index, CWnd* parent);
