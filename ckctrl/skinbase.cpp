/*
 * Lets a skinned control look transparent by copying the slice of its skinned parent's background
 * that lies under it. Also provides CopyFont, which replaces an owned font pointer with a fresh
 * copy.
 */
#include "ckctrl/skinbase.h"

BOOL CopyParentBackground(CDC* target, CWnd* control) {
  if (!target || !control || !target->Image()) return FALSE;
  QWidget* widget = control->GetWidget();
  QWidget* parent = widget->parentWidget();
  auto* skinned = dynamic_cast<CSkinBase*>(parent);
  if (!skinned) return FALSE;
  CDC* background = skinned->GetBackgroundDC();
  if (!background || !background->Image()) return FALSE;
  const QRect g = widget->geometry();
  // The widget's geometry is in parent coordinates, so x and y select the matching slice of the
  // parent's background.
  return target->BitBlt(0, 0, g.width(), g.height(), background, g.x(), g.y());
}

BOOL CopyFont(const CFont* source, CFont** target) {
  if (!target) return FALSE;
  // The old font is freed first, so the target ends up null even when the copy fails below.
  delete *target;
  *target = nullptr;
  if (!source) return TRUE;
  LOGFONT lf;
  if (!source->GetLogFont(&lf)) return FALSE;
  auto* copy = new CFont;
  copy->CreateFontIndirect(lf);
  *target = copy;
  return TRUE;
}
