// Templates of the About dialog (100) and the support dialog (407). Included by
// res/dlgtemplates.h after its style constants.
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

// 100: About. The program places nothing at run time but the height (240 outside brand group A).
inline constexpr DlgItemTemplate kAboutDlgItems[] = {
    {1037, DlgItemKind::Static, 30, 48, 300, 22, kLabel, u""},
    {1002, DlgItemKind::Static, 30, 72, 300, 22, kLabel, u""},
    {1008, DlgItemKind::Static, 30, 96, 300, 22, kLabel, u""},
    {1038, DlgItemKind::Static, 30, 120, 300, 22, kLabel, u""},
    {1005, DlgItemKind::Static, 30, 144, 300, 22, kLabel, u""},
    {1006, DlgItemKind::Static, 30, 168, 300, 22, kHiddenLabel, u""},
    {1004, DlgItemKind::Static, 30, 168, 300, 22, kHiddenLabel, u""},
    {1003, DlgItemKind::Static, 30, 168, 300, 22, kHiddenLabel, u""},
    {1, DlgItemKind::Button, 139, 200, 82, 28, kDefBtn, u"OK"},
};

// 407: support. The lines are drawn; the eight labels stay hidden. Buttons are placed at run time.
inline constexpr DlgItemTemplate kSupporterDlgItems[] = {
    {1201, DlgItemKind::Static, 20, 50, 300, 20, kHiddenLabel, u""},
    {1202, DlgItemKind::Static, 20, 78, 300, 20, kHiddenLabel, u""},
    {1203, DlgItemKind::Static, 20, 106, 300, 20, kHiddenLabel, u""},
    {1204, DlgItemKind::Static, 20, 134, 300, 20, kHiddenLabel, u""},
    {1205, DlgItemKind::Static, 20, 162, 300, 20, kHiddenLabel, u""},
    {1206, DlgItemKind::Static, 20, 190, 300, 20, kHiddenLabel, u""},
    {1207, DlgItemKind::Static, 20, 218, 300, 20, kHiddenLabel, u""},
    {1208, DlgItemKind::Static, 20, 246, 300, 20, kHiddenLabel, u""},
    {1131, DlgItemKind::Button, 65, 209, 90, 28, kBtn, u"TplFreeConsult"},
    {2, DlgItemKind::Button, 185, 209, 90, 28, kDefBtn, u"Close"},
};

}  // namespace dlgres
