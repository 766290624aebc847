// CPreviewChildDlg: the preview window's content page.
#include "ckctrl/previewtypes.h"
#include "core/config.h"
#include "core/softreg.h"
#include "dialogs/previewdlg.h"
#include "platform/msgdlg.h"
#include "res/dlgtemplates.h"
#include "scan/recoverjob.h"
#include "ui/respictures.h"
#include "ui/respreviewart.h"

namespace {

// Control ids of the page template; DoDataExchange binds them to the members and OnCommand
// switches on them.
constexpr int IDC_HEX = 1012, IDC_IMAGE = 1013, IDC_EDIT = 1114, IDC_PICTURE = 1046;
constexpr int IDC_RECOVER = 1117, IDC_OPEN = 1118, IDC_CLOSE = 1116, IDC_HINT = 1119, IDC_INFO = 1120;
constexpr COLORREF kPageColour = 0xF8F7F6;    // RGB(246, 247, 248)
constexpr COLORREF kDisabledText = 0x99A8AC;  // RGB(172, 168, 153)
constexpr int kIdrAppIcon16 = 16;

// Normal, hover and pressed pictures, with the normal one also for the last two states; disabled
// text is drawn in the grey defined above.
void SetViewButtonPictures(CSkinButton& b) {
  b.SetBitmaps(IDB_VIEW_BTN_NORMAL, IDB_VIEW_BTN_HOVER, IDB_VIEW_BTN_DOWN, IDB_VIEW_BTN_NORMAL,
               IDB_VIEW_BTN_NORMAL);
  b.m_crTextDisabled = kDisabledText;
}

}  // namespace

CPreviewChildDlg::CPreviewChildDlg(CWnd* parent) : CSkinChildDialog(&dlgres::kPreviewPageTemplate, parent) {}

void CPreviewChildDlg::DoDataExchange() {
  DDX_Control(IDC_HEX, m_btnHex);
  DDX_Control(IDC_IMAGE, m_btnImage);
  DDX_Control(IDC_EDIT, m_edit);
  DDX_Control(IDC_PICTURE, m_picWnd);
  DDX_Control(IDC_RECOVER, m_btnRecover);
  DDX_Control(IDC_OPEN, m_btnOpen);
  DDX_Control(IDC_CLOSE, m_btnClose);
  DDX_Control(IDC_HINT, m_stHint);
  DDX_Control(IDC_INFO, m_stInfo);
}

BOOL CPreviewChildDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // A fixed-width font, so the columns of the hex dump line up in the text view.
  m_fixedFont.CreateFont(18, 400, u"Courier New");
  m_edit.SetFixedFont(&m_fixedFont);
  SetViewButtonPictures(m_btnHex);
  SetViewButtonPictures(m_btnImage);
  m_btnRecover.SetBitmaps(374, 373, 373, 374, 374);
  m_btnRecover.m_crText = 0xFFFFFF;
  LoadResIcon(IDI_RECOVER, m_btnRecover.m_hIcon);
  m_btnOpen.SetBitmaps(IDB_VIEW_BTN_NORMAL, IDB_VIEW_BTN_HOVER, IDB_VIEW_BTN_DOWN, IDB_VIEW_BTN_NORMAL,
                       IDB_VIEW_BTN_NORMAL);
  m_btnOpen.m_crText = 0x303030;
  LoadResIcon(IDI_OPEN, m_btnOpen.m_hIcon);
  m_btnClose.SetBitmaps(IDB_VIEW_BTN_NORMAL, IDB_VIEW_BTN_HOVER, IDB_VIEW_BTN_DOWN, IDB_VIEW_BTN_NORMAL,
                        IDB_VIEW_BTN_NORMAL);
  for (CSkinButton* b : {&m_btnRecover, &m_btnOpen, &m_btnClose}) b->m_crTextDisabled = kDisabledText;
  (void)kIdrAppIcon16;
  m_stHint.m_crText = 0x0000FF;  // red
  // The one hint: the Recover button is right of it.
  m_stHint.SetText(GetLangText(u"ClickRightRecoverButton"));
  m_stInfo.m_crText = 0x303030;
  m_btnHex.SetWindowText(GetLangText(u"BrowseHex"));
  m_btnImage.SetWindowText(GetLangText(u"BrowseImg"));
  m_btnClose.SetWindowText(GetLangText(u"Close"));
  m_btnRecover.SetWindowText(GetLangText(u"Recover"));
  m_btnOpen.SetWindowText(GetLangText(u"Open"));
  m_btnOpen.ShowWindow(SW_SHOW);
  m_btnOpen.EnableWindow(TRUE);
  RECT rc;
  GetClientRect(&rc);
  Layout(rc.right, rc.bottom);
  return TRUE;
}

