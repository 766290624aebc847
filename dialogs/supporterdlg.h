// The support dialog: fixed lines and the configured contacts drawn on the skin, and a consult
// button that opens the configured chat contact.
#pragma once

#include <vector>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"

// The scheme of the chat link the program builds itself.
inline constexpr char kChatLinkScheme[] = "im";

// Percent-encodes everything but letters, digits and "-._~" (UTF-8 bytes).
CString UrlEncodeComponent(const CString& text);
// What a consult opens for the configuration value "QQ": the value itself when it begins
// with "http", else the chat link with the value as its uin; empty for an empty value.
CString BuildConsultLink(const CString& qq);
// Opens BuildConsultLink's address: a web address only over http or https, the chat link
// only in its own scheme. FALSE when nothing was opened.
BOOL OpenConsultLink(const CString& qq);

class CSupporterDlg : public CSkinDialogEx {
 public:
  explicit CSupporterDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawForegroundText(CDC* dc) override;

  // The lines of the chosen layout in drawing order, and the band of line i.
  const std::vector<CString>& Lines() const { return m_bExpert ? m_expertLines : m_supportLines; }
  static RECT LineBand(int i);

  bool m_bExpert = false;  // set by the creator before the dialog runs
  CTransparentStatic m_labels[8];
  CSkinButton m_btnConsult;
  CSkinButton m_btnClose;

 private:
  void FillTexts();
  // The width of the longest line in the font the lines are drawn in.
  int LinesWidth() const;
  std::vector<CString> m_supportLines;
  std::vector<CString> m_expertLines;
  COLORREF m_crText = 0x000000;
};

// Runs the support dialog modally in its support layout.
void ShowSupportDialog(CWnd* parent);
