// Dialog templates of the device page and its dialogs. Controls the page places at run time
// (OnSkinSize) start where the first layout would put them.
#pragma once

#include <cstddef>

#include "ui/dlgtemplate.h"

namespace dlgres {

// 131: the device page: the device panel (1112), the parameter box, three hint lines and the
// Refresh, Back and Scan buttons. 1003 is a hidden button without an action.
inline constexpr DlgItemTemplate kDevSelDlgItems[] = {
    {1112, DlgItemKind::Custom, 5, 5, 890, 485, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1103, DlgItemKind::Button, 395, 530, 120, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"EnableScanParamSet"},
    {1109, DlgItemKind::Static, 10, 498, 890, 16, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1110, DlgItemKind::Static, 10, 518, 890, 16, WS_CHILD | SS_LEFT, u""},
    {1111, DlgItemKind::Static, 10, 538, 890, 16, WS_CHILD | SS_LEFT, u""},
    {1002, DlgItemKind::Button, 608, 520, 88, 32, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Refresh"},
    {1000, DlgItemKind::Button, 706, 520, 88, 32, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Back"},
    {1001, DlgItemKind::Button, 804, 520, 88, 32, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"Scan"},
    {1003, DlgItemKind::Button, 500, 520, 88, 32, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, u"LoadImg"},
};

// 429: the video-source dialog: camera maker (unused afterwards) and container.
inline constexpr DlgItemTemplate kVideoDevSelDlgItems[] = {
    {1044, DlgItemKind::Static, 30, 58, 130, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u8BF7\u9009\u62E9\u76F8\u673A\u578B\u53F7\uFF1A"},
    {1145, DlgItemKind::Combo, 165, 55, 170, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1043, DlgItemKind::Static, 30, 98, 130, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u8BF7\u9009\u62E9\u89C6\u9891\u683C\u5F0F\uFF1A"},
    {1147, DlgItemKind::Combo, 165, 95, 170, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1, DlgItemKind::Button, 150, 150, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, 250, 150, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u53D6\u6D88"},
};

// 431: the device-image dialog: target folder and image size.
inline constexpr DlgItemTemplate kDevImageParamDlgItems[] = {
    {1150, DlgItemKind::Static, 25, 50, 300, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u8BF7\u9009\u62E9\u955C\u50CF\u6587\u4EF6\u4FDD\u5B58\u76EE\u5F55\uFF1A"},
    {1045, DlgItemKind::Edit, 25, 75, 300, 26, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1148, DlgItemKind::Button, 335, 74, 90, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u9009\u62E9\u76EE\u5F55"},
    {1151, DlgItemKind::Static, 25, 118, 140, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u8BF7\u9009\u62E9\u955C\u50CF\u5927\u5C0F\uFF1A"},
    {1149, DlgItemKind::Combo, 165, 115, 160, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1, DlgItemKind::Button, 240, 165, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, 340, 165, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u53D6\u6D88"},
};

}  // namespace dlgres
