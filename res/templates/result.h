// Templates of the result page, its panes, the scan-status panel and the two recovery
// dialogs. The page, pane and panel lay their controls out at run time; the dialogs are
// given in dialog units.
#pragma once

#include <cstddef>

#include "ui/dlgtemplate.h"

namespace dlgres {

// res/dlgtemplates.h includes this header before it defines kBtn and its siblings, so this file
// carries its own set with the same bits. Changing one set therefore leaves the other as it was.
constexpr DWORD kResBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// This style is given to OK in 175 and to Close in 254, making each the button Enter presses in
// its dialog.
constexpr DWORD kResDefBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// The result page gives most of its buttons this style at 0,0 with no size beyond the template
// default. The page places them at run time and must show each one it wants visible. Back (1000)
// is its only button that starts visible.
constexpr DWORD kResHiddenBtn = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
// This is used for the two status lines of the scan panel and the unit-sized labels of the
// recovery dialogs.
constexpr DWORD kResLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;
constexpr DWORD kResHiddenLabel = WS_CHILD | SS_LEFT;
// WS_GROUP on the first button of a set marks where a radio group starts. 1022 and 1025 carry
// kResRadio | WS_GROUP, so 1022 to 1024 (existing files) and 1025 to 1027 (read errors) form two
// separate groups. Adding WS_GROUP to a middle button would split its group.
constexpr DWORD kResRadio = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;

// 278: the result page.
inline constexpr DlgItemTemplate kResultPageItems[] = {
    {1131, DlgItemKind::Static, 0, 0, 10, 10, kResHiddenLabel, u""},
    {1106, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"TplByPath"},
    {1107, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"SortByFileType"},
    {1110, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"SortCreateTime"},
    {1108, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"SortFixTime"},
    {1109, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"FileSearch"},
    {1111, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u""},
    {1113, DlgItemKind::Button, 0, 0, 24, 24, kResHiddenBtn, u""},
    {1114, DlgItemKind::Button, 0, 0, 24, 24, kResHiddenBtn, u""},
    {1001, DlgItemKind::Button, 0, 0, 88, 32, kResHiddenBtn, u""},
    {1000, DlgItemKind::Button, 0, 0, 88, 32, kResBtn, u"Back"},
    {1011, DlgItemKind::Button, 0, 0, 88, 32, kResHiddenBtn, u"Recover"},
    {1050, DlgItemKind::Static, 0, 0, 450, 18, kResHiddenLabel, u""},
};

// 132: one result pane: folder tree, detail list, thumbnail list.
inline constexpr DlgItemTemplate kResultPaneItems[] = {
    {1002, DlgItemKind::Tree, 5, 5, 330, 390, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1003, DlgItemKind::List, 340, 5, 255, 390, WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1004, DlgItemKind::Custom, 340, 5, 255, 390, WS_CHILD | WS_TABSTOP, u""},
};

// 277: the scan-status panel.
inline constexpr DlgItemTemplate kScanPanelItems[] = {
    {1104, DlgItemKind::Progress, 70, 5, 440, 15, WS_CHILD | WS_VISIBLE, u""},
    {1001, DlgItemKind::Static, 70, 23, 440, 15, kResLabel, u""},
    {1002, DlgItemKind::Static, 70, 41, 440, 15, kResLabel, u""},
    {1105, DlgItemKind::Button, 520, 5, 72, 22, kResBtn, u"Pause"},
    {1106, DlgItemKind::Button, 520, 32, 72, 22, kResBtn, u"SaveProgress"},
    {1107, DlgItemKind::Button, 520, 32, 72, 22, kResHiddenBtn, u"TplStop"},
};

// 175: the recovery options (318 x 120 units; the option groups lie below, seen when expanded).
inline constexpr DlgItemTemplate kSaveParamItems[] = {
    {1051, DlgItemKind::Static, DluToPxX(12), DluToPxY(30), DluToPxX(290), DluToPxY(10), kResLabel,
     u"SelSaveDir"},
    {1028, DlgItemKind::Edit, DluToPxX(12), DluToPxY(44), DluToPxX(210), DluToPxY(14),
     WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1029, DlgItemKind::Button, DluToPxX(228), DluToPxY(43), DluToPxX(78), DluToPxY(16), kResBtn, u"SelDir"},
    {1052, DlgItemKind::Static, DluToPxX(12), DluToPxY(64), DluToPxX(294), DluToPxY(10), kResLabel,
     u"SaveOtherPart"},
    {3, DlgItemKind::Button, DluToPxX(12), DluToPxY(92), DluToPxX(60), DluToPxY(16), kResHiddenBtn,
     u"AdvSet"},
    {1, DlgItemKind::Button, DluToPxX(186), DluToPxY(92), DluToPxX(56), DluToPxY(16), kResDefBtn, u"OK"},
    {2, DlgItemKind::Button, DluToPxX(250), DluToPxY(92), DluToPxX(56), DluToPxY(16), kResBtn, u"Cancel"},
    {1030, DlgItemKind::GroupBox, DluToPxX(12), DluToPxY(122), DluToPxX(294), DluToPxY(50),
     WS_CHILD | WS_VISIBLE, u"ExistFileGroup"},
    {1022, DlgItemKind::Button, DluToPxX(22), DluToPxY(134), DluToPxX(260), DluToPxY(10),
     kResRadio | WS_GROUP, u"TplAskUser"},
    {1023, DlgItemKind::Button, DluToPxX(22), DluToPxY(146), DluToPxX(260), DluToPxY(10), kResRadio,
     u"OverwriteFile"},
    {1024, DlgItemKind::Button, DluToPxX(22), DluToPxY(158), DluToPxX(260), DluToPxY(10), kResRadio,
     u"TplSkipFile"},
    {1031, DlgItemKind::GroupBox, DluToPxX(12), DluToPxY(176), DluToPxX(294), DluToPxY(50),
     WS_CHILD | WS_VISIBLE, u"ReadErrGroup"},
    {1025, DlgItemKind::Button, DluToPxX(22), DluToPxY(188), DluToPxX(270), DluToPxY(10),
     kResRadio | WS_GROUP, u"ReadErrClear"},
    {1026, DlgItemKind::Button, DluToPxX(22), DluToPxY(200), DluToPxX(270), DluToPxY(10), kResRadio,
     u"ReadErrKeep"},
    {1027, DlgItemKind::Button, DluToPxX(22), DluToPxY(212), DluToPxX(270), DluToPxY(10), kResRadio,
     u"ReadErrIgnore"},
};

// 254: recovery finished (274 x 251 units; shown compact or with the notice lines).
inline constexpr DlgItemTemplate kRecoverFinishItems[] = {
    {1067, DlgItemKind::Static, DluToPxX(10), DluToPxY(26), DluToPxX(180), DluToPxY(10), kResLabel,
     u"RecoverEnd"},
    {1066, DlgItemKind::Static, DluToPxX(10), DluToPxY(38), DluToPxX(180), DluToPxY(10), kResLabel, u""},
    {1061, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u""},
    {1062, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u""},
    {1063, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u""},
    {1064, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u""},
    {1065, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u""},
    {1054, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u""},
    {1055, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u""},
    {1057, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u""},
    {1058, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u""},
    {1059, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u""},
    {1056, DlgItemKind::Button, 30, 100, 135, 28, kResBtn, u"GoRecoveryFolder"},
    {2, DlgItemKind::Button, 185, 100, 82, 28, kResDefBtn, u"Close"},
};

}  // namespace dlgres
