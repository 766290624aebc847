/*
 * Lays out and runs the dialog shown after a recovery. ComputeFinishLayout sizes the form from the
 * run totals, the notice list and the measured summary height. OnInitDialog measures the summary,
 * applies that layout to the controls bound in DoDataExchange, and wires the buttons. m_links is
 * filled in the order the link buttons are placed, so OnBnClickedLink(i) opens the address of the
 * i-th placed link. RunRecoverFinishDlg builds the notices from the configuration, sets the
 * summary and runs the dialog modally.
 */
#include "dialogs/recoverfinishdlg.h"

#include <QFontMetrics>
#include <algorithm>

#include "core/config.h"
#include "core/updatecheck.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/recoverjob.h"
#include "ui/cfont.h"
#include "ui/dlgtemplate.h"

namespace {

constexpr UINT IDD_RECOVER_FINISH = 254;
// Text notices take these label ids in list order, and link notices take the link ids in list
// order; a sixth notice of either kind gets no control but still takes a row.
constexpr int kTextIds[5] = {1061, 1062, 1063, 1064, 1065};
constexpr int kLinkIds[5] = {1054, 1055, 1057, 1058, 1059};
// The summary line as the template places it.
constexpr int kSummaryLeft = DluToPxX(10), kSummaryTop = DluToPxY(38);
constexpr int kSummaryWidth = DluToPxX(180), kSummaryLine = DluToPxY(10);

// Centres the 237 px pair (135 folder, 20 gap, 82 close) 45 px above the bottom; e.g. width 300
// gives x = 31 and the close button at 186..268.
void PlaceButtons(FinishLayout& l) {
  const int x = (l.width - 237) / 2, y = l.height - 45;
  l.folderButton = MakeRect(x, y, x + 135, y + 28);
  l.closeButton = MakeRect(x + 155, y, x + 155 + 82, y + 28);
}

}  // namespace

FinishLayout ComputeFinishLayout(UINT64 totalBytes, DWORD totalFiles, const std::vector<NoticeLink>& notices,
                                 int summaryHeight) {
  // The narrow form, 300 x 145, with a one-line summary.
  FinishLayout l{300, 145, {}, {}, {}, {}};
  l.summary = MakeRect(kSummaryLeft, kSummaryTop, kSummaryLeft + kSummaryWidth, kSummaryTop + kSummaryLine);
  // Lines below the first push everything under the summary down.
  const int extra = summaryHeight > 0 ? std::max(0, summaryHeight - kSummaryLine) : 0;
  if (summaryHeight > 0) {
    l.width = FINISH_WIDE_WIDTH;
    l.height += extra;
    l.summary = MakeRect(kSummaryLeft, kSummaryTop, FINISH_WIDE_WIDTH - kSummaryLeft,
                         kSummaryTop + std::max(summaryHeight, kSummaryLine));
  }
  // Notices appear only after more than 16 MiB in at least 31 files. The form is then 400 wide and
  // its height follows the rows: three notices give rows at 85, 105 and 125, so y ends at 145 and
  // the height is 195.
  if (totalBytes > FINISH_NOTICE_MIN_BYTES && totalFiles >= FINISH_NOTICE_MIN_FILES && !notices.empty()) {
    int y = 85 + extra, texts = 0, links = 0;
    for (size_t i = 0; i < notices.size(); ++i) {
      int id = 0;
      // An empty address makes a text line; any other makes a link line.
      if (notices[i].second.IsEmpty() && texts < 5) id = kTextIds[texts++];
      if (!notices[i].second.IsEmpty() && links < 5) id = kLinkIds[links++];
      if (id) l.notices.push_back({id, MakeRect(15, y, 15 + 370, y + 18), i});
      y += 20;
    }
    l.width = 400;
    l.height = y + 50;
  }
  PlaceButtons(l);
  return l;
}

// The default summary text; RunRecoverFinishDlg replaces it before the dialog opens.
CSupportSoftDlg::CSupportSoftDlg(CWnd* parent, std::vector<NoticeLink> notices)
    : CSkinDialogEx(IDD_RECOVER_FINISH, parent),
      m_strSummary(GetLangText(u"RecoverFile")),
      m_notices(std::move(notices)) {}

void CSupportSoftDlg::DoDataExchange() {
  DDX_Control(1067, m_txtEnd);
  DDX_Control(1066, m_txtSummary);
  for (int i = 0; i < 5; ++i) {
    DDX_Control(kTextIds[i], m_txtNotices[i]);
    DDX_Control(kLinkIds[i], m_btnLinks[i]);
  }
  DDX_Control(1056, m_btnFolder);
  DDX_Control(2, m_btnClose);
}

