// Dialog template records: control ids, kinds, positions in pixels, styles and default texts.
// The templates themselves are resources (res/dlgtemplates.h); this layer only reads them.
#pragma once

#include <cstddef>

#include "ui/uitypes.h"

enum class DlgItemKind { Button, Static, Edit, GroupBox, Progress, List, Combo, Tree, Date, Custom };

struct DlgItemTemplate {
  int id;
  DlgItemKind kind;
  int x, y, cx, cy;
  DWORD style;
  const char16_t* text;
  DWORD exStyle = 0;
};

struct DlgTemplate {
  UINT id;
  DWORD style;
  int cx, cy;  // client size in pixels
  const char16_t* caption;
  const DlgItemTemplate* items;
  size_t itemCount;
};

// Templates are laid out in pixels. Sizes given in dialog units convert with one rule for
// the whole program: 1.5 px per horizontal unit, 1.625 px per vertical unit.
constexpr int DluToPxX(int dlu) { return dlu * 3 / 2; }
constexpr int DluToPxY(int dlu) { return dlu * 13 / 8; }
