// Templates of the result page, its panes, the scan-status panel and the two recovery
// dialogs. The page, pane and panel lay their controls out at run time; the dialogs are
// given in dialog units.
#pragma once

#include <cstddef>

#include "ui/dlgtemplate.h"

namespace dlgres {

constexpr DWORD kResBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kResDefBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kResHiddenBtn = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kResLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;
constexpr DWORD kResHiddenLabel = WS_CHILD | SS_LEFT;
constexpr DWORD kResRadio = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;

// 278: the result page.
inline constexpr DlgItemTemplate kResultPageItems[] = {
    {1131, DlgItemKind::Static, 0, 0, 10, 10, kResHiddenLabel, u""},
    {1106, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"\u6309\u8DEF\u5F84"},
    {1107, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"\u6309\u7C7B\u578B"},
    {1110, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"\u521B\u5EFA\u65F6\u95F4"},
    {1108, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"\u4FEE\u6539\u65F6\u95F4"},
    {1109, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u"\u641C\u7D22"},
    {1111, DlgItemKind::Button, 0, 0, 120, 30, kResHiddenBtn, u""},
    {1113, DlgItemKind::Button, 0, 0, 24, 24, kResHiddenBtn, u""},
    {1114, DlgItemKind::Button, 0, 0, 24, 24, kResHiddenBtn, u""},
    {1001, DlgItemKind::Button, 0, 0, 88, 32, kResHiddenBtn, u""},
    {1000, DlgItemKind::Button, 0, 0, 88, 32, kResBtn, u"\u8FD4\u56DE"},
    {1011, DlgItemKind::Button, 0, 0, 88, 32, kResHiddenBtn, u"\u6062\u590D"},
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
    {1105, DlgItemKind::Button, 520, 5, 72, 22, kResBtn, u"\u6682\u505C"},
    {1106, DlgItemKind::Button, 520, 32, 72, 22, kResBtn, u"\u4FDD\u5B58\u8FDB\u5EA6"},
    {1107, DlgItemKind::Button, 520, 32, 72, 22, kResHiddenBtn, u"\u7EC8\u6B62"},
};

// 175: the recovery options (318 x 120 units; the option groups lie below, seen when expanded).
inline constexpr DlgItemTemplate kSaveParamItems[] = {
    {1051, DlgItemKind::Static, DluToPxX(12), DluToPxY(30), DluToPxX(290), DluToPxY(10), kResLabel,
     u"\u8BF7\u9009\u62E9\u6587\u4EF6\u6062\u590D\u5230\u54EA\u4E2A\u76EE\u5F55:"},
    {1028, DlgItemKind::Edit, DluToPxX(12), DluToPxY(44), DluToPxX(210), DluToPxY(14),
     WS_CHILD | WS_VISIBLE | WS_TABSTOP, u""},
    {1029, DlgItemKind::Button, DluToPxX(228), DluToPxY(43), DluToPxX(78), DluToPxY(16), kResBtn,
     u"\u9009\u62E9\u76EE\u5F55"},
    {1052, DlgItemKind::Static, DluToPxX(12), DluToPxY(64), DluToPxX(294), DluToPxY(10), kResLabel,
     u"\u8BF7\u52FF\u5C06\u6587\u4EF6\u6062\u590D\u5230\u60A8\u9700\u8981\u6062\u590D\u6570\u636E\u7684"
     u"\u5206\u533A\uFF0C\u4EE5\u514D\u9020\u6210\u4E8C\u6B21\u7834\u574F\uFF01"},
    {3, DlgItemKind::Button, DluToPxX(12), DluToPxY(92), DluToPxX(60), DluToPxY(16), kResHiddenBtn,
     u"\u9AD8\u7EA7\u8BBE\u7F6E"},
    {1, DlgItemKind::Button, DluToPxX(186), DluToPxY(92), DluToPxX(56), DluToPxY(16), kResDefBtn,
     u"\u786E\u5B9A"},
    {2, DlgItemKind::Button, DluToPxX(250), DluToPxY(92), DluToPxX(56), DluToPxY(16), kResBtn,
     u"\u53D6\u6D88"},
    {1030, DlgItemKind::GroupBox, DluToPxX(12), DluToPxY(122), DluToPxX(294), DluToPxY(50),
     WS_CHILD | WS_VISIBLE, u"\u6587\u4EF6\u5DF2\u5B58\u5728\u65F6\uFF1A"},
    {1022, DlgItemKind::Button, DluToPxX(22), DluToPxY(134), DluToPxX(260), DluToPxY(10),
     kResRadio | WS_GROUP, u"\u63D0\u793A\u7528\u6237"},
    {1023, DlgItemKind::Button, DluToPxX(22), DluToPxY(146), DluToPxX(260), DluToPxY(10), kResRadio,
     u"\u8986\u76D6\u6587\u4EF6"},
    {1024, DlgItemKind::Button, DluToPxX(22), DluToPxY(158), DluToPxX(260), DluToPxY(10), kResRadio,
     u"\u8DF3\u8FC7\u6587\u4EF6"},
    {1031, DlgItemKind::GroupBox, DluToPxX(12), DluToPxY(176), DluToPxX(294), DluToPxY(50),
     WS_CHILD | WS_VISIBLE, u"\u9047\u5230\u78C1\u76D8\u8BFB\u5199\u9519\u8BEF\u65F6\uFF1A"},
    {1025, DlgItemKind::Button, DluToPxX(22), DluToPxY(188), DluToPxX(270), DluToPxY(10),
     kResRadio | WS_GROUP, u"\u6E05\u7A7A\u5F53\u524D\u6587\u4EF6"},
    {1026, DlgItemKind::Button, DluToPxX(22), DluToPxY(200), DluToPxX(270), DluToPxY(10), kResRadio,
     u"\u4FDD\u7559\u5DF2\u6062\u590D\u7684\u6570\u636E\uFF0C\u5E76\u8DF3\u8FC7\u5F53\u524D\u6587\u4EF6"},
    {1027, DlgItemKind::Button, DluToPxX(22), DluToPxY(212), DluToPxX(270), DluToPxY(10), kResRadio,
     u"\u6062\u590D\u6587\u4EF6\u5168\u90E8\u6570\u636E"},
};

// 254: recovery finished (274 x 251 units; shown compact or with the notice lines).
inline constexpr DlgItemTemplate kRecoverFinishItems[] = {
    {1067, DlgItemKind::Static, DluToPxX(10), DluToPxY(26), DluToPxX(180), DluToPxY(10), kResLabel,
     u"\u6062\u590D\u7ED3\u675F\uFF01"},
    {1066, DlgItemKind::Static, DluToPxX(10), DluToPxY(38), DluToPxX(180), DluToPxY(10), kResLabel, u"Desc6"},
    {1061, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u"Desc 1"},
    {1062, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u"Desc 2"},
    {1063, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u"Desc 3"},
    {1064, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u"Desc 4"},
    {1065, DlgItemKind::Static, 15, 85, 370, 18, kResHiddenLabel, u"Desc 5"},
    {1054, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u"Link1"},
    {1055, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u"Link2"},
    {1057, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u"Link3"},
    {1058, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u"Link4"},
    {1059, DlgItemKind::Button, 15, 85, 370, 18, kResHiddenBtn, u"Link5"},
    {1056, DlgItemKind::Button, 30, 100, 135, 28, kResBtn, u"\u524D\u5F80\u6062\u590D\u6587\u4EF6\u5939"},
    {2, DlgItemKind::Button, 185, 100, 82, 28, kResDefBtn, u"\u5173\u95ED"},
};

}  // namespace dlgres
