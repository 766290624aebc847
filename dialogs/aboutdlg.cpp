/*
 * Fills the About dialog's labels from configuration and language texts, hides the rows that the
 * brand or the configuration leave empty, and then closes up the gaps. OnInitDialog sets the fixed
 * labels, FillBrandLabels sets or hides the brand-dependent ones, and only after that does
 * CloseUpRows pack the shown rows. The height CloseUpRows frees comes off the dialog's height when
 * it is centred on the main window.
 */
#include "dialogs/aboutdlg.h"

#include <algorithm>
#include <iterator>

#include "core/appversion.h"
#include "core/config.h"
#include "core/servecode.h"
#include "core/softreg.h"
#include "ui/mainwnd.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_ABOUT = 100;
constexpr int kOtherBrandsHeight = 240;
// The label rows: the first one's top, the step between them, and how many the layout has room for.
constexpr int kFirstRowTop = 48, kRowPitch = 24, kRows = 6;

}  // namespace

CString KeyValueText(const CString& langKey, const CString& value) {
  CString text;
  // Example: a label text "Version" and the value "1.0" give "Version: 1.0".
  text.Format(u"%s: %s", GetLangText(langKey).GetString(), value.GetString());
  return text;
}

CString WebAddressForLabel(const CString& web) {
  std::u16string s = web.Str();
  const size_t scheme = s.find(u"://");
  if (scheme != std::u16string::npos && scheme != 0) s.erase(0, scheme + 3);
  if (!s.empty() && s.back() == u'/') s.pop_back();
  return CString(s);
}

// The two leading spaces separate this text from the version number it is appended to.
CString PlatformVersionText() { return sizeof(void*) == 8 ? u"  Linux 64-bit" : u"  Linux 32-bit"; }

CAboutDlg::CAboutDlg(CWnd* parent) : CSkinDialogEx(IDD_ABOUT, parent) {}

void CAboutDlg::DoDataExchange() {
  // Binds each numbered control of the dialog template to its label member, plus IDOK to the
  // button.
  DDX_Control(1037, m_stName);
  DDX_Control(1038, m_stRights);
  DDX_Control(1008, m_stWeb);
  DDX_Control(1002, m_stVersion);
  DDX_Control(1003, m_stSpare);
  DDX_Control(1004, m_stCreator);
  DDX_Control(1005, m_stMail);
  DDX_Control(1006, m_stServe);
  DDX_Control(IDOK, m_btnOK);
}

void CAboutDlg::FillBrandLabels() {
  // Only brand group A shows the creator and service number rows; the other brands hide the
  // creator row, and the service row keeps the state the template gives it.
  if (IsBrandGroupA()) {
    m_stCreator.SetText(KeyValueText(u"SoftCreater", GetSoftCfg(u"SoftCreater")));
    m_stServe.SetText(KeyValueText(u"ServeCode", GetServeCode()));
    m_stServe.ShowWindow(SW_SHOW);
  } else {
    m_stCreator.ShowWindow(SW_HIDE);
  }
  const CString mail = GetSoftCfg(u"ServerMail");
  // A mail value of "-" hides the mail row.
  if (mail == u"-")
    m_stMail.ShowWindow(SW_HIDE);
  else
    m_stMail.SetText(KeyValueText(u"ServerMail", mail));
  m_stRights.SetText(KeyValueText(u"Copyright", GetSoftCfg(u"Company")));
  // These brand checks run last, so they hide rows even after the texts above were set.
  if (IsHalvixBrand()) m_stRights.ShowWindow(SW_HIDE);
  if (IsBrand(u"Brisel")) m_stMail.ShowWindow(SW_HIDE);
}

BOOL CAboutDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  m_stName.SetText(KeyValueText(u"SoftName", GetSoftCfg(u"LocalName")));
  const CString web = WebAddressForLabel(GetSoftCfg(u"Web"));
  m_stWeb.SetText(GetLangText(u"Website") + u": " + web);
  if (web.IsEmpty()) m_stWeb.ShowWindow(SW_HIDE);  // a label with nothing after it says nothing
  m_stVersion.SetText(KeyValueText(u"SoftVer", CString(APP_VERSION_TEXT) + PlatformVersionText()));
  SetIcon();
  SetTitle(GetLangText(u"About"));
  FillBrandLabels();
  m_btnOK.SetWindowText(GetLangText(u"OK"));
  CopyFont(&AppMinFont(), &m_btnOK.m_pFont);
  // This must come after FillBrandLabels, because which rows are hidden decides how far the rows
  // move.
  const int freed = CloseUpRows();
  // Example: in a non-A brand with one row freed, the dialog is centred with a height of 240 - 24
  // = 216.
  CenterWndOnMain(this, 0, (IsBrandGroupA() ? height() : kOtherBrandsHeight) - freed);
  return TRUE;
}

int CAboutDlg::CloseUpRows() {
  // A row hidden for the brand or the configuration (no web address, no mail) would leave a
  // hole: the shown rows close up in their order, and the button with them.
  CTransparentStatic* rows[] = {&m_stName,  &m_stRights,  &m_stWeb,  &m_stVersion,
                                &m_stSpare, &m_stCreator, &m_stMail, &m_stServe};
  // Sorting by the template's y puts the rows in on-screen order; stable_sort keeps member order
  // for rows at the same height.
  std::stable_sort(std::begin(rows), std::end(rows),
                   [](const CTransparentStatic* a, const CTransparentStatic* b) { return a->y() < b->y(); });
  int shown = 0;
  for (CTransparentStatic* row : rows) {
    if (row->isHidden()) continue;
    // Example: the third shown row goes to 48 + 24 * 2 = 96.
    row->MoveWindow(row->x(), kFirstRowTop + kRowPitch * shown, row->width(), row->height());
    ++shown;
  }
  // Example: 4 shown rows free 24 * 2 = 48 pixels; more than kRows shown frees nothing, so the
  // button never moves down.
  const int freed = kRowPitch * std::max(0, kRows - shown);
  m_btnOK.MoveWindow(m_btnOK.x(), m_btnOK.y() - freed, m_btnOK.width(), m_btnOK.height());
  return freed;
}

void ShowAboutDialog(CWnd* parent) {
  CAboutDlg dlg(parent);
  dlg.DoModal();
}
