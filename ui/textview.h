// CTextView: the multi-line, read-only edit with a vertical scroll bar (the preview window's
// text and hex views). Long texts are set in one go and never edited.
#pragma once

#include <QPlainTextEdit>

#include "ui/cwnd.h"

class CTextView : public QPlainTextEdit, public CWnd {
 public:
  explicit CTextView(QWidget* parent = nullptr);
  void SetWindowText(const CString& text) override;
  CString GetText() const;
  // A fixed-pitch font (the hex dump's columns must line up).
  void SetFixedFont(CFont* font);
  // Long lines wrap (text) or scroll sideways (the hex dump's fixed columns).
  void SetWrap(bool wrap);
};
