#include "dialogs/devimageparamdlg.h"

#include <filesystem>
#include <iterator>

#include "core/config.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/deviceimage.h"
#include "scan/recoverwrite.h"
#include "sources/device.h"

namespace {

constexpr UINT IDD_DEV_IMAGE_PARAM = 431;
const char16_t* const kSizes[] = {u"\u5B8C\u5168\u955C\u50CF", u"0.5GB", u"1GB", u"4GB", u"8GB", u"16GB"};
constexpr UINT64 kLimits[] = {0, 0x100000, 0x200000, 0x800000, 0x1000000, 0x2000000};

}  // namespace

UINT64 ImageSizeLimit(int index) { return index > 0 && index < int(std::size(kLimits)) ? kLimits[index] : 0; }

ImageParamCheck CheckImageTarget(const CString& folder, const PartInfo& source, int sizeIndex,
                                 UINT64 freeBytes, PartInfo* cut) {
  if (folder.IsEmpty()) return ImageParamCheck::NoFolder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder.ToUtf8(), ec)) return ImageParamCheck::BadFolder;
  // Writing the image onto the device being imaged would overwrite what it is to save.
  if (CheckTargetNotOnSource(folder, source) != TARGET_OK) return ImageParamCheck::OnSource;
  *cut = source;
  const UINT64 limit = ImageSizeLimit(sizeIndex);
  if (limit != 0 && cut->sectorCount > limit) cut->sectorCount = limit;
  if (freeBytes != 0 && (freeBytes >> 9) < (cut->sectorCount / 100) * 110) return ImageParamCheck::NoSpace;
  return ImageParamCheck::Ok;
}

CString ImageParamMessage(ImageParamCheck result) {
  switch (result) {
    case ImageParamCheck::NoFolder:
      return u"\u8BF7\u9009\u62E9\u955C\u50CF\u6587\u4EF6\u4FDD\u5B58\u76EE\u5F55\uFF01";
    case ImageParamCheck::BadFolder:
      return u"\u60A8\u9009\u62E9\u7684\u955C\u50CF\u6587\u4EF6\u4FDD\u5B58\u76EE\u5F55\u4E0D\u5408\u6CD5"
             u"\uFF01";
    case ImageParamCheck::OnSource:
      return u"\u955C\u50CF\u6587\u4EF6\u4E0D\u80FD\u4FDD\u5B58\u5230\u8981\u955C\u50CF\u7684\u8BBE\u5907"
             u"\u4E0A\uFF01";
    case ImageParamCheck::NoSpace:
      return u"\u60A8\u9009\u62E9\u7684\u955C\u50CF\u6587\u4EF6\u4FDD\u5B58\u5206\u533A\u7A7A\u95F4\u4E0D"
             u"\u8DB3\uFF01";
    case ImageParamCheck::Ok:
      break;
  }
  return CString();
}

CDevImageParamDlg::CDevImageParamDlg(CWnd* parent) : CSkinDialogEx(IDD_DEV_IMAGE_PARAM, parent) {
  OnCommandId(1148, [this] { OnBnClickedSelDir(); });
}

void CDevImageParamDlg::DoDataExchange() {
  DDX_Control(1045, m_editFolder);
  DDX_Control(1149, m_cbSize);
  DDX_Control(1150, m_stFolder);
  DDX_Control(1151, m_stSize);
  DDX_Control(1148, m_btnSelDir);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnCancel);
}

BOOL CDevImageParamDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(u"\u8BBE\u7F6E\u955C\u50CF\u53C2\u6570");
  for (const char16_t* s : kSizes) m_cbSize.AddString(s);
  m_cbSize.SetCurSel(0);
  return TRUE;
}

void CDevImageParamDlg::OnBnClickedSelDir() {
  CString folder;
  folder = m_editFolder.GetText();
  const auto mayWriteIn = [](const CString& f) {
    return CheckTargetNotOnSource(f, CopyCurScanPart()) == TARGET_OK;
  };
  if (SelectTargetFolder(folder, GetLangText(u"SelPath"), mayWriteIn)) m_editFolder.SetWindowText(folder);
}

BOOL CDevImageParamDlg::CheckImageParam() {
  m_strFolder = m_editFolder.GetText();
  const PartInfo source = CopyCurScanPart();
  const UINT64 freeBytes = m_strFolder.IsEmpty() ? 0 : GetDriveFreeBytes(m_strFolder);
  PartInfo cut;
  const ImageParamCheck result = CheckImageTarget(m_strFolder, source, m_cbSize.GetCurSel(), freeBytes, &cut);
  if (result != ImageParamCheck::Ok) {
    ShowMessageDlg(ImageParamMessage(result), CString(), CString());
    return FALSE;
  }
  SetScanSource(cut);
  CloneTargetDir = m_strFolder;
  return TRUE;
}

void CDevImageParamDlg::OnOK() {
  if (CheckImageParam()) EndDialog(IDOK);
}
