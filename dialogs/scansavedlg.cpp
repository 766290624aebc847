#include "dialogs/scansavedlg.h"

#include <ctime>

#include "core/config.h"
#include "core/textutil.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"
#include "scan/scansave.h"
#include "scan/scansavemedium.h"
#include "sources/device.h"
#include "sources/sourcelists.h"
#include "ui/stdctrls.h"

namespace {

constexpr UINT IDD_SCAN_SAVE = 398, IDD_FIX_SAVE_DATA = 415;
constexpr UINT64 kFixMinSectors = 0x400000;

void Tell(const CString& text) { ShowMessageDlg(text, CString(), CString()); }

CString WithText(const char16_t* key, const CString& value) {
  CString s;
  s.Format(GetLangText(key).GetString(), value.GetString());
  return s;
}

void SetupList(CSkinListCtrl& list) {
  list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  list.InitControl(FALSE);
  list.SetRowHeight(25);
}

}  // namespace

// ---- re-attach ----

CFixSaveDataDlg::CFixSaveDataDlg(const ScanSaveEntry& entry, CWnd* parent)
    : CSkinDialogEx(IDD_FIX_SAVE_DATA, parent), m_entry(entry) {
  OnCommandId(1138, [this] { OnBnClickedFix(); });
  OnCommandId(1139, [this] { EndDialog(IDCANCEL); });
}

void CFixSaveDataDlg::DoDataExchange() {
  DDX_Control(1041, m_list);
  DDX_Control(1134, m_stCaption);
  DDX_Control(1135, m_stDevice);
  DDX_Control(1136, m_stPath);
  DDX_Control(1137, m_stPrompt);
  DDX_Control(1138, m_btnFix);
  DDX_Control(1139, m_btnClose);
}

PartInfoVector CFixSaveDataDlg::TargetRows() {
  PartInfoVector parts, disks, rows;
  CopyPartList(parts);
  CopyDiskList(disks);
  for (const PartInfo& p : parts)
    if (p.sectorCount >= kFixMinSectors) rows.push_back(p);
  rows.insert(rows.end(), disks.begin(), disks.end());
  return rows;
}

BOOL CFixSaveDataDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"FixScanSaveTitle"));
  SetupList(m_list);
  const char16_t* heads[] = {u"ColCaption", u"ColDeviceDesc", u"ColDevicePath", u"ColStartLba", u"Size"};
  const int widths[] = {150, 180, 100, 80, 80};
  for (int c = 0; c < 5; ++c) m_list.InsertColumn(c, GetLangText(heads[c]), LVCFMT_LEFT, widths[c]);
  // The rows keep their sources: a hot-plug while the dialog is open cannot shift the choice.
  m_rows = TargetRows();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const PartInfo& p = m_rows[i];
    const int row = m_list.InsertItem(int(i), SourceDisplayName(p));
    m_list.SetItemText(row, 1, p.diskName);
    m_list.SetItemText(row, 2, p.devicePath);
    m_list.SetItemText(row, 3, GetSizeTextMB(p.firstSector));
    m_list.SetItemText(row, 4, GetSizeTextMB(p.sectorCount));
  }
  // Sizes and starts read wrong when cut: they keep their whole width; names and paths give way.
  m_list.FitColumns({3, 4});
  PreselectRow();
  m_stCaption.SetText(WithText(u"CurCaption", ScanSaveText(m_entry.caption)));
  m_stDevice.SetText(WithText(u"CurDeviceDesc", ScanSaveText(m_entry.deviceText)));
  m_stPath.SetText(WithText(u"CurDevicePath", ScanSaveText(m_entry.devicePath)));
  return TRUE;
}

void CFixSaveDataDlg::PreselectRow() {
  // The list would otherwise start on its first row, which may be an unallocated area: the
  // entry's own device when it is listed, else the first disk, is where the choice starts.
  int device = -1, disk = -1;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const PartInfo& p = m_rows[i];
    if (p.kind == PART_KIND_RAWRANGE) continue;
    if (device < 0 && ScanSaveEntryIsSource(m_entry, p, m_entry.deviceKey != 0 ? SourceIdentityKey(p) : 0))
      device = int(i);
    if (disk < 0 && p.kind == PART_KIND_DISK) disk = int(i);
  }
  if (device >= 0)
    m_list.SetItemState(device, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  else if (disk >= 0)
    m_list.SetItemState(disk, LVIS_FOCUSED, LVIS_FOCUSED);
}

