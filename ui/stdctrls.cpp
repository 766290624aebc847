/*
 * Binds the program's control classes to stock Qt widgets. Each one keeps its CString text in
 * m_strText and mirrors it into the widget, and a button click becomes a command to the button's
 * parent. AfxMessageBox shows a plain information box, or passes the text to a hook kept in a
 * process-wide holder.
 */
#include "ui/stdctrls.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/hookholder.h"
#include "ui/cwnd.h"
#include "ui/mainwnd.h"

CButton::CButton(QWidget* parent) : QPushButton(parent), CWnd(this) {
  QObject::connect(this, &QPushButton::clicked, this, [this] { NotifyParentCommand(this); });
}

void CButton::SetWindowText(const CString& text) {
  m_strText = text;
  setText(ToQString(text));
}

CStatic::CStatic(QWidget* parent) : QLabel(parent), CWnd(this) {}

void CStatic::SetWindowText(const CString& text) {
  m_strText = text;
  setText(ToQString(text));
}

CEdit::CEdit(QWidget* parent) : QLineEdit(parent), CWnd(this) {}

void CEdit::SetWindowText(const CString& text) {
  m_strText = text;
  setText(ToQString(text));
}

CString CEdit::GetText() const { return FromQString(text()); }

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent), CWnd(this) {
  // The range starts as 0 to 100 with no percentage text; SetRange can change it later.
  setRange(0, 100);
  setTextVisible(false);
}

int CProgressCtrl::SetPos(int pos) {
  // The caller gets the position from before the change.
  int old = value();
  setValue(pos);
  return old;
}

namespace {
HookHolder<PlainMessageBoxHook>& PlainBoxHolder() {
  static auto* holder = new HookHolder<PlainMessageBoxHook>;  // never destroyed
  return *holder;
}
}  // namespace

PlainMessageBoxHook SetPlainMessageBoxHook(PlainMessageBoxHook hook) {
  return PlainBoxHolder().Exchange(hook);
}

int AfxMessageBox(const CString& text) {
  if (const PlainMessageBoxHook hook = PlainBoxHolder().Get()) {
    hook(text);
    // The hook path also returns IDOK, so callers see the same result as when the box is shown.
    return IDOK;
  }
  // The program's name heads the box, not the executable's file name Qt falls back to.
  const CWnd* main = AfxGetMainWnd();
  // The box is parented to whichever window is active, which may be none.
  QMessageBox::information(QApplication::activeWindow(), main ? ToQString(main->GetWindowText()) : QString(),
                           ToQString(text));
  return IDOK;
}
