// The skin's colours and offsets, read when a dialog or list applies its skin. Holds the
// start-up values from the beginning, so no window can see it unset.
#pragma once

#include "platform/wintypes.h"

struct SkinSettingsRecord {
  int captionRight;  // caption-button right offset
  int captionTop;    // caption-button top offset
  COLORREF titleColor;
  COLORREF regionKey;
  COLORREF listOddRow;
  COLORREF listEvenRow;
  COLORREF listSelected;  // selected row while the list has the focus
  COLORREF listHover;
  COLORREF listSelectedNoFocus;  // selected row otherwise
  COLORREF listText;
  COLORREF listSelectedText;
  COLORREF listBorder;
  COLORREF headerText;
  int listRowHeight;
};

inline constexpr SkinSettingsRecord kStartupSkinSettings = {
    0,        0,        0xFFFFFF, 0x00FF00, 0xFAFAFA, 0xFFFFFF, 0xCCEFFF,
    0xEFEFEF, 0xF9E4CF, 0x37342F, 0x000000, 0xCFCCCA, 0x37342F, 30,
};

inline SkinSettingsRecord SkinSettings = kStartupSkinSettings;

// Writes the start-up values (again).
inline void InitSkinSettings() { SkinSettings = kStartupSkinSettings; }
