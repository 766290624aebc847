// The start-up splash's shared state: whether this run wants it, the splash window while it
// exists, and its countdown, which the application's key filter can end or pause.
#pragma once

#include <atomic>

#include "ui/cwnd.h"

extern BOOL SplashEnabled;                     // UI thread
extern CWnd* SplashWnd;                        // UI thread; null while no splash window exists
extern std::atomic<uint32_t> SplashCountdown;  // ticks left; 0 ends the splash
extern std::atomic<BOOL> SplashPaused;

// While a splash window exists: Escape ends the countdown, Space pauses or resumes it, and
// every key press is eaten (TRUE). Without one, FALSE.
BOOL HandleSplashKey(int key);
