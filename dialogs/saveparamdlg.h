// The recovery options: the target folder and, in the advanced part, what to do with a name
// already in the target folder (replace a regular file, or a free name) and when a disk read
// fails. A typed folder that does not exist yet is made with its missing parents. A folder
// that is empty, cannot be made, is on the source being recovered or is short of space is
// refused with a message and the dialog stays open.
#pragma once

#include <QPointer>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinstatic.h"
#include "ckctrl/sxgroupbox.h"
#include "scan/recoverwrite.h"
#include "sources/partinfo.h"

constexpr int SAVEPARAM_ADVANCED_PX = 195;

// The checks behind the folder test, replaceable in tests.
struct SaveDirChecks {
  bool (*folderExists)(const CString& folder);
  UINT64 (*freeBytes)(const CString& folder);                           // 0: unknown
  DWORD (*targetCheck)(const CString& folder, const PartInfo& source);  // TARGET_OK, ...
  bool (*makeFolders)(const CString& folder);                           // with missing parents
};
SaveDirChecks DefaultSaveDirChecks();

// The language key of the refusal, or empty when the folder may be used. A missing folder is
// made (through the checks) once the existing folder above it passes the source check; *made
// is then the uppermost folder made, and a refusal after that removes them again.
CString SaveDirRefusal(const CString& folder, UINT64 totalBytes, const PartInfo& source,
                       const SaveDirChecks& c, CString* made = nullptr);

class CSaveParamDlg : public CSkinDialogEx {
 public:
  explicit CSaveParamDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  void OnBnClickedAdvanced();
  void OnBnClickedSelDir();
  BOOL CheckSaveDir();

  CString m_strFolder;
  CString m_strMadeFolder;                      // the uppermost folder the check made for m_strFolder, if any
  DWORD m_nExistingPolicy = EXISTING_NEW_NAME;  // keeping both is the safe start
  DWORD m_nReadErrorMode = READERR_DEFAULT;
  DWORD m_nFiles = 0;
  UINT64 m_nBytes = 0;
  BOOL m_bExpanded = FALSE;
  SaveDirChecks m_checks;

  CSkinEdit m_edtFolder;
  CSkinButton m_btnSelDir;
  CTransparentStatic m_txtPrompt;
  CTransparentStatic m_txtWarning;
  CSxGroupBox m_grpExisting;
  CSxGroupBox m_grpReadError;
  CSkinCRButton m_radios[6];  // 1022-1027
  CSkinButton m_btnAdvanced;
  CSkinButton m_btnOk;
  CSkinButton m_btnCancel;

 private:
  QPointer<QWidget> m_owner;  // the window in front when the options were asked for
  int m_nGroupsRise = 0;      // how far the option groups move up when expanded
};

// The options dialog as the recovery jobs ask for it (user-interface thread).
BOOL RunSaveParamDlg(DWORD files, UINT64 bytes, HWND parent, CString* folder, DWORD* policy,
                     DWORD* readErrorMode, CString* madeFolder);
