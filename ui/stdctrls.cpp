#include "ui/stdctrls.h"

#include <QApplication>
#include <QMessageBox>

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
  setRange(0, 100);
  setTextVisible(false);
}

int CProgressCtrl::SetPos(int pos) {
  int old = value();
  setValue(pos);
  return old;
}

namespace {
PlainMessageBoxHook g_plainBoxHook = nullptr;
}

PlainMessageBoxHook SetPlainMessageBoxHook(PlainMessageBoxHook hook) {
  PlainMessageBoxHook old = g_plainBoxHook;
  g_plainBoxHook = hook;
  return old;
}

int AfxMessageBox(const CString& text) {
  if (g_plainBoxHook) {
    g_plainBoxHook(text);
    return IDOK;
  }
  QMessageBox::information(QApplication::activeWindow(), QString(), ToQString(text));
  return IDOK;
}
