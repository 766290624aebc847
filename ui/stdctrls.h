// Stock controls behind the program's control classes, for template controls that a dialog
// does not bind to a skinned class.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "ui/cwnd.h"

class CButton : public QPushButton, public CWnd {
 public:
  explicit CButton(QWidget* parent = nullptr);
  void SetWindowText(const CString& text) override;
};

class CStatic : public QLabel, public CWnd {
 public:
  explicit CStatic(QWidget* parent = nullptr);
  void SetWindowText(const CString& text) override;
};

class CEdit : public QLineEdit, public CWnd {
 public:
  explicit CEdit(QWidget* parent = nullptr);
  void SetWindowText(const CString& text) override;
  CString GetText() const;
};

class CProgressCtrl : public QProgressBar, public CWnd {
 public:
  explicit CProgressCtrl(QWidget* parent = nullptr);
  void SetRange(int lower, int upper) { setRange(lower, upper); }
  int SetPos(int pos);
  int GetPos() const { return value(); }
};

// The platform's plain message box with an OK button (UI thread). Tests install a hook that
// records the text instead; null restores the box. Returns the previous hook.
using PlainMessageBoxHook = void (*)(const CString& text);
PlainMessageBoxHook SetPlainMessageBoxHook(PlainMessageBoxHook hook);
int AfxMessageBox(const CString& text);
