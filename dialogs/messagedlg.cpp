#include "dialogs/messagedlg.h"

#include <QApplication>
#include <QThread>

#include "core/config.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "ui/mainwnd.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_MESSAGE = 377;
constexpr int kWrapWidth = 570;
constexpr int kButtonW = 82;
constexpr int kButtonH = 28;

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace

MessageDlgLayout ComputeMessageDlgLayout(int w, int h, int lineFeeds, bool oneButton) {
  MessageDlgLayout l{};
  l.width = w <= 270 ? 300 : w <= kWrapWidth ? w + 30 : 600;
  l.lines = w / kWrapWidth + 2 + lineFeeds;
  l.text = MakeRect(15, 50, l.width - 15, 50 + l.lines * h);
  l.height = l.lines * h + 108;
  const int top = 50 + l.lines * h + 15;
  const int mid = l.width / 2;
  if (oneButton) {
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
  m_owner = QApplication::activeModalWidget();
  if (!m_owner) m_owner = QApplication::activeWindow();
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
  const SIZE ext = measure.GetTextExtent(m_strText);
  const int lineFeeds = int(std::count(m_strText.Str().begin(), m_strText.Str().end(), u'\n'));
  m_layout = ComputeMessageDlgLayout(int(ext.cx), int(ext.cy), lineFeeds, m_strFirst.IsEmpty());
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
  resize(m_layout.width, m_layout.height);
  CenterWndOnOwner(this, m_owner);
  CopyFont(&AppMinFont(), &m_btnFirst.m_pFont);
  CopyFont(&AppMinFont(), &m_btnSecond.m_pFont);
  return TRUE;
}

void CMessageDlg::DrawBackgroundExtra(CDC* dc) {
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
