/*
 * Holds the rename dialog and the Rename command. RenameFoundEntry checks under the store lock
 * that the entry still resolves, shows the dialog modally without the lock, and passes the typed
 * name to the store's RenameFile. It then reports the outcome in a message dialog. The dialog
 * fills its texts from the language table when it opens and copies the edit text into m_strNewName
 * on OK.
 */
#include "ckctrl/renamedlg.h"

#include "core/config.h"
#include "platform/msgdlg.h"

namespace {
constexpr UINT IDD_RENAME = 284;
}

CFixFileInfoDlg::CFixFileInfoDlg(CWnd* parent) : CSkinDialogEx(IDD_RENAME, parent) {}

// Binds the dialog's control ids to the member controls so that they are subclassed before
// OnInitDialog uses them.
void CFixFileInfoDlg::DoDataExchange() {
  DDX_Control(1122, m_txtLabel);
  DDX_Control(1110, m_edtName);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnCancel);
}

BOOL CFixFileInfoDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"Rename"));
  // The edit starts with whatever m_strNewName holds. RenameFoundEntry sets nothing, so it opens
  // empty there.
  m_edtName.SetWindowText(m_strNewName);
  m_edtName.setFocus();
  m_txtLabel.SetText(GetLangText(u"FileBigName") + u": ");
  m_btnOk.SetWindowText(GetLangText(u"OK"));
  m_btnCancel.SetWindowText(GetLangText(u"Cancel"));
  return TRUE;
}

void CFixFileInfoDlg::OnOK() {
  m_strNewName = m_edtName.GetText();
  EndDialog(IDOK);
}

void RenameFoundEntry(FileStore* store, DWORD key, DWORD index, CWnd* parent) {
  bool exists = false;
  // DWORD(-1) stands for no entry. The lock guard ends with this block, so the store is not held
  // while the modal dialog runs.
  if (store && index != DWORD(-1)) {
    auto guard = store->Lock();
    exists = store->ResolveEntry(key, index) != nullptr;
  }
  if (!exists) {
    ShowMessageDlg(GetLangText(u"RightClickToRename"), CString(), CString());
    return;
  }
  CFixFileInfoDlg dlg(parent);
  if (dlg.DoModal() != IDOK) return;
  // store is non-null here, since exists can only be true when store was given.
  const bool ok = store->RenameFile(key, index, dlg.m_strNewName);
  ShowMessageDlg(GetLangText(ok ? u"RenameOK" : u"RenameFailed"), CString(), CString());
}
