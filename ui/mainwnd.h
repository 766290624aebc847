// The application's main window, and placing other windows over it.
#pragma once

class CWnd;
class QWidget;

CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* wnd);

// Sizes wnd (0 keeps a dimension) and centres it over the main window's normal-position
// rectangle; a window that would pass the screen's right edge is moved back inside it.
void CenterWndOnMain(CWnd* wnd, int width, int height);
// Centres wnd, at its size, over owner (the main window when owner is null, hidden or wnd
// itself), kept on the owner's screen: a box opened over a window is read there.
void CenterWndOnOwner(CWnd* wnd, const QWidget* owner);
// The window a dialog opened now belongs to: the modal dialog in front, else the active window.
QWidget* CurrentOwnerWindow();
// Resizes a shown top-level window in place: its top-left corner stays where it is, unless the
// new size would pass its screen's edge, which moves it back inside.
void ResizeInPlace(CWnd* wnd, int width, int height);