void CFixSaveDataDlg::OnBnClickedFix() {
  int row = -1;
  for (int i = 0; i < m_list.GetItemCount() && row < 0; ++i)
    if (m_list.GetItemState(i, LVIS_SELECTED)) row = i;
  // The framed row (the one preselected, or the keyboard's) counts as chosen.
  for (int i = 0; i < m_list.GetItemCount() && row < 0; ++i)
    if (m_list.GetItemState(i, LVIS_FOCUSED)) row = i;
  if (row < 0) {
    Tell(GetLangText(u"PleaseSelDev"));
    return;
  }
  if (!ShowMessageDlg(GetLangText(u"SureFixScanSave"), GetLangText(u"Ok"), GetLangText(u"Cancel"))) return;
  if (size_t(row) >= m_rows.size()) {
    Tell(GetLangText(u"ListChanged"));
    return;
  }
  m_chosen = m_rows[size_t(row)];
  EndDialog(IDOK);
}

// ---- the manager ----

CScanSaveDlg::CScanSaveDlg(CWnd* parent) : CSkinDialogEx(IDD_SCAN_SAVE, parent) {
  OnCommandId(1, [this] { OnBnClickedLoad(); });
  OnCommandId(1123, [this] { OnBnClickedDelete(); });
  OnCommandId(1124, [this] { OnBnClickedFix(); });
  m_chooseTarget = [this](const ScanSaveEntry& entry, PartInfo* out) {
    CFixSaveDataDlg dlg(entry, this);
    if (dlg.DoModal() != IDOK) return FALSE;
    *out = dlg.GetChosen();
    return TRUE;
  };
}

void CScanSaveDlg::DoDataExchange() {
  DDX_Control(1041, m_list);
  DDX_Control(1, m_btnLoad);
  DDX_Control(2, m_btnClose);
  DDX_Control(1123, m_btnDelete);
  DDX_Control(1124, m_btnFix);
}

BOOL CScanSaveDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"LoadScanSave"));
  InitColumns();
  FillList();
  m_btnDelete.SetWindowText(GetLangText(u"Delete"));
  m_btnFix.SetWindowText(GetLangText(u"Fix"));
  m_btnLoad.SetWindowText(GetLangText(u"Resume"));
  m_btnClose.SetWindowText(GetLangText(u"Cancel"));
  return TRUE;
}

void CScanSaveDlg::InitColumns() {
  SetupList(m_list);
  const char16_t* keys[] = {u"ScanSaveTime",    u"RecoveryMode", u"PercentScanned",
                            u"ReadSuccessRate", u"DevDesc",      u"SavePath"};
  const int widths[] = {140, 150, 80, 90, 150, 210};
  for (int c = 0; c < 6; ++c) m_list.InsertColumn(c, GetLangText(keys[c]), LVCFMT_LEFT, widths[c]);
}

void CScanSaveDlg::FillList() {
  m_list.DeleteAllItems();
  ListScanSaves(m_entries);
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const ScanSaveEntry& e = m_entries[i].entry;
    const int row = m_list.InsertItem(int(i), ScanSaveText(e.saveTime));
    m_list.SetItemText(row, 1, ScanSaveModeName(e.mode, e.videoKind));
    m_list.SetItemText(row, 2, ScanSaveText(e.scanned));
    m_list.SetItemText(row, 3, ScanSaveText(e.readSuccess));
    m_list.SetItemText(row, 4, ScanSaveText(e.caption));
    m_list.SetItemText(row, 5, m_entries[i].dataPath);
  }
}

int CScanSaveDlg::SelectedRow() const {
  for (int i = 0; i < m_list.GetItemCount(); ++i)
    if (m_list.GetItemState(i, LVIS_SELECTED)) return i;
  // The row the keyboard arrived on is framed as the current one: it counts as chosen.
  for (int i = 0; i < m_list.GetItemCount(); ++i)
    if (m_list.GetItemState(i, LVIS_FOCUSED)) return i;
  return -1;
}

