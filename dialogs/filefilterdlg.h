// The search filter dialog: name keywords, a size range in KB and day ranges for the creation
// and modification times. It edits its own copy of the filter; the caller takes it back on OK.
#pragma once

#include <array>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinstatic.h"
#include "sources/filefilter.h"
#include "ui/datetimectrl.h"

// Whether a size field may hold text: digits only, at most 9, a 9-digit number beginning with 0,
// 10, 11, 12 or 13 (so at most 139,999,999 KB). The empty text is accepted.
bool IsAcceptedSizeText(const CString& text);
// "1024(KB)", "1.00(MB)", "1.00(GB)" of a size in KB.
CString FormatSizeKB(DWORD kib);
// The day of a packed bound (1980-01-01 for 0).
PickedDate FilterDayOf(PackedTime t);

// What the OK button checks, in its order: the language key of the first contradiction, or empty.
struct FilterInput {
  DWORD minKiB, maxKiB;
  std::array<PickedDate, 6> days;  // created, modified, accessed: each from, to
};
CString FilterInputRefusal(const FilterInput& in);

class CFileFilterSetDlg : public CSkinDialogEx {
 public:
  explicit CFileFilterSetDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  // The change check of a size field (edit 1087 or 1088).
  void ValidateSizeInput(CSkinEdit& edit, CString& lastText, CTransparentStatic& sizeText);

  FileFilter m_filter;
  CString m_strLastMin, m_strLastMax;

  CTransparentStatic m_txtKeyLabel, m_txtSizeLabel, m_txtMinSize, m_txtMaxSize;
  CTransparentStatic m_txtCreatedLabel, m_txtModifiedLabel;
  CSkinEdit m_edtKeys, m_edtMin, m_edtMax;
  std::array<CDateTimeCtrl, 6> m_dates;  // 1093, 1095, 1096, 1098, 1103, 1105
  CSkinButton m_btnOk, m_btnCancel;

 private:
  void InitControls();
  FilterInput ReadInput() const;
};
