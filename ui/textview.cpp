/*
 * Read-only plain-text view. It keeps the CString it was given, shows that text with CR LF folded
 * to LF, and goes back to the top with each new text.
 */
#include "ui/textview.h"

#include <QScrollBar>

CTextView::CTextView(QWidget* parent) : QPlainTextEdit(parent), CWnd(this) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::NoFrame);
  setUndoRedoEnabled(false);
}

void CTextView::SetWindowText(const CString& text) {
  m_strText = text;
  // CR LF pairs are line breaks, not two of them.
  QString q = ToQString(text);
  q.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  setPlainText(q);
  // Each new text starts at the top.
  verticalScrollBar()->setValue(0);
}

// The stored CString is returned, CR LF pairs intact.
CString CTextView::GetText() const { return m_strText; }

void CTextView::SetFixedFont(CFont* font) {
  // A null or empty font leaves the current font as it is.
  if (!font || font->IsNull()) return;
  QFont f = font->Font();
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  setFont(f);
}

void CTextView::SetWrap(bool wrap) {
  setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}