BOOL CSupportSoftDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"RecoverOK"));
  for (auto& link : m_btnLinks) {
    link.m_crNormal = 0x000000;
    link.m_crHover = 0x00FF00;
  }
  m_btnFolder.SetBitmaps(374, 373, 373, 374, 374);
  m_btnFolder.m_crText = 0xFFFFFF;
  m_btnFolder.m_crTextDisabled = 0x99A8AC;
  int summaryHeight = 0;
  // Only a summary with a line break is measured. A one-line summary leaves summaryHeight at 0,
  // which keeps the narrow form.
  if (m_strSummary.Find(u'\n') >= 0) {
    // Measured in the font the label draws with, at the width of the wide form.
    const CFont* f = m_txtSummary.m_pFont ? m_txtSummary.m_pFont : m_txtSummary.GetFont();
    const QFontMetrics metrics(f && !f->IsNull() ? f->Font() : DefaultUiFont());
    summaryHeight = metrics
                        .boundingRect(QRect(0, 0, FINISH_WIDE_WIDTH - 2 * kSummaryLeft, 1 << 20),
                                      Qt::TextWordWrap, ToQString(m_strSummary))
                        .height() +
                    // The label clips to whole lines: one more keeps the last line's underscores.
                    metrics.lineSpacing();
  }
  // Must follow the measurement, because the summary's height moves everything under it.
  m_layout =
      ComputeFinishLayout(RecoverTotals.totalBytes, RecoverTotals.totalFiles, m_notices, summaryHeight);
  m_txtSummary.MoveWindow(m_layout.summary);
  for (const FinishLayout::Placed& p : m_layout.notices) {
    CWnd* control = GetDlgItem(p.id);
    // A missing control is skipped, and its link is then not added to m_links.
    if (!control) continue;
    const NoticeLink& n = m_notices[p.notice];
    control->SetWindowText(n.first);
    if (!n.second.IsEmpty()) m_links.push_back(n.second);
    control->MoveWindow(p.rect);
    control->ShowWindow(SW_SHOW);
  }
  m_btnFolder.MoveWindow(m_layout.folderButton);
  m_btnClose.MoveWindow(m_layout.closeButton);
  resize(m_layout.width, m_layout.height);
  m_txtSummary.SetText(m_strSummary);
  m_txtEnd.SetText(GetLangText(u"RecoverEnd"));
  m_btnFolder.SetWindowText(GetLangText(u"GoRecoveryFolder"));
  m_btnClose.SetWindowText(GetLangText(u"Close"));
  OnCommandId(1056, [this] { OnBnClickedOpenFolder(); });
  for (int i = 0; i < 5; ++i) OnCommandId(kLinkIds[i], [this, i] { OnBnClickedLink(i); });
  return TRUE;
}

void CSupportSoftDlg::OnBnClickedOpenFolder() {
  if (LastSaveDir.IsEmpty()) return;
  // No file manager or opener on this system: the path at least lets the user go there. The
  // opener may tell so only later, from its own thread; the box is marshalled from there.
  const CString folder = LastSaveDir;
  auto tell = [folder] {
    CString text;
    text.Format(GetLangText(u"DlNoFolderOpener").GetString(), folder.GetString());
    ShowMessageDlg(text, CString(), CString());
  };
  // A false return means the opener failed at once, so the message is shown here; otherwise the
  // opener may call tell itself later.
  if (!ShellOpenFolder(folder, tell)) tell();
}

void CSupportSoftDlg::OnBnClickedLink(int n) {
  // Links may come from downloaded settings: only web pages are opened.
  if (n >= 0 && size_t(n) < m_links.size() && IsWebLink(m_links[size_t(n)])) ShellOpenUrl(m_links[size_t(n)]);
}

std::vector<NoticeLink> FinishNotices() {
  std::vector<NoticeLink> notices;
  // One notice per configured update link: its key is the shown text and its value the address.
  for (const CfgItem& link : GetUpdateLinks()) notices.emplace_back(link.key, link.value);
  return notices;
}

void RunRecoverFinishDlg(const CString& summary, HWND) {
  CSupportSoftDlg dlg(nullptr, FinishNotices());
  dlg.m_strSummary = summary;
  dlg.DoModal();
}
