// Templates of the preview window (232) and its content page (328). Included by
// res/dlgtemplates.h after its style constants.
#pragma once

#include <iterator>

#include "ui/dlgtemplate.h"

namespace dlgres {

// 232: the preview window: the waiting line and the four file-information lines (the content
// page covers them once content has come).
inline constexpr DlgItemTemplate kPreviewDlgItems[] = {
    {1115, DlgItemKind::Static, 40, 160, 730, 24, kLabel, u"PreparePreview"},
    {1116, DlgItemKind::Static, 40, 200, 730, 22, kLabel, u""},
    {1117, DlgItemKind::Static, 40, 226, 730, 22, kLabel, u""},
    {1118, DlgItemKind::Static, 40, 252, 730, 22, kLabel, u""},
    {1119, DlgItemKind::Static, 40, 278, 730, 22, kLabel, u""},
};

// 328: the content page; laid out again at run time from its size.
inline constexpr DlgItemTemplate kPreviewPageItems[] = {
    {1012, DlgItemKind::Button, 15, 0, 100, 28, kBtn, u"BrowseHex"},
    {1013, DlgItemKind::Button, 120, 0, 100, 28, kBtn, u"BrowseImg"},
    {1114, DlgItemKind::Custom, 0, 28, 700, 383, WS_CHILD | WS_VISIBLE | WS_VSCROLL, u""},
    {1046, DlgItemKind::Custom, 0, 28, 700, 383, WS_CHILD | WS_VISIBLE, u""},
    {1119, DlgItemKind::Static, 5, 425, 369, 28, kLabel, u""},
    {1120, DlgItemKind::Static, 10, 370, 680, 40, kLabel, u""},
    {1118, DlgItemKind::Button, 394, 418, 82, 28, kBtn, u"Open"},
    {1117, DlgItemKind::Button, 496, 418, 82, 28, kBtn, u"Recover"},
    {1116, DlgItemKind::Button, 598, 418, 82, 28, kBtn, u"Close"},
};

// The page is made only by the preview window, straight from this record.
inline constexpr DlgTemplate kPreviewPageTemplate = {
    328, WS_CHILD | WS_VISIBLE, 700, 451, u"", kPreviewPageItems, std::size(kPreviewPageItems)};

}  // namespace dlgres
