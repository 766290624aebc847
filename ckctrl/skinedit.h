// An edit with a flat one-pixel frame, a gap in its top line under a selected tab above it,
// and an optional filter on what may be typed or pasted.
#pragma once

#include <vector>

#include "ui/cdc.h"
#include "ui/stdctrls.h"

constexpr COLORREF kSkinEditFrame = 0xCFCCCA;

class CSkinEdit : public CEdit {
 public:
  explicit CSkinEdit(QWidget* parent = nullptr);

  void PreSubclassWindow() override;
  // Frame and tab-join gap onto dc, for a window of that size.
  void DrawFrame(CDC* dc, int width, int height) const;
  // The white gap of the top line: [left, right) or empty (left == right) for m_nTabJoin 0.
  static void TabJoinSpan(int tabJoin, int* left, int* right);
  // Whether the filter refuses ch.
  bool IsRefused(char16_t ch) const;
  bool IsHovered() const { return m_bHover; }
  const CString& LastAcceptedText() const { return m_strLastText; }

  int m_nTabJoin = 0;  // 0 none, 1 under the first tab, 2 under the second
  std::vector<char16_t> m_refusedChars;
  CString m_strRefusedMessage;
  bool m_bAllowNonAscii = true;
  int m_nMaxLineLength = -1;  // characters; -1 = no limit
  // The whole text is selected when the edit takes the focus and at the first click after, so
  // what is typed then replaces a proposed text (a folder) instead of being added to it.
  bool m_bSelectAllOnFocus = false;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void OnTextEdited();
  void RestoreLastText();

  bool m_bHover = false;
  bool m_bSelectOnPress = false;
  CString m_strLastText;
};
