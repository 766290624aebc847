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

// 264: the deep-scan parameter dialog: two tabs over two pages at (10, 70), 500 x 230.
inline constexpr DlgItemTemplate kDeepScanSetDlgItems[] = {
    {1067, DlgItemKind::Button, 25, 45, 75, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u5E38\u89C4\u8BBE\u7F6E"},
    {1068, DlgItemKind::Button, 105, 45, 75, 25, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u6587\u4EF6\u8BBE\u7F6E"},
    {1084, DlgItemKind::Static, 15, 306, 500, 18, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u975E\u4E13\u4E1A\u7528\u6237\u8BF7\u4F7F\u7528\u9ED8\u8BA4\u8BBE\u7F6E("
     u"\u70B9\u51FB\u201C\u5173\u95ED\u201D\u6309\u94AE\u5373\u53EF)"},
    {3, DlgItemKind::Button, 238, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u8BBE\u7F6E\u53C2\u8003"},
    {4, DlgItemKind::Button, 146, 328, 82, 28, WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u4F7F\u7528\u9ED8\u8BA4"},
    {1, DlgItemKind::Button, 330, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, 422, 328, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u5173\u95ED"},
};

// 268: the general page: scan and priority ranges in sectors, and the option boxes.
inline constexpr DlgItemTemplate kDeepScanNormalSetDlgItems[] = {
    {1068, DlgItemKind::Static, 10, 0, 120, 18, WS_CHILD | SS_LEFT, u"\u9009\u62E9\u626B\u63CF\u8303\u56F4:"},
    {1069, DlgItemKind::Static, 10, 14, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u626B\u63CF\u8D77\u59CB\u5730\u5740:"},
    {1078, DlgItemKind::Edit, 105, 11, 110, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1070, DlgItemKind::Static, 220, 14, 50, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1071, DlgItemKind::Static, 10, 46, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u626B\u63CF\u5927\u5C0F:"},
    {1079, DlgItemKind::Edit, 105, 43, 110, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1072, DlgItemKind::Static, 220, 46, 50, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1073, DlgItemKind::Static, 260, 0, 120, 18, WS_CHILD | SS_LEFT,
     u"\u4F18\u5148\u626B\u63CF\u8303\u56F4:"},
    {1074, DlgItemKind::Static, 262, 14, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u4F18\u5148\u626B\u63CF\u5730\u5740:"},
    {1080, DlgItemKind::Edit, 357, 11, 90, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, u""},
    {1075, DlgItemKind::Static, 450, 14, 48, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1076, DlgItemKind::Static, 262, 46, 95, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u4F18\u5148\u626B\u63CF\u5927\u5C0F:"},
    {1081, DlgItemKind::Edit, 357, 43, 90, 24, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, u""},
    {1077, DlgItemKind::Static, 450, 46, 48, 20, WS_CHILD | WS_VISIBLE | SS_LEFT, u"GB"},
    {1082, DlgItemKind::Button, 6, 88, 140, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u6587\u4EF6\u8D77\u59CB\u5730\u5740\u7C07\u5BF9\u9F50"},
    {1083, DlgItemKind::Button, 146, 88, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u663E\u793A\u6240\u6709\u6587\u4EF6"},
    {1085, DlgItemKind::Button, 318, 88, 180, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u5206\u6790FAT/FAT32\u6587\u4EF6\u7CFB\u7EDF"},
    {1086, DlgItemKind::Button, 6, 118, 140, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u5206\u6790NTFS\u6587\u4EF6\u7CFB\u7EDF"},
    {1087, DlgItemKind::Button, 146, 118, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u5206\u6790EXFAT\u6587\u4EF6\u7CFB\u7EDF"},
    {1088, DlgItemKind::Button, 318, 118, 180, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u5206\u6790GPT\u5206\u533A\u8868"},
    {1089, DlgItemKind::Button, 6, 148, 140, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u8BFB\u78C1\u76D8\u5931\u8D25\u540E\u91CD\u8BFB"},
    {1090, DlgItemKind::Button, 146, 148, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u7CBE\u51C6\u5206\u6790\u5FAE\u8F6FOffice\u6587\u6863"},
    {1092, DlgItemKind::Button, 318, 148, 180, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u4FEE\u6539\u975E\u6CD5\u6587\u4EF6\u540D"},
    {1091, DlgItemKind::Button, 6, 178, 140, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u6E05\u9664\u91CD\u590D\u7684\u6587\u4EF6"},
    {1093, DlgItemKind::Button, 146, 178, 170, 20, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u8FB9\u626B\u63CF\u8FB9\u663E\u793A"},
    {1084, DlgItemKind::Button, 10, 210, 160, 18, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u83B7\u53D6\u6587\u672C\u6587\u4EF6"},
    {1094, DlgItemKind::Button, 175, 210, 160, 18, WS_CHILD | WS_TABSTOP | BS_AUTOCHECKBOX,
     u"\u667A\u80FD\u626B\u63CF"},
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
     u"\u5220\u9664"},
    {1124, DlgItemKind::Button, 125, 378, 130, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u4FEE\u6539"},
    {1, DlgItemKind::Button, 655, 378, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
     u"\u52A0\u8F7D"},
    {2, DlgItemKind::Button, 747, 378, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u5173\u95ED"},
};

// 415: re-attaching a saved scan to a device present now.
inline constexpr DlgItemTemplate kFixSaveDataDlgItems[] = {
    {1137, DlgItemKind::Static, 15, 45, 590, 20, WS_CHILD | WS_VISIBLE | SS_LEFT,
     u"\u60A8\u8981\u628A\u626B\u63CF\u8FDB\u5EA6\u4FEE\u6539\u4E3A\u54EA\u4E2A\u8BBE\u5907\uFF0C\u8BF7\u5728"
     u"\u4E0B\u9762\u9009\u62E9\uFF1A"},
    {1134, DlgItemKind::Static, 15, 70, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1135, DlgItemKind::Static, 15, 90, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1136, DlgItemKind::Static, 15, 110, 590, 18, WS_CHILD | WS_VISIBLE | SS_LEFT, u""},
    {1041, DlgItemKind::List, 15, 135, 590, 210,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, u""},
    {1138, DlgItemKind::Button, 430, 358, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u4FEE\u6539"},
    {1139, DlgItemKind::Button, 522, 358, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     u"\u5173\u95ED"},
};

// 149: the block-state map of the deep scan, a plain diagnostic window.
inline constexpr DlgItemTemplate kShowScanStateDlgItems[] = {
    {1, DlgItemKind::Button, 620, 500, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, u"OK"},
    {2, DlgItemKind::Button, 720, 500, 82, 28, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, u"Cancel"},
};
}  // namespace dlgres
