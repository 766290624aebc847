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
    {1044, DlgItemKind::Static, 30, 58, 130, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplSelCamera"},
    {1145, DlgItemKind::Combo, 165, 55, 170, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1043, DlgItemKind::Static, 30, 98, 130, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplSelVideoFormat"},
    {1147, DlgItemKind::Combo, 165, 95, 170, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1, DlgItemKind::Button, 150, 150, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 250, 150, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Cancel"},
};

// 431: the device-image dialog: target folder and image size.
inline constexpr DlgItemTemplate kDevImageParamDlgItems[] = {
    {1150, DlgItemKind::Static, 25, 50, 300, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplSelImageDir"},
    {1045, DlgItemKind::Edit, 25, 75, 300, 26, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1148, DlgItemKind::Button, 332, 74, 108, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"SelDir"},
    {1151, DlgItemKind::Static, 25, 118, 140, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplSelImageSize"},
    {1149, DlgItemKind::Combo, 165, 115, 160, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1, DlgItemKind::Button, 240, 165, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 340, 165, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Cancel"},
};

// 264: the deep-scan parameter dialog: two tabs over two pages at (10, 70), 500 x 230.
inline constexpr DlgItemTemplate kDeepScanSetDlgItems[] = {
    {1067, DlgItemKind::Button, 25, 45, 75, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"GeneralSet"},
    {1068, DlgItemKind::Button, 105, 45, 75, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"TplFileSet"},
    {1084, DlgItemKind::Static, 15, 306, 500, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplDefaultHint"},
    {3, DlgItemKind::Button, 238, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"TplSetHelp"},
    {4, DlgItemKind::Button, 146, 328, 82, 28, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, u"TplUseDefault"},
    {1, DlgItemKind::Button, 330, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 422, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Close"},
};

// 268: the general page: scan and priority ranges in sectors, and the option boxes.
inline constexpr DlgItemTemplate kDeepScanNormalSetDlgItems[] = {
    {1068, DlgItemKind::Static, 10, 0, 120, 18, WS_CHILD | SS_LEFT, u"TplScanRange"},
    {1069, DlgItemKind::Static, 10, 14, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplScanStart"},
    {1078, DlgItemKind::Edit, 105, 11, 110, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1070, DlgItemKind::Static, 220, 14, 50, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1071, DlgItemKind::Static, 10, 46, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplScanSize"},
    {1079, DlgItemKind::Edit, 105, 43, 110, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1072, DlgItemKind::Static, 220, 46, 50, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1073, DlgItemKind::Static, 260, 0, 120, 18, WS_CHILD | SS_LEFT, u"TplPriorityRange"},
    {1074, DlgItemKind::Static, 262, 14, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplPriorityStart"},
    {1080, DlgItemKind::Edit, 357, 11, 90, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, u""},
    {1075, DlgItemKind::Static, 450, 14, 48, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1076, DlgItemKind::Static, 262, 46, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplPrioritySize"},
    {1081, DlgItemKind::Edit, 357, 43, 90, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, u""},
    {1077, DlgItemKind::Static, 450, 46, 48, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1082, DlgItemKind::Button, 6, 88, 150, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplClusterAlign"},
    {1083, DlgItemKind::Button, 156, 88, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplShowAllFiles"},
    {1085, DlgItemKind::Button, 328, 88, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplScanFat"},
    {1086, DlgItemKind::Button, 6, 118, 150, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplScanNtfs"},
    {1087, DlgItemKind::Button, 156, 118, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplScanExfat"},
    {1088, DlgItemKind::Button, 328, 118, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplScanGpt"},
    {1089, DlgItemKind::Button, 6, 148, 150, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplRereadFailed"},
    {1090, DlgItemKind::Button, 156, 148, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplExactOffice"},
    {1092, DlgItemKind::Button, 328, 148, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplFixBadNames"},
    {1091, DlgItemKind::Button, 6, 178, 150, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplDropDuplicates"},
    {1093, DlgItemKind::Button, 156, 178, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplShowWhileScan"},
    {1084, DlgItemKind::Button, 10, 210, 160, 18, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"TplFindTextFiles"},
    {1094, DlgItemKind::Button, 175, 210, 160, 18, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, u"TplSmartScan"},
};

// 269: the file-type page: the file-type tree.
inline constexpr DlgItemTemplate kDeepScanFileSetDlgItems[] = {
    {1083, DlgItemKind::Tree, 8, 8, 484, 214, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
};

// 398: the saved-scan manager.
inline constexpr DlgItemTemplate kScanSaveDlgItems[] = {
    {1041, DlgItemKind::List, 15, 45, 820, 320,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, u""},
    {1123, DlgItemKind::Button, 15, 378, 100, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Delete"},
    {1124, DlgItemKind::Button, 125, 378, 130, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Fix"},
    {1, DlgItemKind::Button, 655, 378, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"TplLoad"},
    {2, DlgItemKind::Button, 747, 378, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Close"},
};

// 415: re-attaching a saved scan to a device present now.
inline constexpr DlgItemTemplate kFixSaveDataDlgItems[] = {
    {1137, DlgItemKind::Static, 15, 45, 590, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"TplFixSaveDevice"},
    {1134, DlgItemKind::Static, 15, 70, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1135, DlgItemKind::Static, 15, 90, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1136, DlgItemKind::Static, 15, 110, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1041, DlgItemKind::List, 15, 135, 590, 210,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, u""},
    {1138, DlgItemKind::Button, 382, 358, 130, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Fix"},
    {1139, DlgItemKind::Button, 522, 358, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"Close"},
};

// 149: the block-state map of the deep scan, a plain diagnostic window.
inline constexpr DlgItemTemplate kShowScanStateDlgItems[] = {
    {1, DlgItemKind::Button, 620, 500, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 720, 500, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Cancel"},
};
}  // namespace dlgres
