/*
 * Builds a window's Tab order by a depth-first walk of its child widgets, and uses it to set or
 * move the keyboard focus. Each call rebuilds the list, so widgets that were shown, hidden,
 * enabled or added since the last call are taken into account.
 */
#include "ui/tabstops.h"

#include <algorithm>

namespace {

bool TakesTabFocus(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

void CollectTabStops(QWidget* parent, QWidget* window, std::vector<QWidget*>& out) {
  for (QObject* child : parent->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    // A hidden or disabled widget drops its whole subtree, and separate windows are left out.
    if (!w || w->isWindow() || !w->isVisibleTo(window) || !w->isEnabled()) continue;
    // A widget with a focus proxy is not a stop itself, but its children are still searched.
    if (TakesTabFocus(w) && !w->focusProxy())
      out.push_back(w);
    else
      CollectTabStops(w, window, out);
  }
}

}  // namespace

std::vector<QWidget*> TabStops(QWidget* root) {
  std::vector<QWidget*> stops;
  if (root) CollectTabStops(root, root->window(), stops);
  return stops;
}

bool FocusFirstTabStop(QWidget* root, Qt::FocusReason reason) {
  const std::vector<QWidget*> stops = TabStops(root);
  if (stops.empty()) return false;
  stops.front()->setFocus(reason);
  return true;
}

bool MoveToNextTabStop(QWidget* window, bool next) {
  const std::vector<QWidget*> stops = TabStops(window);
  if (stops.empty()) return false;
  QWidget* focus = window->focusWidget();
  // The focus may lie deep inside a stop, so ancestors count as holders.
  const auto holder = std::find_if(stops.begin(), stops.end(), [focus](QWidget* stop) {
    return focus && (stop == focus || stop->isAncestorOf(focus));
  });
  const long n = long(stops.size());
  long at = holder == stops.end() ? (next ? 0 : n - 1) : long(holder - stops.begin()) + (next ? 1 : -1);
  // With n = 4, Tab from stop 3 gives 4, which wraps to 0; Shift+Tab from stop 0 gives -1, which
  // becomes 3.
  at = (at + n) % n;
  stops[size_t(at)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}
