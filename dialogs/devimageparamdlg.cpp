/*
 * Asks for the folder a device image goes into and how much of the source to image. The size list
 * and its limits both come from kLimits: entry 0 images the whole source, and each later entry
 * caps the source's sector count. CheckImageTarget runs its checks in order and returns the first
 * refusal. CheckImageParam feeds it the folder text, the selected entry and the drive's free
 * space, then shows the refusal or replaces the job's source with the cut copy and sets
 * CloneTargetDir. The folder chooser filters folders against the job's source, which is lent to it
 * through a static pointer.
 */
#include "dialogs/devimageparamdlg.h"

#include <filesystem>
#include <iterator>

#include "core/config.h"
#include "core/timetext.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/deviceimage.h"
#include "scan/recoverwrite.h"
#include "sources/device.h"

namespace {

constexpr UINT IDD_DEV_IMAGE_PARAM = 431;
constexpr UINT64 kLimits[] = {0, 0x100000, 0x200000, 0x800000, 0x1000000, 0x2000000};

}  // namespace

// An index outside the table, such as -1 from an empty selection, gives 0: the whole source.
UINT64 ImageSizeLimit(int index) { return index > 0 && index < int(std::size(kLimits)) ? kLimits[index] : 0; }

std::vector<CString> ImageSizeChoices() {
  std::vector<CString> out{GetLangText(u"CloneWhole")};
  // Added in kLimits order, so a list index is also the index into kLimits.
  for (size_t i = 1; i < std::size(kLimits); ++i) out.push_back(GetSizeTextMB(kLimits[i]));
  return out;
}

ImageParamCheck CheckImageTarget(const CString& folder, const PartInfo& source, int sizeIndex,
                                 UINT64 freeBytes, PartInfo* cut) {
  if (folder.IsEmpty()) return ImageParamCheck::NoFolder;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder.ToUtf8(), ec)) return ImageParamCheck::BadFolder;
  // Writing the image onto the device being imaged would overwrite what it is to save.
  if (CheckTargetNotOnSource(folder, source) != TARGET_OK) return ImageParamCheck::OnSource;
  *cut = source;
  const UINT64 limit = ImageSizeLimit(sizeIndex);
  // The limit only ever shrinks the count. cut is written only after the folder checks pass.
  if (limit != 0 && cut->sectorCount > limit) cut->sectorCount = limit;
  // The free space must hold 110 % of the image, computed as (count / 100) * 110. For 0x100000
  // sectors that is 10485 * 110 = 1153350 sectors of free space. Counts below 100 need none.
  if (freeBytes != 0 && (freeBytes >> 9) < (cut->sectorCount / 100) * 110) return ImageParamCheck::NoSpace;
  return ImageParamCheck::Ok;
}

CString ImageParamMessage(ImageParamCheck result) {
  switch (result) {
    case ImageParamCheck::NoFolder:
      return GetLangText(u"CloneSelFolder");
    case ImageParamCheck::BadFolder:
      return GetLangText(u"CloneFolderErr");
    case ImageParamCheck::OnSource:
      return GetLangText(u"CloneOnSource");
    case ImageParamCheck::NoSpace:
      return GetLangText(u"CloneNoSpace");
    case ImageParamCheck::Ok:
      break;
  }
  // Ok and any other value give an empty text.
  return CString();
}

CDevImageParamDlg::CDevImageParamDlg(DeepScanJob& job, CWnd* parent)
    : CSkinDialogEx(IDD_DEV_IMAGE_PARAM, parent), m_job(job) {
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
  SetTitle(GetLangText(u"CloneParamTitle"));
  for (const CString& s : ImageSizeChoices()) m_cbSize.AddString(s);
  m_cbSize.SetCurSel(0);
  return TRUE;
}

void CDevImageParamDlg::OnBnClickedSelDir() {
  CString folder;
  folder = m_editFolder.GetText();
  // The chooser takes a plain function: the source it checks against is lent for its run.
  static thread_local const PartInfo* chosenFor = nullptr;
  chosenFor = &m_job.source;
  const auto mayWriteIn = [](const CString& f) {
    return chosenFor && CheckTargetNotOnSource(f, *chosenFor) == TARGET_OK;
  };
  const BOOL chosen = SelectTargetFolder(folder, GetLangText(u"SelPath"), mayWriteIn);
  // Cleared after the run, so a later call of the filter outside the chooser refuses every folder.
  chosenFor = nullptr;
  if (chosen) m_editFolder.SetWindowText(folder);
}

BOOL CDevImageParamDlg::CheckImageParam() {
  m_strFolder = m_editFolder.GetText();
  const PartInfo& source = m_job.source;
  // An empty folder is refused by the checks before the free space is looked at.
  const UINT64 freeBytes = m_strFolder.IsEmpty() ? 0 : GetDriveFreeBytes(m_strFolder);
  PartInfo cut;
  const ImageParamCheck result = CheckImageTarget(m_strFolder, source, m_cbSize.GetCurSel(), freeBytes, &cut);
  if (result != ImageParamCheck::Ok) {
    ShowMessageDlg(ImageParamMessage(result), CString(), CString());
    return FALSE;
  }
  // The job and CloneTargetDir change only after every check has passed.
  m_job.source = cut;
  CloneTargetDir = m_strFolder;
  return TRUE;
}

void CDevImageParamDlg::OnOK() {
  if (CheckImageParam()) EndDialog(IDOK);
}
