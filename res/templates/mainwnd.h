// Dialog templates of the main window and its two recovery-mode menus.
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

// 102: the main window; PlaceWindow gives it its real size.
inline constexpr DlgItemTemplate kMainDlgItems[] = {
    {1009, DlgItemKind::Button, 5, 791, 86, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1011, DlgItemKind::Button, 91, 791, 86, 25, WS_CHILD | WS_TABSTOP, u""},
    {1008, DlgItemKind::Button, 91, 791, 86, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1010, DlgItemKind::Button, 967, 5, 56, 21, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u"TplMenu"},
    {1002, DlgItemKind::Static, 1058, 795, 72, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1034, DlgItemKind::Button, 197, 791, 813, 25, WS_CHILD | WS_TABSTOP, u""},
};
// The resizable frame with minimize and maximize boxes sets the main window apart from the fixed
// popups. kTemplates uses it for 102, which is why it lives in this header included before the
// table.
inline constexpr DWORD kMainDlgStyle =
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// 349: the mode menu with a column of picture buttons; rows of 60 from y 3.
inline constexpr DWORD kModeBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// Row i starts at y 3 + 60 × i, so index 9 (1132) sits at 543. Ids do not follow screen order:
// 1130 is the seventh row. 1129 and 1132 lack WS_VISIBLE and stay hidden until shown. 1127 and
// 1128 lie at x 370 and 570, clear of the column, which spans x 0 to 210.
inline constexpr DlgItemTemplate kBitMenuDlgItems[] = {
    {1120, DlgItemKind::Button, 0, 3, 210, 60, kModeBtn, u"TplModeDeep"},
    {1121, DlgItemKind::Button, 0, 63, 210, 60, kModeBtn, u"TplModeDeleted"},
    {1122, DlgItemKind::Button, 0, 123, 210, 60, kModeBtn, u"TplModeFormatted"},
    {1123, DlgItemKind::Button, 0, 183, 210, 60, kModeBtn, u"TplModeUsb"},
    {1124, DlgItemKind::Button, 0, 243, 210, 60, kModeBtn, u"TplModeRecycleBin"},
    {1125, DlgItemKind::Button, 0, 303, 210, 60, kModeBtn, u"TplModeLostPart"},
    {1130, DlgItemKind::Button, 0, 363, 210, 60, kModeBtn, u"TplModeCrash"},
    {1126, DlgItemKind::Button, 0, 423, 210, 60, kModeBtn, u"TplModeImage"},
    {1129, DlgItemKind::Button, 0, 483, 210, 60, WS_CHILD | WS_TABSTOP, u"TplModeVideo"},
    {1132, DlgItemKind::Button, 0, 543, 210, 60, WS_CHILD | WS_TABSTOP, u"TplModeNas"},
    {1127, DlgItemKind::Button, 370, 440, 160, 48, kModeBtn, u"TplStartRecovery"},
    {1128, DlgItemKind::Button, 570, 440, 160, 48, kModeBtn, u"TplTutorial"},
};

// 130: the older mode menu: four large picture buttons and six help lines.
inline constexpr DlgItemTemplate kMainMenuDlgItems[] = {
    {1000, DlgItemKind::Button, 0, 0, 139, 184, kModeBtn, u"TplModeUndelete"},
    {1010, DlgItemKind::Button, 187, 0, 139, 184, kModeBtn, u"TplModeDiskPart"},
    {1007, DlgItemKind::Button, 374, 0, 139, 184, kModeBtn, u"TplModeUsb"},
    {1006, DlgItemKind::Button, 561, 0, 139, 184, kModeBtn, u"TplModeImage"},
    {1002, DlgItemKind::Button, 0, 0, 139, 184, WS_CHILD | WS_TABSTOP, u""},
    {1011, DlgItemKind::Static, 0, 190, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1012, DlgItemKind::Static, 0, 218, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1013, DlgItemKind::Static, 0, 246, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1014, DlgItemKind::Static, 0, 274, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1015, DlgItemKind::Static, 0, 302, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1016, DlgItemKind::Static, 0, 330, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
};

}  // namespace dlgres
