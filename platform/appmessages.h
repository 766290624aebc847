// The program's own window messages, all in one list so that two can never share a number.
// Add a new message here, with its number, and to the uniqueness check below.
#pragma once

#include <iterator>

#include "platform/wintypes.h"

// To the main window.
constexpr UINT WM_LOCK_RESULT_VIEWS = WM_USER + 102;      // scan: lock (1) or unlock (0) the result views
constexpr UINT WM_SHOW_RESULTS = WM_USER + 103;           // scan: switch the result page's layout
constexpr UINT WM_SHOW_RESULTS_PROGRESS = WM_USER + 104;  // store: layout with results below
constexpr UINT WM_USB_DEVICE_LOST = WM_USER + 150;        // scan reader: the source went away
constexpr UINT WM_ACTIVATE_RUNNING = WM_USER + 151;       // a second start asks to come to the front

// From the found-file store to the registered result windows.
constexpr UINT WM_STORE_SHOWFOLDER = WM_USER + 200;
constexpr UINT WM_STORE_CHECKCHANGED = WM_USER + 201;
constexpr UINT WM_STORE_SOURCESREADY = WM_USER + 202;
constexpr UINT WM_STORE_VIEWCHANGED = WM_USER + 203;
constexpr UINT WM_STORE_FILTERAPPLIED = WM_USER + 204;
constexpr UINT WM_STORE_SOURCEADDED = WM_USER + 205;
constexpr UINT WM_STORE_FOUNDFILES = WM_USER + 206;
constexpr UINT WM_STORE_FILERENAMED = WM_USER + 207;
constexpr UINT WM_STORE_CLEARED = WM_USER + 208;  // emptied for a rebuild: no entry resolves
constexpr UINT WM_STORE_PREVIEWREADY = WM_USER + 209;

// To the preview window: the preview worker has content waiting (TakePreviewContent).
constexpr UINT WM_PREVIEW_CONTENT = WM_USER + 100;
// The device panel to its host window: wParam DPN_ACTIVATE or DPN_LOADED, lParam the item id;
// and a location button's chooser, run from the event loop (wParam its kind, lParam its id).
constexpr UINT WM_DEVPANEL_NOTIFY = WM_USER + 120;
constexpr UINT WM_DEVPANEL_ACTION = WM_USER + 121;

// Skinned controls.
constexpr UINT WM_SKIN_UNCHECK = WM_USER + 256;     // to the other radios of a group
constexpr UINT WM_SKIN_BTN_HOVER = WM_USER + 1000;  // to the parent: wParam id, lParam 1 entered / 2 left
constexpr UINT WM_SKIN_MENU = WM_USER + 1001;       // caption menu button pressed

namespace appmessages_detail {
inline constexpr UINT kAll[] = {
    WM_LOCK_RESULT_VIEWS, WM_SHOW_RESULTS,        WM_SHOW_RESULTS_PROGRESS, WM_USB_DEVICE_LOST,
    WM_ACTIVATE_RUNNING,  WM_STORE_SHOWFOLDER,    WM_STORE_CHECKCHANGED,    WM_STORE_SOURCESREADY,
    WM_STORE_VIEWCHANGED, WM_STORE_FILTERAPPLIED, WM_STORE_SOURCEADDED,     WM_STORE_FOUNDFILES,
    WM_STORE_FILERENAMED, WM_STORE_PREVIEWREADY,  WM_SKIN_UNCHECK,          WM_SKIN_BTN_HOVER,
    WM_SKIN_MENU,         WM_PREVIEW_CONTENT,     WM_DEVPANEL_NOTIFY,       WM_DEVPANEL_ACTION,
    WM_STORE_CLEARED,
};
constexpr bool AllDistinct() {
  for (UINT i = 0; i < std::size(kAll); ++i)
    for (UINT j = i + 1; j < std::size(kAll); ++j)
      if (kAll[i] == kAll[j]) return false;
  return true;
}
static_assert(AllDistinct(), "two of the program's window messages share a number");
}  // namespace appmessages_detail
