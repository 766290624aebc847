// What every skinned control asks of its skinned parent: the parent's finished background,
// from which the control copies its slice and so looks transparent.
#pragma once

#include "ui/cdc.h"
#include "ui/cwnd.h"

class CSkinBase {
 public:
  virtual ~CSkinBase() = default;
  // The owner's finished background (completed first when needed); null when it has none.
  virtual CDC* GetBackgroundDC() { return nullptr; }
};

// Copies the part of the parent's background under control into target at (0, 0). FALSE
// (target unchanged) when target or control is missing, the parent is not skinned or has no
// background, or target has no surface.
BOOL CopyParentBackground(CDC* target, CWnd* control);

// Deletes *target's font and sets it to null; with a source, *target becomes a new copy of it.
// TRUE when no source was given or the copy was made.
BOOL CopyFont(const CFont* source, CFont** target);
