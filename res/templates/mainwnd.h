// Dialog templates of the main window and its two recovery-mode menus.
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

// 102: the main window; PlaceWindow gives it its real size.
inline constexpr DlgItemTemplate kMainDlgItems[] = {
    {1009, DlgItemKind::Button, 5, 791, 86, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1011, DlgItemKind::Button, 91, 791, 86, 25, WS_CHILD | WS_TABSTOP, u""},
    {1008, DlgItemKind::Button, 91, 791, 86, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1010, DlgItemKind::Button, 967, 5, 56, 21, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u"\u83DC\u5355"},
    {1002, DlgItemKind::Static, 1058, 795, 72, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1034, DlgItemKind::Button, 197, 791, 813, 25, WS_CHILD | WS_TABSTOP, u""},
};
inline constexpr DWORD kMainDlgStyle =
    WS_POPUP | WS_VISIBLE | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// 349: the mode menu with a column of picture buttons; rows of 60 from y 3.
inline constexpr DWORD kModeBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
inline constexpr DlgItemTemplate kBitMenuDlgItems[] = {
    {1120, DlgItemKind::Button, 0, 3, 210, 60, kModeBtn, u"\u6DF1\u5EA6\u6062\u590D"},
    {1121, DlgItemKind::Button, 0, 63, 210, 60, kModeBtn, u"\u8BEF\u5220\u6587\u4EF6\u6062\u590D"},
    {1122, DlgItemKind::Button, 0, 123, 210, 60, kModeBtn, u"\u8BEF\u683C\u5F0F\u5316\u6062\u590D"},
    {1123, DlgItemKind::Button, 0, 183, 210, 60, kModeBtn, u"U\u76D8/\u5185\u5B58\u5361\u6062\u590D"},
    {1124, DlgItemKind::Button, 0, 243, 210, 60, kModeBtn, u"\u8BEF\u6E05\u7A7A\u56DE\u6536\u7AD9"},
    {1125, DlgItemKind::Button, 0, 303, 210, 60, kModeBtn, u"\u78C1\u76D8\u5206\u533A\u4E22\u5931"},
    {1130, DlgItemKind::Button, 0, 363, 210, 60, kModeBtn,
     u"\u7CFB\u7EDF\u5D29\u6E83\u6570\u636E\u6062\u590D"},
    {1126, DlgItemKind::Button, 0, 423, 210, 60, kModeBtn, u"\u5B58\u50A8\u8BBE\u5907\u955C\u50CF"},
    {1129, DlgItemKind::Button, 0, 483, 210, 60, WS_CHILD | WS_TABSTOP, u"\u89C6\u9891\u6062\u590D"},
    {1132, DlgItemKind::Button, 0, 543, 210, 60, WS_CHILD | WS_TABSTOP, u"NAS\u548CLinux\u6062\u590D"},
    {1127, DlgItemKind::Button, 370, 440, 160, 48, kModeBtn, u"\u5F00\u59CB\u6062\u590D"},
    {1128, DlgItemKind::Button, 570, 440, 160, 48, kModeBtn, u"\u8F6F\u4EF6\u6559\u7A0B"},
};

// 130: the older mode menu: four large picture buttons and six help lines.
inline constexpr DlgItemTemplate kMainMenuDlgItems[] = {
    {1000, DlgItemKind::Button, 0, 0, 139, 184, kModeBtn, u"\u8BEF\u5220\u9664\u6062\u590D"},
    {1010, DlgItemKind::Button, 187, 0, 139, 184, kModeBtn, u"\u78C1\u76D8/\u5206\u533A\u6062\u590D"},
    {1007, DlgItemKind::Button, 374, 0, 139, 184, kModeBtn, u"U\u76D8/\u5185\u5B58\u5361\u6062\u590D"},
    {1006, DlgItemKind::Button, 561, 0, 139, 184, kModeBtn, u"\u5B58\u50A8\u8BBE\u5907\u955C\u50CF"},
    {1002, DlgItemKind::Button, 0, 0, 139, 184, WS_CHILD | WS_TABSTOP, u""},
    {1011, DlgItemKind::Static, 0, 190, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1012, DlgItemKind::Static, 0, 218, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1013, DlgItemKind::Static, 0, 246, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1014, DlgItemKind::Static, 0, 274, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1015, DlgItemKind::Static, 0, 302, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1016, DlgItemKind::Static, 0, 330, 550, 22, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
};

}  // namespace dlgres
