// The main window's bottom bar and menu button, its popup menus and the commands behind them:
// web pages of the configured site, the About dialog and the support dialog. The main window
// owns the controls; these functions give them their looks and run their commands.
#pragma once

#include "ckctrl/skinbutton.h"
#include "ckctrl/skinstatic.h"
#include "ui/cmenu.h"

// Control and command ids of the main window's buttons and menus.
enum : UINT {
  IDC_MAIN_VERSION = 1002,
  IDC_MAIN_ABOUT = 1008,
  IDC_MAIN_WEBSITE = 1009,
  IDC_MAIN_MENU = 1010,
  IDC_MAIN_CONSULT = 1011,
  IDC_MAIN_NOTICE = 1034,
  ID_MENU_WEBSITE = 1135,
  ID_MENU_ABOUT = 1136,
  ID_MENU_VIDEOHELP = 1155,
  ID_MENU_HELP_FINDFILE = 1156,
  ID_MENU_HELP_FILEERR = 1157,
  ID_MENU_HELP_CLONE = 1158,
  ID_MENU_HELP_MOV = 1159,
  ID_MENU_HELP_MTS = 1160,
  ID_MENU_TUTORIAL = 1161,
};

// The bottom-bar controls and the menu button of the main window.
struct MainBarControls {
  CSkinButton* website = nullptr;  // 1009
  CSkinButton* consult = nullptr;  // 1011
  CSkinButton* about = nullptr;    // 1008
  CSkinButton* menu = nullptr;     // 1010
  CHyperlinkButton* notice = nullptr;
  CTransparentStatic* version = nullptr;
};

// Texts of the buttons and the version label.
void InitCaptionButtons(const MainBarControls& bar);
// Fonts, pictures and icons; the consult button is shown only when "ShowServeQQ" is "1", the
// website button only when the configuration names the site.
void InitTopButtons(const MainBarControls& bar);

// "<n>. " and the counter raised by one.
CString NextMenuNumber(UINT& counter);
// A string item with its command id and, for a bitmap id other than 0, that picture as its mark
// in both the plain and the ticked state.
BOOL AppendMenuItem(CMenu& menu, UINT id, const CString& text, UINT bitmapId);

// The main menu (menu button, caption menu button): About, Website, video and picture guides.
// Here and in the context menu, a row whose web page the configuration does not name is left out.
void BuildMainMenu(CMenu& menu);
// The right-click menu of the brand's group: eight items for group A, two for group B; FALSE
// (and an empty menu) for a brand of neither group, which has no context menu.
BOOL BuildContextMenu(CMenu& menu);

// What a command of the main window does.
enum class MainCommandKind { None, OpenWeb, OpenChat, About, Support, MainMenu };
struct MainCommandPlan {
  MainCommandKind kind = MainCommandKind::None;
  CString address;  // OpenWeb: the web address; OpenChat: the "QQ" value
};
MainCommandPlan PlanMainCommand(UINT cmd);
// The help page of commands 1156-1160 under "Web" ("Kestrin" has its own page names).
CString HelpPageAddress(UINT cmd);

// Runs a command of the table above; FALSE for an id that is not one of them. Web addresses
// open only over http or https. The menu button's command (1010) pops the main menu under it.
BOOL RunMainCommand(UINT cmd, CWnd* owner);

// Tracks the menus at a screen point; the chosen command arrives at owner as WM_COMMAND, which
// the owner hands to RunMainCommand.
void PopupMainMenu(CWnd* owner, POINT screenPt);
// The brand's context menu (right click); nothing for a brand of neither group.
void PopupContextMenu(CWnd* owner, POINT screenPt);
