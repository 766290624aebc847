// The older recovery-mode menu: four large picture buttons that open the device page at once,
// with six help lines that follow the hovered button.
#pragma once

#include <array>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"

class CVantomirDlg;

// The mode a button of the older menu starts; 0 for an unknown id.
int OldMenuModeFor(int id, bool brandGroupB);
// The language keys of the six help lines (an empty key: an empty line): for a hovered button id (hover
// start), or for the page start (id 0, entered) and the end of a hover (entered false). Null when an unknown
// id is entered.
const std::array<const char16_t*, 6>* OldMenuHelpLines(int id, bool entered);

struct OldMenuLayout {
  bool valid;  // false: the page is too small to lay out
  POINT buttons[4];
  POINT lines[6];
};
OldMenuLayout ComputeOldMenuLayout(int cx, int cy);

class CMainMenuDlg : public CSkinChildDialog {
 public:
  explicit CMainMenuDlg(CWnd* parent);

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnSkinSize(int cx, int cy) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnSkinBtnHover(int id, int what);
  void OnModeButton(int id);

  std::array<CBmpButton, 5> m_btnModes;  // 1000, 1010, 1007, 1006 and the tutorial 1002
  std::array<CTransparentStatic, 6> m_stHelp;

 protected:
  // Up and Down walk the row of mode buttons like Left and Right.
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void SetHelpLines(const std::array<const char16_t*, 6>& keys);
  CVantomirDlg* m_pMainDlg = nullptr;
  bool m_bReady = false;
};
