// The deep-scan parameter dialog: a general page (scan and priority ranges, options) and a
// file-type page under two tabs. OK stores the parameters and narrows the scan source to the
// chosen range; Close changes nothing.
#pragma once

#include "ckctrl/fileformattree.h"
#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinstatic.h"
#include "scan/deepscanjob.h"
#include "scan/scanrange.h"

class CDeepScanNormalSetDlg : public CSkinChildDialog {
 public:
  CDeepScanNormalSetDlg(const DeepScanParam& param, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  // The range checks of OK; a message names the first failure.
  BOOL CheckRanges();
  // The edited parameters, starting from the copy the dialog was opened with.
  BOOL SaveParam(DeepScanParam* out);

  CSkinEdit m_edit[4];            // 1078 scan start, 1079 scan size, 1080 priority start, 1081 priority size
  CSkinCRButton m_chkOption[13];  // options 0 to 10, then the two hidden boxes
  CTransparentStatic m_stLabel[10];
  DeepScanParam m_param;
  UINT64 m_nSourceEnd = 0;  // the device's sectors; 0 when unknown

 private:
  void OnEditChanged(int which);
};

class CDeepScanFileSetDlg : public CSkinChildDialog {
 public:
  explicit CDeepScanFileSetDlg(CWnd* parent);
  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  // Writes the categories' and types' ticks of the tree into the file-type catalogue.
  void ApplyChoices();

  CFileFormatTreeCtrl m_tree;  // 1083
};

class CDeepScanSetDlg : public CSkinDialogEx {
 public:
  // OK writes the parameters and the source narrowed to their range into job.
  CDeepScanSetDlg(DeepScanJob& job, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  void ShowTab(int tab);  // 0 general, 1 file types

  CSkinButton m_btnTabNormal, m_btnTabFile;
  CDeepScanNormalSetDlg m_pageNormal;
  CDeepScanFileSetDlg m_pageFile;
  CSkinButton m_btnHelp, m_btnDefault, m_btnOk, m_btnClose;
  CTransparentStatic m_stHint;
  int m_nTabRect[4] = {25, 100, 105, 180};
  DeepScanParam m_param;
  DeepScanJob& m_job;
};

// Runs the dialog on the job's parameters (the device page's parameter box is ticked). TRUE when
// OK gave the job new ones (they are remembered for the next scan, too).
BOOL RunDeepScanSetDlg(DeepScanJob& job, CWnd* parent);
