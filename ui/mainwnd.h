// The application's main window, and placing other windows over it.
#pragma once

class CWnd;

CWnd* AfxGetMainWnd();
void AfxSetMainWnd(CWnd* wnd);

// Sizes wnd (0 keeps a dimension) and centres it over the main window's normal-position
// rectangle; a window that would pass the screen's right edge is moved back inside it.
void CenterWndOnMain(CWnd* wnd, int width, int height);
