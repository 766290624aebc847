#include "dialogs/saveparamdlg.h"

#include <sys/stat.h>

#include <algorithm>
#include <initializer_list>
#include <string>

#include "core/config.h"
#include "core/pathutil.h"
#include "core/scanshared.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/deepscanjob.h"
#include "scan/recoverwrite.h"
#include "sources/device.h"
#include "ui/mainwnd.h"

namespace {

constexpr UINT IDD_SAVE_PARAM = 175;

bool FolderExists(const CString& folder) {
  struct stat st;
  return stat(folder.ToUtf8().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeTargetFolder(const CString& folder) { return MakeFolderPath(folder, 0755) != FALSE; }

// The chooser may make a folder only where a recovery may write.
bool MayWriteTargetIn(const CString& folder) {
  return CheckTargetNotOnSource(folder, CurrentJobSource()) == TARGET_OK;
}

// The deepest folder above path that exists; empty for a relative path.
CString NearestExistingFolder(const CString& path, bool (*folderExists)(const CString&)) {
  std::string p = path.ToUtf8();
  if (p.empty() || p[0] != '/') return CString();
  while (p != "/") {
    p.erase(std::max<size_t>(p.find_last_of('/'), 1));
    if (folderExists(CString::FromUtf8(p))) return CString::FromUtf8(p);
  }
  return CString();
}

}  // namespace

SaveDirChecks DefaultSaveDirChecks() {
  return {&FolderExists, &GetDriveFreeBytes, &CheckTargetNotOnSource, &MakeTargetFolder};
}

namespace {

// The first folder below above on the way to folder.
CString FolderBelow(const CString& above, const CString& folder) {
  const int from = above == u"/" ? 1 : above.GetLength() + 1;
  const int slash = folder.Find(u'/', from);
  return slash < 0 ? folder : folder.Left(slash);
}

CString CheckedSaveDir(const CString& folder, UINT64 totalBytes, const PartInfo& source,
                       const SaveDirChecks& c, CString& made) {
  if (folder.IsEmpty()) return u"NeedSaveDir";
  if (!c.folderExists(folder)) {
    // A typed folder that does not exist yet is made, but only after the folder it goes into
    // has passed the source check: nothing is ever made on the source.
    const CString above = NearestExistingFolder(folder, c.folderExists);
    if (above.IsEmpty()) return u"SuiSaveDirNotMade";
    const DWORD where = c.targetCheck(above, source);
    if (where == TARGET_ON_SOURCE) return u"SaveDirInRecoverPart";
    if (where != TARGET_OK) return u"SaveDirErr";
    const bool madeAll = c.makeFolders(folder);
    if (c.folderExists(FolderBelow(above, folder))) made = FolderBelow(above, folder);
    if (!madeAll) return u"SuiSaveDirNotMade";
  }
  // Any partition of the disk being recovered is refused, not only the same volume: writing
  // there can overwrite the very data that is being recovered.
  const DWORD where = c.targetCheck(folder, source);
  if (where == TARGET_ON_SOURCE) return u"SaveDirInRecoverPart";
  if (where != TARGET_OK) return u"SaveDirErr";
  const UINT64 free = c.freeBytes(folder);
  if (free != 0 && free < (totalBytes / 100) * 103) return u"SavePartSmall";
  return CString();
}

}  // namespace

CString SaveDirRefusal(const CString& folder, UINT64 totalBytes, const PartInfo& source,
                       const SaveDirChecks& c, CString* made) {
  CString madeHere;
  const CString refusal = CheckedSaveDir(folder, totalBytes, source, c, madeHere);
  // A refused folder is not left behind by the check that made it.
  if (!refusal.IsEmpty() && !madeHere.IsEmpty()) {
    RemoveMadeFolders(folder, madeHere);
    madeHere.Empty();
  }
  if (made) *made = madeHere;
  return refusal;
}

CSaveParamDlg::CSaveParamDlg(CWnd* parent)
    : CSkinDialogEx(IDD_SAVE_PARAM, parent),
      m_checks(DefaultSaveDirChecks()),
      m_owner(CurrentOwnerWindow()) {}

void CSaveParamDlg::DoDataExchange() {
  DDX_Control(1028, m_edtFolder);
  DDX_Control(1029, m_btnSelDir);
  DDX_Control(1051, m_txtPrompt);
  DDX_Control(1052, m_txtWarning);
  DDX_Control(1030, m_grpExisting);
  DDX_Control(1031, m_grpReadError);
  for (int i = 0; i < 6; ++i) DDX_Control(1022 + i, m_radios[i]);
  DDX_Control(3, m_btnAdvanced);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnCancel);
}

BOOL CSaveParamDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  if (m_nExistingPolicy < 3) m_radios[m_nExistingPolicy].SetCheck(BST_CHECKED);
  if (m_nReadErrorMode < 3) m_radios[3 + m_nReadErrorMode].SetCheck(BST_CHECKED);
  m_edtFolder.SetWindowText(LastRecoverDir);
  // The last folder is a proposal: a folder typed after a click replaces it.
  m_edtFolder.m_bSelectAllOnFocus = true;
  SetIcon();
  SetTitle(GetLangText(u"RfRecoverOptions"));
  m_txtWarning.m_crText = 0x0000FF;
  m_txtWarning.SetText(GetLangText(u"SaveOtherPart"));
  m_txtPrompt.SetText(GetLangText(u"SelSaveDir"));
  m_btnOk.SetBitmaps(374, 373, 373, 374, 374);
  m_btnOk.m_crText = 0xFFFFFF;
  m_btnOk.m_crTextDisabled = 0x99A8AC;
  if (GetSoftCfg(u"ShowSaveSet") == u"1") m_btnAdvanced.ShowWindow(SW_SHOW);
  m_btnSelDir.SetWindowText(GetLangText(u"SelDir"));
  m_btnAdvanced.SetWindowText(GetLangText(u"AdvSet"));
  m_btnOk.SetWindowText(GetLangText(u"OK"));
  m_btnCancel.SetWindowText(GetLangText(u"Cancel"));
  // A taken name is either replaced (a regular file only) or the file gets a free name. There is
  // no question per file, so "ask" is not offered: the other two move up into its place.
  m_radios[0].ShowWindow(SW_HIDE);
  m_radios[2].setGeometry(m_radios[1].geometry());
  m_radios[1].setGeometry(m_radios[0].geometry());
  if (m_nExistingPolicy == EXISTING_ASK) m_radios[2].SetCheck(BST_CHECKED);
  m_radios[1].SetWindowText(GetLangText(u"OverwriteFile"));
  m_radios[2].SetWindowText(GetLangText(u"SaveNewName"));
  for (DWORD mode = READERR_CLEAR; mode <= READERR_IGNORE; ++mode)
    m_radios[3 + mode].SetWindowText(GetLangText(ReadErrorModeTextKey(mode)));
  m_grpExisting.SetWindowText(GetLangText(u"ExistFileGroup"));
  m_grpReadError.SetWindowText(GetLangText(u"ReadErrGroup"));
  OnCommandId(3, [this] { OnBnClickedAdvanced(); });
  OnCommandId(1029, [this] { OnBnClickedSelDir(); });
  // Placed over the window it was asked from, on that window's screen, not where the system puts it.
  CenterWndOnOwner(this, m_owner);
  return TRUE;
}

