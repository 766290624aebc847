// The saved-scan manager: lists the saved scans, resumes one, deletes one, re-attaches one to a
// device present now (through CFixSaveDataDlg, which returns the chosen device itself).
#pragma once

#include <functional>
#include <vector>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinlist.h"
#include "ckctrl/skinstatic.h"
#include "dialogs/scansavelist.h"

class CFixSaveDataDlg : public CSkinDialogEx {
 public:
  CFixSaveDataDlg(const ScanSaveEntry& entry, CWnd* parent);
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnBnClickedFix();
  // The partitions of 2 GiB or more, then every disk, as the enumeration last listed them.
  static PartInfoVector TargetRows();
  const PartInfo& GetChosen() const { return m_chosen; }
  void PreselectRow();

  CSkinListCtrl m_list;
  CTransparentStatic m_stCaption, m_stDevice, m_stPath, m_stPrompt;
  CSkinButton m_btnFix, m_btnClose;

 private:
  ScanSaveEntry m_entry;
  PartInfoVector m_rows;
  PartInfo m_chosen;
};

class CScanSaveDlg : public CSkinDialogEx {
 public:
  explicit CScanSaveDlg(CWnd* parent);
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void InitColumns();
  void FillList();
  BOOL CheckEntry(int index);
  void OnBnClickedLoad();
  void OnBnClickedDelete();
  void OnBnClickedFix();
  int SelectedRow() const;

  CSkinListCtrl m_list;
  CSkinButton m_btnLoad, m_btnClose, m_btnDelete, m_btnFix;
  PartInfoVector m_vecSources;  // the sources present now
  std::vector<ListedScanSave> m_entries;
  int m_nChosen = -1;
  // The device chooser of Fix (the re-attach dialog; tests script it). TRUE with a device.
  std::function<BOOL(const ScanSaveEntry&, PartInfo*)> m_chooseTarget;
};

// The device panel's saved-scan chooser: the manager over the present sources; TRUE with the
// chosen entry's save time.
BOOL RunScanSaveManager(const PartInfoVector& sources, CString* saveTime);
