// Templates of the search filter (270) and rename (284) dialogs, in dialog units. Included by
// res/dlgtemplates.h after the result page's style constants.
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

// Style of the input controls shown from the start: the edit boxes and the created and modified
// date pickers of dialog 270, and the name box of dialog 284. WS_CHILD keeps each control inside
// its dialog, WS_VISIBLE shows it as soon as the dialog is created, and WS_TABSTOP puts it in the
// Tab order. Each item also carries its position and size, given in dialog units and passed
// through DluToPxX and DluToPxY.
constexpr DWORD kResEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
// The same style without WS_VISIBLE, so these controls are created hidden. It covers the two
// accessed-date pickers and the enable-filter check box, which adds BS_AUTOCHECKBOX so that a
// click toggles it. Their labels start hidden too, through kResHiddenLabel. While hidden, the row
// from y 148 to 172 can share its space with the OK and Cancel buttons at y 153. A hidden control
// drops out of the Tab order until it is shown, even though it keeps WS_TABSTOP.
constexpr DWORD kResHiddenCtl = WS_CHILD | WS_TABSTOP;

// 270: the search filter (241 x 175 units).
inline constexpr DlgItemTemplate kFileFilterItems[] = {
    {1089, DlgItemKind::Static, DluToPxX(12), DluToPxY(26), DluToPxX(217), DluToPxY(10), kResLabel,
     u"InputNameKey"},
    {1090, DlgItemKind::Edit, DluToPxX(12), DluToPxY(36), DluToPxX(217), DluToPxY(14), kResEdit, u""},
    {1091, DlgItemKind::Static, DluToPxX(12), DluToPxY(56), DluToPxX(217), DluToPxY(10), kResLabel,
     u"TplFileSizeKb"},
    {1087, DlgItemKind::Edit, DluToPxX(12), DluToPxY(66), DluToPxX(95), DluToPxY(14), kResEdit, u""},
    {1101, DlgItemKind::Static, DluToPxX(113), DluToPxY(68), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1088, DlgItemKind::Edit, DluToPxX(134), DluToPxY(66), DluToPxX(95), DluToPxY(14), kResEdit, u""},
    {1092, DlgItemKind::Static, DluToPxX(12), DluToPxY(81), DluToPxX(95), DluToPxY(10), kResLabel,
     u"TplFileSizeKb"},
    {1102, DlgItemKind::Static, DluToPxX(134), DluToPxY(81), DluToPxX(95), DluToPxY(10), kResLabel,
     u"TplFileSizeKb"},
    {1094, DlgItemKind::Static, DluToPxX(12), DluToPxY(94), DluToPxX(217), DluToPxY(10), kResLabel,
     u"TplCreatedDate"},
    {1093, DlgItemKind::Date, DluToPxX(10), DluToPxY(104), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1099, DlgItemKind::Static, DluToPxX(113), DluToPxY(106), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1095, DlgItemKind::Date, DluToPxX(131), DluToPxY(104), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1097, DlgItemKind::Static, DluToPxX(12), DluToPxY(121), DluToPxX(217), DluToPxY(10), kResLabel,
     u"TplModifiedDate"},
    {1096, DlgItemKind::Date, DluToPxX(10), DluToPxY(131), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1100, DlgItemKind::Static, DluToPxX(113), DluToPxY(133), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1098, DlgItemKind::Date, DluToPxX(131), DluToPxY(131), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1104, DlgItemKind::Static, DluToPxX(12), DluToPxY(148), DluToPxX(217), DluToPxY(10), kResHiddenLabel,
     u"TplAccessedDate"},
    {1103, DlgItemKind::Date, DluToPxX(12), DluToPxY(158), DluToPxX(95), DluToPxY(14), kResHiddenCtl, u""},
    {1106, DlgItemKind::Static, DluToPxX(113), DluToPxY(160), DluToPxX(16), DluToPxY(10), kResHiddenLabel,
     u"=>"},
    {1105, DlgItemKind::Date, DluToPxX(134), DluToPxY(158), DluToPxX(95), DluToPxY(14), kResHiddenCtl, u""},
    {1085, DlgItemKind::Button, DluToPxX(12), DluToPxY(154), DluToPxX(80), DluToPxY(10),
     kResHiddenCtl | BS_AUTOCHECKBOX, u"TplEnableFilter"},
    {1, DlgItemKind::Button, DluToPxX(117), DluToPxY(153), DluToPxX(54), DluToPxY(16), kResDefBtn, u"OK"},
    {2, DlgItemKind::Button, DluToPxX(175), DluToPxY(153), DluToPxX(54), DluToPxY(16), kResBtn, u"Cancel"},
};

// 284: the new name of a found file or folder (193 x 90 units).
inline constexpr DlgItemTemplate kRenameItems[] = {
    {1122, DlgItemKind::Static, DluToPxX(12), DluToPxY(38), DluToPxX(44), DluToPxY(10), kResLabel,
     u"TplFileName"},
    {1110, DlgItemKind::Edit, DluToPxX(58), DluToPxY(36), DluToPxX(123), DluToPxY(14), kResEdit, u""},
    {1, DlgItemKind::Button, DluToPxX(69), DluToPxY(64), DluToPxX(54), DluToPxY(16), kResDefBtn, u"OK"},
    {2, DlgItemKind::Button, DluToPxX(127), DluToPxY(64), DluToPxX(54), DluToPxY(16), kResBtn, u"Cancel"},
};

}  // namespace dlgres
