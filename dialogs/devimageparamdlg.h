// The device-image dialog: the folder the image goes into and how much of the source to image.
// On OK the scan source is cut to that size and the image job's folder is set.
#pragma once

#include <vector>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinedit.h"
#include "ckctrl/skinstatic.h"
#include "scan/deepscanjob.h"
#include "sources/partinfo.h"
#include "ui/combobox.h"

// The sector limit of each entry of the size list; 0 for the whole source.
UINT64 ImageSizeLimit(int sizeIndex);
// The size list's entries, in order: the whole source, then each limit as a size.
std::vector<CString> ImageSizeChoices();

enum class ImageParamCheck { Ok, NoFolder, BadFolder, OnSource, NoSpace };
// The checks of OK over their inputs: a folder is given, it is a folder, it does not lie on the
// device being imaged, and a known free space (freeBytes 0: unknown) holds the image with a 10 %
// margin. cut is the source cut to the chosen size.
ImageParamCheck CheckImageTarget(const CString& folder, const PartInfo& source, int sizeIndex,
                                 UINT64 freeBytes, PartInfo* cut);
// The message the dialog shows for a refusal.
CString ImageParamMessage(ImageParamCheck result);

class CDevImageParamDlg : public CSkinDialogEx {
 public:
  // OK cuts job's source to the chosen size.
  CDevImageParamDlg(DeepScanJob& job, CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnOK() override;
  // TRUE: the job's source is cut to the chosen size and CloneTargetDir names the folder.
  BOOL CheckImageParam();
  void OnBnClickedSelDir();

  CSkinEdit m_editFolder;
  CComboBox m_cbSize;
  CTransparentStatic m_stFolder, m_stSize;
  CSkinButton m_btnSelDir, m_btnOk, m_btnCancel;
  CString m_strFolder;
  DeepScanJob& m_job;
};
