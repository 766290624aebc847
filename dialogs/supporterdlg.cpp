#include "dialogs/supporterdlg.h"

#include "core/config.h"
#include "core/trace.h"
#include "platform/shell.h"
#include "ui/mainwnd.h"
#include "ui/resmainart.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_SUPPORTER = 407;
constexpr int IDC_CONSULT = 1131;
constexpr int kLabelIds[8] = {1201, 1202, 1203, 1204, 1205, 1206, 1207, 1208};
// The site the chat link names; a fixed text of the program.
constexpr char16_t kChatSite[] = u"vantomir";

bool BeginsWith(const CString& text, const char16_t* prefix) { return text.Str().rfind(prefix, 0) == 0; }

}  // namespace

CString UrlEncodeComponent(const CString& text) {
  static const char kHex[] = "0123456789ABCDEF";
  CString out;
  for (unsigned char c : text.ToUtf8()) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += char16_t(c);
    } else {
      out += u'%';
      out += char16_t(kHex[c >> 4]);
      out += char16_t(kHex[c & 15]);
    }
  }
  return out;
}

CString BuildConsultLink(const CString& qq) {
  if (qq.IsEmpty()) return CString();
  if (BeginsWith(qq, u"http")) return qq;
  CString link = CString::FromUtf8(kChatLinkScheme);
  link += u":message?uin=";
  link += UrlEncodeComponent(qq);
  link += u"&Site=";
  link += kChatSite;
  link += u"&Menu=yes";
  return link;
}

BOOL OpenConsultLink(const CString& qq) {
  const CString link = BuildConsultLink(qq);
  if (link.IsEmpty()) return FALSE;
  if (BeginsWith(link, u"http")) return ShellOpenWebUrl(link);
  return ShellOpenOwnLink(link, kChatLinkScheme);
}

CSupporterDlg::CSupporterDlg(CWnd* parent) : CSkinDialogEx(IDD_SUPPORTER, parent) {}

void CSupporterDlg::DoDataExchange() {
  for (int i = 0; i < 8; ++i) DDX_Control(kLabelIds[i], m_labels[i]);
  DDX_Control(IDC_CONSULT, m_btnConsult);
  DDX_Control(IDCANCEL, m_btnClose);
}

void CSupporterDlg::FillTexts() {
  m_supportLines = {
      u"\u60A8\u9047\u5230\u4EFB\u4F55\u95EE\u9898\uFF0C\u90FD\u53EF\u4EE5\u968F\u65F6\u54A8\u8BE2\u6211"
      u"\u4EEC\uFF01",
      u"\u4E13\u4E1A\u6280\u672F\u652F\u6301\u5728\u7EBF\u89E3\u51B3\u60A8\u7684\u95EE\u9898\uFF01",
      CString(u"\u6280\u672F\u652F\u6301\u7535\u8BDD: ") + GetSoftCfg(u"SupporterTelePhone"),
      CString(u"\u6280\u672F\u652F\u6301\u624B\u673A: ") + GetSoftCfg(u"SupporterMobilePhone"),
      CString(u"\u6280\u672F\u652F\u6301QQ:   ") + GetSoftCfg(u"SupporterQQ"),
  };
  // The expert service has no numbers of its own in the configuration: it shares the support ones.
  m_expertLines = {
      u"\u4E13\u5BB6\u8FDC\u7A0B\u6570\u636E\u6062\u590D\u670D\u52A1",
      u"1\u3001\u4E13\u4E1A\u6570\u636E\u6062\u590D\u8F6F\u4EF6\u5F00\u53D1\u516C\u53F8",
      u"2\u3001\u4E13\u5BB6\u7EA7\u6570\u636E\u6062\u590D\u5DE5\u7A0B\u5E08",
      u"3\u3001\u4E00\u5BF9\u4E00\u8FDC\u7A0B\u6570\u636E\u6062\u590D\u670D\u52A1",
      CString(u"    \u4E13\u5BB6\u7535\u8BDD: ") + GetSoftCfg(u"SupporterTelePhone"),
      CString(u"    \u4E13\u5BB6QQ:  ") + GetSoftCfg(u"SupporterQQ"),
      u"\u6765\u7535\u540E\u8BF7\u8BF4\u660E\u201C\u9700\u8981\u4E13\u5BB6\u670D\u52A1\u201D",
  };
}

RECT CSupporterDlg::LineBand(int i) { return MakeRect(20, 50 + 28 * i, 500, 78 + 28 * i); }

BOOL CSupporterDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  FillTexts();
  m_crText = 0x000000;
  SetIcon();
  OnCommandId(IDC_CONSULT, [] { OpenConsultLink(GetSoftCfg(u"QQ")); });
  if (!m_bExpert) {
    const CString title = u"\u514D\u8D39\u54A8\u8BE2";
    SetTitle(title);
    m_btnConsult.MoveWindow(65, 209, 90, 28);
    m_btnConsult.SetWindowText(title);
    m_btnClose.MoveWindow(185, 209, 90, 28);
    CenterWndOnMain(this, 340, 255);
  } else {
    SetTitle(u"\u4E13\u5BB6\u670D\u52A1");
    m_btnConsult.ShowWindow(SW_HIDE);
    m_btnClose.MoveWindow(105, 269, 90, 28);
    CenterWndOnMain(this, 300, 315);
  }
  m_btnConsult.m_crText = 0xFFFFFF;
  m_btnConsult.m_crTextDisabled = 0x99A8AC;
  m_btnConsult.SetBitmaps(IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_HOVER, IDB_SUPPORT_BTN_HOVER,
                          IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_NORMAL);
  const CString close = GetLangText(u"Close");
  if (!close.IsEmpty()) m_btnClose.SetWindowText(close);
  CopyFont(&AppMinFont(), &m_btnConsult.m_pFont);
  CopyFont(&AppMinFont(), &m_btnClose.m_pFont);
  return TRUE;
}

void CSupporterDlg::DrawBackgroundExtra(CDC* dc) {
  CFont font;
  CreateUiFont(u"MenuNom", font);
  CFont* old = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_crText);
  const std::vector<CString>& lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    RECT band = LineBand(int(i));
    dc->DrawText(lines[i], &band, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  }
  dc->SelectObject(old);
}

void ShowSupportDialog(CWnd* parent) {
  TraceText(u"Support dialog shown");
  CSupporterDlg dlg(parent);
  dlg.m_bExpert = false;
  dlg.DoModal();
}
