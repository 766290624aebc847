// Dialog templates: control ids, kinds, positions in pixels, styles and default texts.
// Template texts stay visible where a dialog does not replace them.
#pragma once

#include <cstddef>

#include "res/templates/device.h"
#include "res/templates/mainwnd.h"
#include "res/templates/result.h"
#include "ui/dlgtemplate.h"

namespace dlgres {

// These style sets are defined here, before about.h and preview.h are included, because those
// headers use them. The headers included above cannot use them, which is why result.h has its own
// copies.
constexpr DWORD kBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// BS_DEFPUSHBUTTON marks the button that Enter presses, such as OK in the message box or Exit in
// the progress dialog.
constexpr DWORD kDefBtn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// Without WS_VISIBLE the control is created but stays unseen until code shows it. An example is
// 246 in the progress dialog.
constexpr DWORD kHiddenBtn = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;
// This is a visible left-aligned static text line, used for the rows the progress and About
// dialogs fill in.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | SS_LEFT;
// This is the hidden counterpart of kLabel. About stacks 1006, 1004 and 1003 at y 168 with it, so
// at most the one the code shows is seen.
constexpr DWORD kHiddenLabel = WS_CHILD | SS_LEFT;

}  // namespace dlgres

#include "res/templates/about.h"
#include "res/templates/preview.h"
#include "res/templates/search.h"

namespace dlgres {

// 377: the program-wide message box; sized from its text at run time.
inline constexpr DlgItemTemplate kMessageDlgItems[] = {
    {1, DlgItemKind::Button, 60, 80, 82, 28, kDefBtn, u"OK"},
    {2, DlgItemKind::Button, 160, 80, 82, 28, kBtn, u"Cancel"},
};

// 133: the progress dialog; the rows are placed at run time by the record kind.
inline constexpr DlgItemTemplate kProgressDlgItems[] = {
    {1005, DlgItemKind::Static, 17, 45, 411, 20, kHiddenLabel, u""},
    {1001, DlgItemKind::Static, 17, 70, 411, 20, kLabel, u""},
    {1002, DlgItemKind::Static, 17, 90, 411, 20, kLabel, u""},
    {1003, DlgItemKind::Static, 17, 110, 411, 20, kLabel, u""},
    {1004, DlgItemKind::Static, 17, 130, 411, 20, kLabel, u""},
    {1017, DlgItemKind::Progress, 17, 45, 411, 20, WS_CHILD | WS_VISIBLE, u""},
    {246, DlgItemKind::Button, 278, 150, 70, 25, kHiddenBtn, u""},
    {1, DlgItemKind::Button, 360, 150, 70, 25, kDefBtn, u"Exit"},
    {1006, DlgItemKind::Static, 17, 160, 100, 20, kHiddenLabel, u""},
    {1007, DlgItemKind::Static, 120, 160, 100, 20, kHiddenLabel, u""},
    {1008, DlgItemKind::Static, 220, 160, 50, 20, kHiddenLabel, u""},
};

// Each row gives id, window style, width, height, caption, items and count. std::size ties the
// count to the item array, so adding an item needs no count edit. FindDlgTemplate returns the
// first row with a matching id, so a repeated id would hide every later row. WS_CHILD rows are
// pages placed inside another window, and WS_POPUP rows are dialogs of their own. Page 328 is not
// listed, so FindDlgTemplate(328) returns nullptr. The DluToPx rows give their size in dialog
// units.
inline constexpr DlgTemplate kTemplates[] = {
    {377, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 300, 150, u"Message", kMessageDlgItems,
     std::size(kMessageDlgItems)},
    {133, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 445, 185, u"", kProgressDlgItems, std::size(kProgressDlgItems)},
    {102, kMainDlgStyle, 1130, 820, u"", kMainDlgItems, std::size(kMainDlgItems)},
    {349, WS_CHILD | WS_VISIBLE, 904, 300, u"", kBitMenuDlgItems, std::size(kBitMenuDlgItems)},
    {130, WS_CHILD, 904, 300, u"", kMainMenuDlgItems, std::size(kMainMenuDlgItems)},
    {100, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 360, 250, u"About", kAboutDlgItems, std::size(kAboutDlgItems)},
    {407, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 340, 255, u"", kSupporterDlgItems,
     std::size(kSupporterDlgItems)},
    {278, WS_CHILD, 800, 560, u"", kResultPageItems, std::size(kResultPageItems)},
    {132, WS_CHILD, 600, 400, u"", kResultPaneItems, std::size(kResultPaneItems)},
    {277, WS_CHILD | WS_VISIBLE, 600, 60, u"", kScanPanelItems, std::size(kScanPanelItems)},
    {175, WS_POPUP | WS_VISIBLE | WS_SYSMENU, DluToPxX(318), DluToPxY(120), u"", kSaveParamItems,
     std::size(kSaveParamItems)},
    {254, WS_POPUP | WS_VISIBLE | WS_SYSMENU, DluToPxX(274), DluToPxY(251), u"", kRecoverFinishItems,
     std::size(kRecoverFinishItems)},
    {270, WS_POPUP | WS_VISIBLE | WS_SYSMENU, DluToPxX(241), DluToPxY(175), u"", kFileFilterItems,
     std::size(kFileFilterItems)},
    {284, WS_POPUP | WS_VISIBLE | WS_SYSMENU, DluToPxX(193), DluToPxY(90), u"", kRenameItems,
     std::size(kRenameItems)},
    {232, WS_POPUP | WS_SYSMENU, 810, 567, u"Preview", kPreviewDlgItems, std::size(kPreviewDlgItems)},
    {131, WS_CHILD, 904, 560, u"", kDevSelDlgItems, std::size(kDevSelDlgItems)},
    {264, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 520, 368, u"", kDeepScanSetDlgItems,
     std::size(kDeepScanSetDlgItems)},
    {268, WS_CHILD | WS_VISIBLE, 500, 230, u"", kDeepScanNormalSetDlgItems,
     std::size(kDeepScanNormalSetDlgItems)},
    {269, WS_CHILD | WS_VISIBLE, 500, 230, u"", kDeepScanFileSetDlgItems,
     std::size(kDeepScanFileSetDlgItems)},
    {398, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 850, 420, u"", kScanSaveDlgItems, std::size(kScanSaveDlgItems)},
    {415, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 620, 400, u"", kFixSaveDataDlgItems,
     std::size(kFixSaveDataDlgItems)},
    {429, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 360, 200, u"", kVideoDevSelDlgItems,
     std::size(kVideoDevSelDlgItems)},
    {431, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 450, 215, u"", kDevImageParamDlgItems,
     std::size(kDevImageParamDlgItems)},
    {149, WS_POPUP | WS_VISIBLE | WS_SYSMENU, 820, 540, u"Dialog", kShowScanStateDlgItems,
     std::size(kShowScanStateDlgItems)},
};

}  // namespace dlgres

// This is a linear scan of kTemplates and returns nullptr for an unknown id. The pointer refers to
// static storage and stays valid for the whole run.
inline const DlgTemplate* FindDlgTemplate(UINT id) {
  for (const DlgTemplate& t : dlgres::kTemplates)
    if (t.id == id) return &t;
  return nullptr;
}
