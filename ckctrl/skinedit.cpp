/*
 * A frameless line edit that paints its own one-pixel frame over the base drawing and filters what
 * the user enters. Printable keystrokes are checked in keyPressEvent before Qt inserts them. Every
 * user edit, pastes included, is checked again in OnTextEdited against the refused characters and
 * the line-length limit. A refused edit is rolled back to m_strLastText, so that text must be
 * brought up to date after each accepted change. Select-all on focus sets a one-shot flag that the
 * next mouse press uses up.
 */
#include "ckctrl/skinedit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {
// Line lengths are capped at this before they are compared with m_nMaxLineLength, so a limit of
// 1000 or more never refuses a line.
constexpr int kMaxLineRead = 1000;
}

CSkinEdit::CSkinEdit(QWidget* parent) : CEdit(parent) {
  setFrame(false);
  setTextMargins(2, 1, 2, 1);  // keep the text off the drawn frame
  // Qt emits textEdited only for user edits and not for setText, so RestoreLastText's setText does
  // not come back into OnTextEdited.
  QObject::connect(this, &QLineEdit::textEdited, this, [this] { OnTextEdited(); });
}

void CSkinEdit::PreSubclassWindow() {
  ModifyStyle(0, WS_CLIPSIBLINGS);
  m_strLastText = GetText();
}

// The spans are fixed pixel ranges: tab 1 gives [16, 114) and tab 2 gives [121, 219). Any other
// value gives 0, 0, which DrawFrame skips because r > l fails.
void CSkinEdit::TabJoinSpan(int tabJoin, int* left, int* right) {
  int l = 0, r = 0;
  if (tabJoin == 1) {
    l = 16;
    r = 114;
  } else if (tabJoin == 2) {
    l = 121;
    r = 219;
  }
  if (left) *left = l;
  if (right) *right = r;
}

void CSkinEdit::DrawFrame(CDC* dc, int width, int height) const {
  dc->FrameRect(MakeRect(0, 0, width, height), kSkinEditFrame);
  int l, r;
  TabJoinSpan(m_nTabJoin, &l, &r);
  // The right end is clipped to the width, so on a 100-pixel edit under tab 1 the white gap runs
  // from 16 to 100.
  if (r > l) dc->DrawLine(l, 0, std::min(r, width), 0, 0xFFFFFF);
}

void CSkinEdit::paintEvent(QPaintEvent* e) {
  // The base draws the text first and the frame goes on top of it, so the text margins keep the
  // two apart.
  CEdit::paintEvent(e);
  QPainter painter(this);
  CDC dc(&painter);
  DrawFrame(&dc, width(), height());
}

void CSkinEdit::enterEvent(QEnterEvent* e) {
  CEdit::enterEvent(e);
  m_bHover = true;
  update();
}

void CSkinEdit::leaveEvent(QEvent* e) {
  CEdit::leaveEvent(e);
  m_bHover = false;
  update();
}

void CSkinEdit::focusInEvent(QFocusEvent* e) {
  CEdit::focusInEvent(e);
  if (!m_bSelectAllOnFocus) return;
  selectAll();
  // A click puts the cursor where it lands: the one that gave the focus, or the first one on an
  // edit that had it from the start, selects the whole text again.
  m_bSelectOnPress = true;
}

void CSkinEdit::mousePressEvent(QMouseEvent* e) {
  CEdit::mousePressEvent(e);
  // The flag is cleared on any press, so only the first press after the focus arrives can select
  // everything, and only with the left button.
  if (m_bSelectOnPress && e->button() == Qt::LeftButton) selectAll();
  m_bSelectOnPress = false;
}

bool CSkinEdit::IsRefused(char16_t ch) const {
  // With non-ASCII disallowed, codes above 128 are refused as well as the listed characters.
  if (!m_bAllowNonAscii && ch > 128) return true;
  return std::find(m_refusedChars.begin(), m_refusedChars.end(), ch) != m_refusedChars.end();
}

void CSkinEdit::keyPressEvent(QKeyEvent* e) {
  const QString typed = e->text();
  // Only printable text typed without Ctrl is filtered here. Navigation, Backspace and shortcuts
  // such as Ctrl+V go straight to the base, and a paste is caught afterwards by OnTextEdited.
  const bool isChar = !typed.isEmpty() && typed.at(0).isPrint() && !(e->modifiers() & Qt::ControlModifier);
  if (isChar) {
    for (QChar c : typed) {
      const char16_t ch = c.unicode();
      if (!m_bAllowNonAscii && ch > 128) return;  // dropped without a word
      if (IsRefused(ch)) {
        if (!m_strRefusedMessage.IsEmpty()) AfxMessageBox(m_strRefusedMessage);
        return;
      }
    }
    // This stores the text from before the key is applied, so if OnTextEdited then refuses the
    // result over the line limit, the rollback lands on the text that existed just before this
    // keystroke.
    m_strLastText = GetText();
  }
  CEdit::keyPressEvent(e);
}

void CSkinEdit::OnTextEdited() {
  const CString text = GetText();
  for (int i = 0; i < text.GetLength(); ++i) {
    if (IsRefused(text[i])) {
      if (!m_strRefusedMessage.IsEmpty()) AfxMessageBox(m_strRefusedMessage);
      RestoreLastText();
      return;
    }
  }
  if (m_nMaxLineLength >= 0) {
    for (const QString& line : ToQString(text).split(QLatin1Char('\n'))) {
      // Example: with a limit of 10, a 12-character line gives min(12, 1000) = 12 > 10, and the
      // edit is rolled back.
      if (std::min<qsizetype>(line.size(), kMaxLineRead) > m_nMaxLineLength) {
        RestoreLastText();
        return;
      }
    }
  }
  // The accepted text becomes the new rollback point.
  m_strLastText = text;
}

void CSkinEdit::RestoreLastText() {
  // The caret goes back to where the refused change began, never outside the text.
  const int selStart = hasSelectedText() ? selectionStart() : cursorPosition();
  const int refusedLength = GetText().GetLength();
  const QString accepted = ToQString(m_strLastText);
  setText(accepted);
  m_strText = m_strLastText;
  // Example: the text "abc" with "XY" pasted at 1 becomes "aXYbc" with the cursor at 3, so the
  // caret goes to 3 + 3 - 5 = 1.
  const int caret = std::clamp(selStart + int(accepted.size()) - refusedLength, 0, int(accepted.size()));
  setCursorPosition(caret);
}
