#include "dialogs/messagedlg.h"

#include <QApplication>
#include <QThread>
#include <QWindow>

#include "core/config.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "ui/cdc.h"
#include "ui/mainwnd.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_MESSAGE = 377;
constexpr int kWrapWidth = 570;
constexpr int kButtonW = 82;
constexpr int kButtonH = 28;
constexpr int kButtonGap = 18;

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

MessageDlgLayout ComputeMessageDlgLayout(int w, int h, int lineFeeds, bool oneButton, bool extraButton) {
  MessageDlgLayout l{};
  l.width = w <= 270 ? 300 : w <= kWrapWidth ? w + 30 : 600;
  if (extraButton) l.width = std::max(l.width, 3 * kButtonW + 2 * kButtonGap + 40);
  l.lines = w / kWrapWidth + 2 + lineFeeds;
  l.text = MakeRect(15, 50, l.width - 15, 50 + l.lines * h);
  l.height = l.lines * h + 108;
  const int top = 50 + l.lines * h + 15;
  const int mid = l.width / 2;
  if (extraButton) {
    const int half = kButtonW / 2;
    l.extra = MakeRect(mid - half - kButtonGap - kButtonW, top, mid - half - kButtonGap, top + kButtonH);
    l.first = MakeRect(mid - half, top, mid + half, top + kButtonH);
    l.second = MakeRect(mid + half + kButtonGap, top, mid + half + kButtonGap + kButtonW, top + kButtonH);
  } else if (oneButton) {
    l.second = MakeRect(mid - 41, top, mid + 41, top + kButtonH);
  } else {
    l.first = MakeRect(mid - 97, top, mid - 15, top + kButtonH);
    l.second = MakeRect(mid + 15, top, mid + 97, top + kButtonH);
  }
  return l;
}

CString PrepareMessageText(const CString& text) {
  CString out = text;
  const int first = out.Find(u"\\n");
  if (first > 0) out.Replace(u"\\n", u"\n");
  return out;
}

CMessageDlg::CMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption)
    : CSkinDialogEx(IDD_MESSAGE, nullptr),
      m_strText(text),
      m_strFirst(firstCaption),
      m_strSecond(secondCaption) {
  m_owner = CurrentOwnerWindow();
}

void CMessageDlg::DoDataExchange() {
  DDX_Control(1, m_btnFirst);
  DDX_Control(2, m_btnSecond);
}

void CMessageDlg::ComputeLayout() {
  // Measured with the font the text is drawn in, so the last line is never cut off.
  CFont desc;
  CreateUiFont(u"Desc", desc);
  CDC measure;
  measure.SelectObject(&desc);
  SIZE ext = measure.GetTextExtent(m_strText);
  // Room to spare, or a last word could wrap.
  ext.cx += kTextMeasureSlack;
  const int lineFeeds = int(std::count(m_strText.Str().begin(), m_strText.Str().end(), u'\n'));
  m_layout = ComputeMessageDlgLayout(int(ext.cx), int(ext.cy), lineFeeds, m_strFirst.IsEmpty(),
                                     !m_strExtra.IsEmpty());
}

BOOL CMessageDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  SetTitle(GetLangText(u"Message"));
  ComputeLayout();
  const bool oneButton = m_strFirst.IsEmpty();
  if (oneButton) {
    m_btnFirst.hide();
    m_btnSecond.SetWindowText(GetLangText(u"OK"));
  } else {
    m_btnFirst.SetWindowText(m_strFirst);
    m_btnSecond.SetWindowText(m_strSecond);
  }
  m_btnFirst.MoveWindow(m_layout.first);
  m_btnSecond.MoveWindow(m_layout.second);
  if (!m_strExtra.IsEmpty()) {
    // Not in the box's template: made here like its other push buttons, first in the tab order.
    m_btnExtra.setParent(this);
    m_btnExtra.SetDlgCtrlID(IDC_MESSAGE_EXTRA);
    m_btnExtra.SetStyle(WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON);
    m_btnExtra.PreSubclassWindow();
    m_btnExtra.SetWindowText(m_strExtra);
    m_btnExtra.MoveWindow(m_layout.extra);
    m_btnExtra.show();
    m_btnExtra.stackUnder(&m_btnFirst);  // the tab order goes left to right
    CopyFont(&AppMinFont(), &m_btnExtra.m_pFont);
    OnCommandId(IDC_MESSAGE_EXTRA, [this] { EndDialog(IDC_MESSAGE_EXTRA); });
  }
  resize(m_layout.width, m_layout.height);
  CenterWndOnOwner(this, m_owner);
  // Told to the window system as the owner's: a window manager keeps it over that window, where it
  // was put, instead of placing a window of its own.
  if (m_owner && m_owner->window() != this) {
    createWinId();
    QWindow* own = m_owner->window()->windowHandle();
    if (windowHandle() && own) windowHandle()->setTransientParent(own);
  }
  CopyFont(&AppMinFont(), &m_btnFirst.m_pFont);
  CopyFont(&AppMinFont(), &m_btnSecond.m_pFont);
  if (m_bSecondDefault && !oneButton) {
    // The safe answer starts with the focus, so Enter does not take the other by chance.
    m_btnSecond.setFocus(Qt::OtherFocusReason);
  }
  return TRUE;
}

void CMessageDlg::DrawForegroundText(CDC* dc) {
  CFont desc;
  CreateUiFont(u"Desc", desc);
  CFont* old = dc->SelectObject(&desc);
  RECT r = m_layout.text;
  r.bottom = height() - 2;
  dc->SetTextColor(0x303030);
  dc->DrawText(m_strText, &r, DT_LEFT | DT_WORDBREAK | DT_EDITCONTROL);
  dc->SelectObject(old);
}

namespace {

BOOL RunMessageDlgHere(const CString& text, const CString& first, const CString& second) {
  CMessageDlg dlg(PrepareMessageText(text), first, second);
  dlg.SetSecondDefault(MessageDlgSecondDefault());
  return dlg.DoModal() == IDOK ? TRUE : FALSE;
}

}  // namespace

BOOL RunMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption) {
  // After the main window has gone nobody can answer.
  if (IsProcessExiting()) return FALSE;
  if (OnGuiThread()) return RunMessageDlgHere(text, firstCaption, secondCaption);
  BOOL answer = FALSE;
  const BOOL ran = RunOnUiThread([&] {
    if (OnGuiThread()) answer = RunMessageDlgHere(text, firstCaption, secondCaption);
  });
  return ran ? answer : FALSE;
}

void InstallMessageDlg() {
  SetMessageDlgHook([](const CString& text, const CString& first, const CString& second) -> BOOL {
    return RunMessageDlg(text, first, second);
  });
}