BOOL CScanSaveDlg::CheckEntry(int index) {
  CString detail;
  const ScanSaveCheck check = CheckScanSave(m_entries[size_t(index)], m_vecSources, &detail);
  if (check == ScanSaveCheck::Ok) return TRUE;
  Tell(ScanSaveCheckText(check, detail, m_entries[size_t(index)].dataPath));
  return FALSE;
}

void CScanSaveDlg::OnBnClickedLoad() {
  const int row = SelectedRow();
  if (row < 0 || size_t(row) >= m_entries.size()) {
    Tell(GetLangText(u"SelScanSave"));
    return;
  }
  if (!CheckEntry(row)) return;
  if (!ShowMessageDlg(WithText(u"SureLoadScanSave", ScanSaveText(m_entries[size_t(row)].entry.saveTime)),
                      GetLangText(u"Yes"), GetLangText(u"No")))
    return;
  m_nChosen = row;
  EndDialog(IDOK);
}

void CScanSaveDlg::OnBnClickedDelete() {
  const int row = SelectedRow();
  if (row < 0 || size_t(row) >= m_entries.size()) {
    Tell(GetLangText(u"SelScanSave"));
    return;
  }
  // A save deleted cannot be had back: Enter keeps it.
  if (!ShowMessageDlg(WithText(u"SureDelScanSave", ScanSaveText(m_entries[size_t(row)].entry.saveTime)),
                      GetLangText(u"Yes"), GetLangText(u"No"), TRUE))
    return;
  if (!DeleteListedScanSave(m_entries[size_t(row)])) {
    Tell(GetLangText(u"DelFailed"));
    return;
  }
  // Positions behind the deleted entry moved: read the list again.
  FillList();
  Tell(GetLangText(u"DelOK"));
}

void CScanSaveDlg::OnBnClickedFix() {
  const int row = SelectedRow();
  if (row < 0 || size_t(row) >= m_entries.size()) {
    Tell(GetLangText(u"SelScanSave"));
    return;
  }
  PartInfo target;
  const ListedScanSave& item = m_entries[size_t(row)];
  if (!m_chooseTarget || !m_chooseTarget(item.entry, &target)) return;
  // A device of another size cannot hold the medium scanned: told before any access is asked for.
  const CString bySize = MoveSizeRefusal(item.entry, target);
  if (!bySize.IsEmpty()) {
    Tell(ScanSaveNotMovedText(target, bySize));
    return;
  }
  // A device the user may not open is read through the system's disk service, as a scan reads it.
  CString advice;
  if (!EnsureDeviceReadable(target.devicePath, &advice)) {
    Tell(ScanSaveNotMovedText(target, GetLangText(u"FixWhyNoAccess") + u" " + advice));
    return;
  }
  // Only the medium the scan was made of may take it over, under whatever node or serial.
  const SavedMediumCheck check = CheckSavedScanMedium(item.dataPath, target, false);
  if (SavedScanUnusable(check)) {
    Tell(SavedScanRefusalText(check, item.dataPath, SourceDisplayName(target)));
    return;
  }
  if (check != SavedMediumCheck::Same) {
    Tell(ScanSaveNotMovedText(target, MoveCheckRefusal(check, item, target)));
    return;
  }
  CString path, saveTime, why;
  GetFreeScanSavePath(time(nullptr), path, saveTime);
  if (!RetargetEntry(item, target, path, &why)) {
    Tell(why);
    return;
  }
  Tell(GetLangText(u"FixScanSaveOK"));
  FillList();
  // The moved save stays the chosen row: Resume takes it without another click.
  if (row < m_list.GetItemCount())
    m_list.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

BOOL RunScanSaveManager(const PartInfoVector& sources, CString* saveTime) {
  CScanSaveDlg dlg(nullptr);
  dlg.m_vecSources = sources;
  if (dlg.DoModal() != IDOK || dlg.m_nChosen < 0 || size_t(dlg.m_nChosen) >= dlg.m_entries.size())
    return FALSE;
  *saveTime = ScanSaveText(dlg.m_entries[size_t(dlg.m_nChosen)].entry.saveTime);
  return TRUE;
}
