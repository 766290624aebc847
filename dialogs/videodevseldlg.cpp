#include "dialogs/videodevseldlg.h"

namespace {

constexpr UINT IDD_VIDEO_DEV_SEL = 429;
const char16_t* const kMakers[] = {u"\u4F73\u80FD", u"\u5C3C\u5EB7", u"\u5927\u7586", u"\u677E\u4E0B",
                                   u"\u7D22\u5C3C", u"GoPro",        u"\u5BCC\u58EB", u"\u5176\u4ED6"};
const char16_t* const kContainers[] = {u"mov", u"mp4", u"mts"};

}  // namespace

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
  SetTitle(u"\u9009\u62E9\u76F8\u673A\u578B\u53F7\u53CA\u89C6\u9891\u683C\u5F0F");
  for (const char16_t* m : kMakers) m_cbMaker.AddString(m);
  for (const char16_t* c : kContainers) m_cbContainer.AddString(c);
  m_cbMaker.SetCurSel(0);
  m_cbContainer.SetCurSel(0);
  return TRUE;
}

void CVideoDevSelDlg::OnOK() {
  m_nContainer = m_cbContainer.GetCurSel();
  EndDialog(IDOK);
}
