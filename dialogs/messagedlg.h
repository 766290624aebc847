// The program-wide message box: a skinned dialog sized to its text with one or two buttons.
#pragma once

#include <QPointer>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"

struct MessageDlgLayout {
  int width, height, lines;
  RECT text, first, second, extra;
};

// W, H, line count and rectangles for a text measured as one line (w x h) with lineFeeds
// line feeds. With an extra button the three stand in a row: extra, first, second.
MessageDlgLayout ComputeMessageDlgLayout(int textWidth, int lineHeight, int lineFeeds, bool oneButton,
                                         bool extraButton = false);

// The answer of the extra button (the one left of the other two).
constexpr int IDC_MESSAGE_EXTRA = 3;

// When the first backslash-n pair is not at the start, every pair becomes a line feed.
CString PrepareMessageText(const CString& text);

class CMessageDlg : public CSkinDialogEx {
 public:
  CMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption);

  // Before DoModal: a third answer left of the other two (DoModal then gives IDC_MESSAGE_EXTRA),
  // and whether the second button, not the first, has the focus at the start.
  void SetExtraButton(const CString& caption) { m_strExtra = caption; }
  void SetSecondDefault(bool second) { m_bSecondDefault = second; }
  bool SecondDefault() const { return m_bSecondDefault; }

  BOOL OnInitDialog() override;
  void DrawForegroundText(CDC* dc) override;
  void DoDataExchange() override;
  const MessageDlgLayout& Layout() const { return m_layout; }
  const CString& Text() const { return m_strText; }

  CSkinButton m_btnFirst;
  CSkinButton m_btnSecond;
  CSkinButton m_btnExtra;

 private:
  void ComputeLayout();
  CString m_strText;
  CString m_strFirst;
  CString m_strSecond;
  CString m_strExtra;
  bool m_bSecondDefault = false;
  MessageDlgLayout m_layout{};
  // The window that was in front when the box was asked for: the box opens centred on it.
  QPointer<QWidget> m_owner;
};

// Runs the box on the user-interface thread (marshalled and waited for from any other
// thread); FALSE at once once the process is exiting.
BOOL RunMessageDlg(const CString& text, const CString& firstCaption, const CString& secondCaption);

// Makes ShowMessageDlg use the skinned box.
void InstallMessageDlg();
