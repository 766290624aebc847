// Icons of the device page's Back, Refresh and Scan buttons; drawn in code beside the other
// resource pictures.
#pragma once

#include <QImage>

#include "platform/wintypes.h"

enum : UINT {
  IDI_DEV_BACK = 380,
  IDI_DEV_REFRESH = 384,
  IDI_DEV_SCAN = 385,
};

constexpr int DEV_ICON_SIDE = 16;

// The picture of one of the ids above; false for any other id.
bool DrawDevicePagePicture(UINT id, QImage& out);
