/*
 * Holds the splash's shared state; keys act only while SplashWnd is set, and each such key is
 * reported handled.
 */
#include "ckctrl/splashstate.h"

BOOL SplashEnabled = FALSE;
CWnd* SplashWnd = nullptr;
std::atomic<uint32_t> SplashCountdown{0};
std::atomic<BOOL> SplashPaused{FALSE};

BOOL HandleSplashKey(int key) {
  if (!SplashWnd) return FALSE;
  if (key == Qt::Key_Escape) SplashCountdown.store(0);
  if (key == Qt::Key_Space) SplashPaused.store(!SplashPaused.load());
  return TRUE;
}