void CSaveParamDlg::OnBnClickedAdvanced() {
  const int grow = m_bExpanded ? -SAVEPARAM_ADVANCED_PX : SAVEPARAM_ADVANCED_PX;
  // Expanded, the option groups take the buttons' row and the buttons go below them, so that
  // OK and Cancel end the dialog as they do when it is small.
  if (!m_bExpanded) m_nGroupsRise = m_grpExisting.y() - m_btnOk.y();
  const int groupsBy = m_bExpanded ? m_nGroupsRise : -m_nGroupsRise;
  m_bExpanded = !m_bExpanded;
  for (QWidget* w : std::initializer_list<QWidget*>{&m_btnAdvanced, &m_btnOk, &m_btnCancel})
    w->move(w->x(), w->y() + grow);
  for (QWidget* w : std::initializer_list<QWidget*>{&m_grpExisting, &m_grpReadError})
    w->move(w->x(), w->y() + groupsBy);
  for (CSkinCRButton& radio : m_radios) radio.move(radio.x(), radio.y() + groupsBy);
  m_btnAdvanced.SetWindowText(GetLangText(m_bExpanded ? u"GeneralSet" : u"AdvSet"));
  ResizeInPlace(this, width(), height() + grow);
}

void CSaveParamDlg::OnBnClickedSelDir() {
  CString path = m_edtFolder.GetText();
  if (SelectTargetFolder(path, GetLangText(u"SelPath"), &MayWriteTargetIn)) m_edtFolder.SetWindowText(path);
}

BOOL CSaveParamDlg::CheckSaveDir() {
  const CString refusal =
      SaveDirRefusal(m_strFolder, m_nBytes, CurrentJobSource(), m_checks, &m_strMadeFolder);
  if (refusal.IsEmpty()) return TRUE;
  ShowMessageDlg(GetLangText(refusal), CString(), CString());
  return FALSE;
}

void CSaveParamDlg::OnOK() {
  m_strFolder = m_edtFolder.GetText();
  if (!CheckSaveDir()) return;
  for (DWORD i = 0; i < 3; ++i)
    if (m_radios[i].GetCheck()) {
      m_nExistingPolicy = i;
      break;
    }
  for (DWORD i = 0; i < 3; ++i)
    if (m_radios[3 + i].GetCheck()) {
      m_nReadErrorMode = i;
      break;
    }
  LastRecoverDir = m_strFolder;
  EndDialog(IDOK);
}

BOOL RunSaveParamDlg(DWORD files, UINT64 bytes, HWND, CString* folder, DWORD* policy, DWORD* readErrorMode,
                     CString* madeFolder) {
  CSaveParamDlg dlg(nullptr);
  dlg.m_nFiles = files;
  dlg.m_nBytes = bytes;
  if (dlg.DoModal() != IDOK) return FALSE;
  if (folder) *folder = dlg.m_strFolder;
  if (madeFolder) *madeFolder = dlg.m_strMadeFolder;
  if (policy) *policy = dlg.m_nExistingPolicy;
  if (readErrorMode) *readErrorMode = dlg.m_nReadErrorMode;
  return TRUE;
}
