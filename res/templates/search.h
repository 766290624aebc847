// Templates of the search filter (270) and rename (284) dialogs, in dialog units. Included by
// res/dlgtemplates.h after the result page's style constants.
#pragma once

#include "ui/dlgtemplate.h"

namespace dlgres {

constexpr DWORD kResEdit = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr DWORD kResHiddenCtl = WS_CHILD | WS_TABSTOP;

// 270: the search filter (241 x 175 units).
inline constexpr DlgItemTemplate kFileFilterItems[] = {
    {1089, DlgItemKind::Static, DluToPxX(12), DluToPxY(26), DluToPxX(217), DluToPxY(10), kResLabel,
     u"\u8BF7\u8F93\u5165\u6587\u4EF6\u540D\u5173\u952E\u5B57("
     u"\u591A\u4E2A\u5173\u952E\u5B57\u7528\u5206\u53F7\u9694\u5F00)\uFF1A"},
    {1090, DlgItemKind::Edit, DluToPxX(12), DluToPxY(36), DluToPxX(217), DluToPxY(14), kResEdit, u""},
    {1091, DlgItemKind::Static, DluToPxX(12), DluToPxY(56), DluToPxX(217), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u5927\u5C0F(KB)\uFF1A"},
    {1087, DlgItemKind::Edit, DluToPxX(12), DluToPxY(66), DluToPxX(95), DluToPxY(14), kResEdit, u""},
    {1101, DlgItemKind::Static, DluToPxX(113), DluToPxY(68), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1088, DlgItemKind::Edit, DluToPxX(134), DluToPxY(66), DluToPxX(95), DluToPxY(14), kResEdit, u""},
    {1092, DlgItemKind::Static, DluToPxX(12), DluToPxY(81), DluToPxX(95), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u5927\u5C0F(KB)\uFF1A"},
    {1102, DlgItemKind::Static, DluToPxX(134), DluToPxY(81), DluToPxX(95), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u5927\u5C0F(KB)\uFF1A"},
    {1094, DlgItemKind::Static, DluToPxX(12), DluToPxY(94), DluToPxX(217), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u521B\u5EFA\u65F6\u95F4\uFF1A"},
    {1093, DlgItemKind::Date, DluToPxX(10), DluToPxY(104), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1099, DlgItemKind::Static, DluToPxX(113), DluToPxY(106), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1095, DlgItemKind::Date, DluToPxX(131), DluToPxY(104), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1097, DlgItemKind::Static, DluToPxX(12), DluToPxY(121), DluToPxX(217), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u4FEE\u6539\u65F6\u95F4\uFF1A"},
    {1096, DlgItemKind::Date, DluToPxX(10), DluToPxY(131), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1100, DlgItemKind::Static, DluToPxX(113), DluToPxY(133), DluToPxX(16), DluToPxY(10), kResLabel, u"=>"},
    {1098, DlgItemKind::Date, DluToPxX(131), DluToPxY(131), DluToPxX(100), DluToPxY(14), kResEdit, u""},
    {1104, DlgItemKind::Static, DluToPxX(12), DluToPxY(148), DluToPxX(217), DluToPxY(10), kResHiddenLabel,
     u"\u6587\u4EF6\u8BBF\u95EE\u65F6\u95F4\uFF1A"},
    {1103, DlgItemKind::Date, DluToPxX(12), DluToPxY(158), DluToPxX(95), DluToPxY(14), kResHiddenCtl, u""},
    {1106, DlgItemKind::Static, DluToPxX(113), DluToPxY(160), DluToPxX(16), DluToPxY(10), kResHiddenLabel,
     u"=>"},
    {1105, DlgItemKind::Date, DluToPxX(134), DluToPxY(158), DluToPxX(95), DluToPxY(14), kResHiddenCtl, u""},
    {1085, DlgItemKind::Button, DluToPxX(12), DluToPxY(154), DluToPxX(80), DluToPxY(10),
     kResHiddenCtl | BS_AUTOCHECKBOX, u"\u542F\u7528\u6587\u4EF6\u8FC7\u6EE4"},
    {1, DlgItemKind::Button, DluToPxX(117), DluToPxY(153), DluToPxX(54), DluToPxY(16), kResDefBtn,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, DluToPxX(175), DluToPxY(153), DluToPxX(54), DluToPxY(16), kResBtn,
     u"\u53D6\u6D88"},
};

// 284: the new name of a found file or folder (193 x 90 units).
inline constexpr DlgItemTemplate kRenameItems[] = {
    {1122, DlgItemKind::Static, DluToPxX(12), DluToPxY(38), DluToPxX(44), DluToPxY(10), kResLabel,
     u"\u6587\u4EF6\u540D:"},
    {1110, DlgItemKind::Edit, DluToPxX(58), DluToPxY(36), DluToPxX(123), DluToPxY(14), kResEdit, u""},
    {1, DlgItemKind::Button, DluToPxX(69), DluToPxY(64), DluToPxX(54), DluToPxY(16), kResDefBtn,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, DluToPxX(127), DluToPxY(64), DluToPxX(54), DluToPxY(16), kResBtn,
     u"\u53D6\u6D88"},
};

}  // namespace dlgres
