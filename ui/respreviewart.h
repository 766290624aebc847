// Resource pictures of the preview window: its view buttons, the waiting animation strip and
// the Recover and Open icons; drawn in code beside the other resource pictures.
#pragma once

#include <QImage>

#include "platform/wintypes.h"

enum : UINT {
  IDB_VIEW_BTN_DOWN = 249,    // view buttons: the selected one
  IDB_VIEW_BTN_NORMAL = 250,  // normal, disabled, focus
  IDB_VIEW_BTN_HOVER = 251,
  IDB_WAIT_STRIP = 279,  // eight 48 x 48 frames side by side
  IDI_RECOVER = 383,
  IDI_OPEN = 386,
};

constexpr int WAIT_FRAME_SIDE = 48;
constexpr int WAIT_FRAME_COUNT = 8;

// The picture of one of the ids above; false for any other id.
bool DrawPreviewPicture(UINT id, QImage& out);
