/*
 * Sets up the camera-video source dialog: it fills the maker list from translated language keys
 * and the container list with three fixed names, selects the first entry of each, and on OK keeps
 * the container index before closing.
 */
#include "dialogs/videodevseldlg.h"

#include "core/config.h"

namespace {

constexpr UINT IDD_VIDEO_DEV_SEL = 429;
const char16_t* const kContainers[] = {u"mov", u"mp4", u"mts"};

}  // namespace

// The list shows the makers in this order, each through GetLangText.
const std::array<const char16_t*, 8> kVideoMakerKeys = {u"CameraCanon",     u"CameraNikon", u"CameraDji",
                                                        u"CameraPanasonic", u"CameraSony",  u"CameraGoPro",
                                                        u"CameraFujifilm",  u"CameraOther"};

CVideoDevSelDlg::CVideoDevSelDlg(CWnd* parent) : CSkinDialogEx(IDD_VIDEO_DEV_SEL, parent) {}

void CVideoDevSelDlg::DoDataExchange() {
  DDX_Control(1145, m_cbMaker);
  DDX_Control(1147, m_cbContainer);
  DDX_Control(1, m_btnOk);
  DDX_Control(2, m_btnCancel);
  DDX_Control(1044, m_stMaker);
  DDX_Control(1043, m_stContainer);
}

BOOL CVideoDevSelDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"SelCameraVideo"));
  for (const char16_t* key : kVideoMakerKeys) m_cbMaker.AddString(GetLangText(key));
  for (const char16_t* c : kContainers) m_cbContainer.AddString(c);
  m_cbMaker.SetCurSel(0);
  m_cbContainer.SetCurSel(0);
  return TRUE;
}

void CVideoDevSelDlg::OnOK() {
  // Read before EndDialog so that GetChosenContainer still answers after the dialog closes; the
  // index follows kContainers, e.g. 1 for "mp4". OnOK is the only shown place that sets it.
  m_nContainer = m_cbContainer.GetCurSel();
  EndDialog(IDOK);
}
