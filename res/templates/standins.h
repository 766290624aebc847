// Templates of the pages that the main window shows while their full forms are built: the
// device page (131), the result page (278) and its scan-status panel (277).
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

inline constexpr DlgItemTemplate kFdrexStandInItems[] = {
    {1050, DlgItemKind::Static, 20, 80, 860, 60, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
};

inline constexpr DlgItemTemplate kScanProgressStandInItems[] = {
    {1001, DlgItemKind::Static, 70, 23, 700, 15, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
};

}  // namespace dlgres
