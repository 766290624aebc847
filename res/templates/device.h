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

}  // namespace dlgres
