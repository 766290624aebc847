// The order Tab walks a window in: its shown, enabled controls that take the focus from the
// keyboard, depth first in child order, which is the order of the dialog templates with the
// controls a window adds later after them. A control that takes the focus is a stop of its own;
// what lies inside it (a list's header, a panel's scroll bar) is its own business.
#pragma once

#include <QWidget>
#include <vector>

std::vector<QWidget*> TabStops(QWidget* root);
// Gives the focus to root's first tab stop; false when it has none.
bool FocusFirstTabStop(QWidget* root, Qt::FocusReason reason = Qt::TabFocusReason);
// Moves the focus from the stop that holds it to the next (or previous) one in window, round
// the end; with the focus on no stop, to the first (or last). False when window has none.
bool MoveToNextTabStop(QWidget* window, bool next);
