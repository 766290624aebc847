// CSplashWnd: the start-up splash, a frameless popup with the skin picture "Other/Splash.bmp",
// a countdown digit, a skip area and a help area; when the countdown ends it goes and the
// main window is shown. At most one exists: it is SplashWnd of ckctrl/splashstate.h while it
// does, and its countdown and pause are SplashCountdown and SplashPaused there (the
// application's key filter ends or pauses it through HandleSplashKey).
#pragma once

#include <QImage>
#include <QWidget>
#include <functional>

#include "ckctrl/splashstate.h"
#include "ui/cwnd.h"

struct SplashLayout {
  int countdown = 30;  // tenths of a second
  RECT countdownRect{210, 458, 227, 486};
  RECT skipRect{91, 364, 345, 433};
  RECT helpRect{373, 364, 626, 433};
};

constexpr COLORREF kSplashDigitColour = 0x3DF8FF;  // RGB(255, 248, 61)
constexpr UINT_PTR SPLASH_TIMER = 1;
constexpr UINT SPLASH_TICK_MS = 100;

class CSplashWnd : public QWidget, public CWnd {
 public:
  // Makes the splash over parent; false (and no splash) without the skin picture. onEnd runs
  // once, when the countdown has ended and the splash is gone (the main window's placement).
  static bool ShowSplashScreen(CWnd* parent, const SplashLayout& layout, std::function<void()> onEnd);
  ~CSplashWnd() override;

  // One 100-ms step; public so that tests can drive the clock.
  void Tick();
  // The digit shown: the seconds left, rounded up (3, 2, 1).
  static int ShownDigit(int countdown) { return (countdown + 9) / 10; }
  static int Countdown() { return int(SplashCountdown.load()); }
  bool IsTopMost() const { return m_topMost; }

  void OnTimer(UINT_PTR id) override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  CSplashWnd(CWnd* parent, QImage picture, const SplashLayout& layout, std::function<void()> onEnd);

  QImage m_picture;
  SplashLayout m_layout;
  std::function<void()> m_onEnd;
  bool m_topMost = false;
  bool m_ended = false;
};

// The one splash window, or null.
CSplashWnd* GetSplashWnd();
