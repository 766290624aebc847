// The program's own bitmaps and icons by their numeric resource ids. The artwork is drawn
// in code (resart.cpp), so the ids and sizes stay in one place; tests install their own
// provider with solid colours.
#pragma once

#include <QImage>

#include "platform/wintypes.h"

// Resource ids used by the skinned controls.
enum : UINT {
  IDI_APP = 128,
  IDB_TREE_STATE = 129,
  IDB_BTN_DISABLED = 154,
  IDB_BTN_PRESSED = 155,
  IDB_BTN_FOCUS = 156,
  IDB_BTN_NORMAL = 157,
  IDB_BTN_HOVER = 158,
  IDB_HEADER_BG = 170,
  IDI_LIST = 171,
  IDB_CHECK_OFF = 172,
  IDB_CHECK_ON = 173,
  IDB_RADIO_OFF = 176,
  IDB_RADIO_ON = 177,
  IDI_FILE_NOEXT = 182,
  IDI_SORT_ASC = 236,
  IDB_CHECK_PART = 237,
  IDB_THUMBMODE_ACTIVE = 324,
  IDB_LISTMODE_ACTIVE = 325,
  IDB_THUMBMODE = 326,
  IDB_LISTMODE = 327,
  IDB_PRIMARY_HOVER = 373,
  IDB_PRIMARY_NORMAL = 374,
  IDI_SORT_DESC = 243,
  IDB_BULLET = 336,
  IDI_TUTORIAL = 378,
  IDI_START = 379,
  IDR_PNG_PANE = 409,
};

// Fills out with the picture of that id: bitmaps as RGB32, icons and the PNG as premultiplied
// ARGB32. False for an unknown id.
using ResPictureProvider = bool (*)(UINT id, QImage& out);

// Installs a provider (null restores the built-in artwork); returns the previous one.
ResPictureProvider SetResPictureProvider(ResPictureProvider provider);

bool LoadResBitmap(UINT id, QImage& out);
bool LoadResIcon(UINT id, QImage& out);

// The built-in artwork; also used by the skin generator.
bool DrawResourcePicture(UINT id, QImage& out);
// The mode menu's part of it.
bool DrawMenuResourcePicture(UINT id, QImage& out);
