// Resource pictures of the main window's bottom bar, its menu button and menus, and the support
// dialog's consult button; drawn in code beside the other resource pictures.
#pragma once

#include <QImage>

#include "platform/wintypes.h"

enum : UINT {
  IDB_SUPPORT_BTN_HOVER = 373,   // blue action buttons (consult, Recover, Scan): hover and pressed
  IDB_SUPPORT_BTN_NORMAL = 374,  // normal, disabled and focus
  IDB_BAR_BTN_NORMAL = 356,      // bottom-bar buttons: normal, disabled, focus
  IDI_BAR_WEBSITE = 357,
  IDI_BAR_ABOUT = 358,
  IDI_BAR_CONSULT = 359,
  IDB_BAR_BTN_HOVER = 361,  // hover and pressed
  IDB_MENU_MARK_ABOUT = 393,
  IDB_MENU_MARK_WEBSITE = 394,
  IDB_MENU_BTN_HOVER = 400,     // menu button: hover and pressed
  IDB_MENU_BTN_DISABLED = 401,  // disabled and focus
  IDB_MENU_BTN_NORMAL = 402,
  IDI_MENU_BTN = 404,
};

// The picture of one of the ids above; false for any other id.
bool DrawMainWindowPicture(UINT id, QImage& out);