// The top 28 px hold the Hex and Image buttons, and the bottom 40 px hold the hint and Open,
// Recover and Close. The content fills the space between, above a band of PREVIEW_INFO_HEIGHT for
// the information line. For 690 x 440: H is 400, the content runs from 28 to 354, the info line
// starts at 358, and the buttons sit at y 407 and x 384, 486 and 588.
void CPreviewChildDlg::Layout(int w, int h) {
  // contentBottom never drops below 28, so the content heights stay non-negative however small the
  // page is.
  const int H = h - 40, contentBottom = std::max(28, H - PREVIEW_INFO_HEIGHT);
  m_btnHex.MoveWindow(15, 0, 100, 28);
  m_btnImage.MoveWindow(120, 0, 100, 28);
  m_edit.MoveWindow(0, 28, w, contentBottom - 28);
  m_picWnd.MoveWindow(0, 28, w, contentBottom - 28);
  m_stInfo.MoveWindow(10, contentBottom + 4, std::max(0, w - 20), PREVIEW_INFO_HEIGHT - 6);
  m_stHint.MoveWindow(5, H + 14, std::max(0, w - 331), 28);
  m_btnOpen.MoveWindow(w - 306, H + 7, 82, 28);
  m_btnRecover.MoveWindow(w - 204, H + 7, 82, 28);
  m_btnClose.MoveWindow(w - 102, H + 7, 82, 28);
}

void CPreviewChildDlg::OnSkinSize(int cx, int cy) { Layout(cx, cy); }

// Frames the same content area that Layout gives the edit and picture windows.
void CPreviewChildDlg::DrawBackgroundExtra(CDC* dc) {
  const int w = dc->Width(), H = dc->Height() - 40;
  dc->FillSolidRect(0, 0, w, dc->Height(), kPageColour);
  dc->FrameRect(RECT{0, 28, w, std::max(28, H - PREVIEW_INFO_HEIGHT)}, kPicFrameColour);
  dc->DrawLine(121, 28, 220, 28, 0xFFFFFF);  // joins button 1013 to the content
}

BOOL CPreviewChildDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word of wParam is the control id.
  switch (int(wParam & 0xFFFF)) {
    case IDC_HEX:
      OnBnClickedHex();
      return TRUE;
    case IDC_IMAGE:
      OnBnClickedImage();
      return TRUE;
    case IDC_RECOVER:
      // Recover and Open act on the ids that OnPreviewContent copied in.
      SaveCurrentFile(m_sourceId, m_index, GetParent() ? GetParent()->GetSafeHwnd() : nullptr);
      return TRUE;
    case IDC_OPEN:
      if (!OpenFoundFile(m_sourceId, m_index, GetParent() ? GetParent()->GetSafeHwnd() : nullptr))
        ShowMessageDlg(GetLangText(u"OpenFileFailed"), CString(), CString());
      return TRUE;
    case IDC_CLOSE:
      // Close hides the preview window, as the window's own OnCancel does, rather than destroying
      // it.
      if (GetParent()) GetParent()->ShowWindow(SW_HIDE);
      return TRUE;
    default:
      return CSkinChildDialog::OnCommand(wParam, lParam);
  }
}

// Keeps its own copy of the bytes and text, so the caller's buffer may go after this returns. The
// hex dump is formatted once here, so the Hex button only swaps texts.
void CPreviewChildDlg::SetContent(DWORD kind, DWORD requestType, const BYTE* bytes, size_t length,
                                  const CString& text) {
  m_kind = kind;
  m_requestType = requestType;
  m_bytes.assign(bytes, bytes + length);
  m_contentText = text;
  m_hexText = FormatHexText(m_bytes.data(), m_bytes.size());
}

// Call after SetContent. Picture kinds return early with the picture window shown. Text and other
// kinds share the set-up after the switch: wrapped text, view 2, and the second button captioned
// BrowseText.
void CPreviewChildDlg::ChooseView() {
  m_stInfo.SetText(m_fileInfo);
  switch (ChooseViewForKind(m_kind)) {
    case PreviewView::Picture:
      m_picWnd.SetCaption(CString());
      m_picWnd.SetImage(m_bytes.data(), m_bytes.size(), m_requestType);
      m_btnImage.SetWindowText(GetLangText(u"BrowseImg"));
      m_picWnd.ShowWindow(SW_SHOW);
      m_edit.ShowWindow(SW_HIDE);
      return;
    case PreviewView::Text:
      m_edit.SetWindowText(m_contentText);
      break;
    case PreviewView::Other: {
      // Nothing to show of the file itself: only the note, the information stays below.
      m_edit.SetWindowText(IsBrand(u"Brisel") ? CString() : GetLangText(u"MustClickRecoverButton"));
      m_kind = FT_TXT;  // from now on it behaves as a text
      break;
    }
  }
  m_view = 2;
  m_edit.SetWrap(true);
  m_btnImage.SetWindowText(GetLangText(u"BrowseText"));
  m_picWnd.ShowWindow(SW_HIDE);
  m_edit.ShowWindow(SW_SHOW);
}

// No wrapping, so each 76-column dump line stays one line; the content text stays in m_contentText
// for the way back.
void CPreviewChildDlg::OnBnClickedHex() {
  m_edit.SetWrap(false);
  m_edit.SetWindowText(m_hexText);
  m_view = 1;
  m_picWnd.ShowWindow(SW_HIDE);
  m_edit.ShowWindow(SW_SHOW);
}

// Goes back from the hex dump to the content: text kinds reload the kept text, picture kinds show
// the picture window again, and any other kind does nothing.
void CPreviewChildDlg::OnBnClickedImage() {
  if (IsTextPreviewType(m_kind)) {
    m_edit.SetWrap(true);
    m_edit.SetWindowText(m_contentText);
    m_view = 2;
  } else if (IsThumbPictureType(m_kind)) {
    m_picWnd.ShowWindow(SW_SHOW);
    m_edit.ShowWindow(SW_HIDE);
  }
}
