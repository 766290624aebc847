/*
 * Builds and lays out the support dialog. FillTexts collects fixed language lines plus the
 * contacts the configuration holds. OnInitDialog then sizes the dialog and places its buttons from
 * how many lines there are and how wide the widest is, and DrawForegroundText paints the lines in
 * bands. The consult button turns the configured value into a web address or an own-scheme chat
 * link and opens it. m_bExpert picks which of the two line sets is used and must be set before
 * OnInitDialog runs.
 */
#include "dialogs/supporterdlg.h"

#include <algorithm>

#include "core/config.h"
#include "core/trace.h"
#include "dialogs/aboutdlg.h"
#include "platform/shell.h"
#include "ui/cdc.h"
#include "ui/mainwnd.h"
#include "ui/resmainart.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_SUPPORTER = 407;
constexpr int IDC_CONSULT = 1131;
constexpr int kLabelIds[8] = {1201, 1202, 1203, 1204, 1205, 1206, 1207, 1208};
// The site the chat link names; a fixed text of the program.
constexpr char16_t kChatSite[] = u"vantomir";
// The lines are measured and drawn in this font, with this margin on either side.
constexpr char16_t kLinesFont[] = u"MenuNom";
constexpr int kLinesMargin = 20;

// rfind from position 0 can only match at the start, so this is a prefix test.
bool BeginsWith(const CString& text, const char16_t* prefix) { return text.Str().rfind(prefix, 0) == 0; }

}  // namespace

// Encodes the UTF-8 bytes, not the UTF-16 units: a space becomes %20, and each byte of a non-ASCII
// character becomes its own %XX.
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

// For the value 12345 this gives im:message?uin=12345&Site=vantomir&Menu=yes.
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
  // A contact the configuration leaves empty is left out rather than shown as a bare label.
  auto contact = [](std::vector<CString>& lines, const CString& indent, const char16_t* label,
                    const char16_t* key) {
    const CString value = GetSoftCfg(key);
    if (!value.IsEmpty()) lines.push_back(indent + KeyValueText(label, value));
  };
  // At most five support lines (two fixed, three contacts) and seven expert lines (four fixed, two
  // contacts, the note); OnInitDialog's full line counts rely on these.
  m_supportLines = {GetLangText(u"SupportAsk"), GetLangText(u"SupportOnline")};
  contact(m_supportLines, u"", u"SupportPhone", u"SupporterTelePhone");
  contact(m_supportLines, u"", u"SupportMobile", u"SupporterMobilePhone");
  contact(m_supportLines, u"", u"SupportQQ", u"SupporterQQ");
  // The expert service has no numbers of its own in the configuration: it shares the support ones.
  m_expertLines = {GetLangText(u"ExpertTitle"), GetLangText(u"Expert1"), GetLangText(u"Expert2"),
                   GetLangText(u"Expert3")};
  contact(m_expertLines, u"    ", u"ExpertPhone", u"SupporterTelePhone");
  contact(m_expertLines, u"    ", u"ExpertQQ", u"SupporterQQ");
  m_expertLines.push_back(GetLangText(u"ExpertCallNote"));
}

// Bands are 28 pixels tall from y = 50; band 2 spans 106 to 134.
RECT CSupporterDlg::LineBand(int i) { return MakeRect(kLinesMargin, 50 + 28 * i, 500, 78 + 28 * i); }

int CSupporterDlg::LinesWidth() const {
  CFont font;
  CreateUiFont(kLinesFont, font);
  CDC measure;
  measure.SelectObject(&font);
  int widest = 0;
  for (const CString& line : Lines()) widest = std::max(widest, int(measure.GetTextExtent(line).cx));
  return widest;
}

BOOL CSupporterDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  FillTexts();
  m_crText = 0x000000;
  SetIcon();
  // The configured value is read again on each click, not when the dialog opens.
  OnCommandId(IDC_CONSULT, [] { OpenConsultLink(GetSoftCfg(u"QQ")); });
  // The lines' room: as many bands as lines, and wide enough for the longest in this language.
  const int fullLines = m_bExpert ? 7 : 5;
  // Each missing contact line pulls the buttons and the bottom up by one band: a support layout
  // with only the phone has 3 lines, so up is 56, the buttons sit at 153 and the height is 199.
  const int up = 28 * (fullLines - int(Lines().size()));
  const int width =
      std::max(m_bExpert ? 300 : 340, LineBand(0).left + LinesWidth() + kTextMeasureSlack + kLinesMargin);
  const int buttonTop = (m_bExpert ? 269 : 209) - up;
  // Without a configured contact there is nothing for the consult button to open.
  const bool consult = !m_bExpert && !BuildConsultLink(GetSoftCfg(u"QQ")).IsEmpty();
  if (consult) {
    // Two 90-pixel buttons with a 30-pixel gap, centred on the dialog's middle.
    m_btnConsult.MoveWindow(width / 2 - 105, buttonTop, 90, 28);
    m_btnClose.MoveWindow(width / 2 + 15, buttonTop, 90, 28);
  } else {
    m_btnConsult.ShowWindow(SW_HIDE);
    m_btnClose.MoveWindow((width - 90) / 2, buttonTop, 90, 28);
  }
  if (!m_bExpert) {
    const CString title = GetLangText(u"FreeConsult");
    SetTitle(title);
    m_btnConsult.SetWindowText(title);
    CenterWndOnMain(this, width, 255 - up);
  } else {
    SetTitle(GetLangText(u"ExpertService"));
    CenterWndOnMain(this, width, 315 - up);
  }
  m_btnConsult.m_crText = 0xFFFFFF;
  m_btnConsult.m_crTextDisabled = 0x99A8AC;
  m_btnConsult.SetBitmaps(IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_HOVER, IDB_SUPPORT_BTN_HOVER,
                          IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_NORMAL);
  const CString close = GetLangText(u"Close");
  // An empty language text keeps the template's caption.
  if (!close.IsEmpty()) m_btnClose.SetWindowText(close);
  CopyFont(&AppMinFont(), &m_btnConsult.m_pFont);
  CopyFont(&AppMinFont(), &m_btnClose.m_pFont);
  return TRUE;
}

void CSupporterDlg::DrawForegroundText(CDC* dc) {
  CFont font;
  CreateUiFont(kLinesFont, font);
  CFont* old = dc->SelectObject(&font);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(m_crText);
  const std::vector<CString>& lines = Lines();
  for (size_t i = 0; i < lines.size(); ++i) {
    RECT band = LineBand(int(i));
    // Widened to the dialog's width less the margin, so a line longer than the 500-pixel band is
    // not cut off.
    band.right = std::max<LONG>(band.right, width() - kLinesMargin);
    dc->DrawText(lines[i], &band, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  }
  // Restores the previous font before the local font is destroyed.
  dc->SelectObject(old);
}

void ShowSupportDialog(CWnd* parent) {
  TraceText(u"Support dialog shown");
  CSupporterDlg dlg(parent);
  // Set before DoModal because OnInitDialog reads it for the lines and the layout.
  dlg.m_bExpert = false;
  dlg.DoModal();
}
