// Templates of the pages that the main window shows while their full forms are built: the
// device page (131).
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

inline constexpr DlgItemTemplate kDevSelStandInItems[] = {
    {1109, DlgItemKind::Static, 20, 20, 860, 60, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1000, DlgItemKind::Button, 720, 252, 88, 32, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
};

}  // namespace dlgres
