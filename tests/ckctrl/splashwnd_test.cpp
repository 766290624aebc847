// The start-up splash: ticks with a test-driven clock, skip, pause, the shown digit, and no
// splash without its picture.
#include "ckctrl/splashwnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <filesystem>
#include <vector>

#include "ui/drawpic.h"

namespace {

// Owns the encoded picture bytes that g_splash points into, so they must stay alive for as long as
// the lookup can hand g_splash out.
std::vector<BYTE> g_bmp;
SkinImage g_splash;

// Serves the picture only for the one path the splash asks for; any other path gets nullptr.
const SkinImage* WithSplash(const CString& path) { return path == u"Other/Splash.bmp" ? &g_splash : nullptr; }
const SkinImage* Nothing(const CString&) { return nullptr; }

class SplashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds a 720 x 500 bitmap in memory on each run and installs a lookup that serves it, so the
    // splash finds its picture without any skin archive.
    QImage art(720, 500, QImage::Format_RGB32);
    art.fill(QColor(20, 60, 100));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    art.save(&buffer, "BMP");
    g_bmp.assign(bytes.begin(), bytes.end());
    g_splash = SkinImage{g_bmp.data(), DWORD(g_bmp.size())};
    SetSkinImageLookup(&WithSplash);
  }
  void TearDown() override {
    // Deletes a splash that a test left open and clears the lookup, so no later test sees this
    // picture.
    if (GetSplashWnd()) delete GetSplashWnd();
    SetSkinImageLookup(nullptr);
  }
};

TEST_F(SplashTest, CountsDownThenPlacesTheMainWindowOnce) {
  int placed = 0;
  ASSERT_TRUE(CSplashWnd::ShowSplashScreen(nullptr, SplashLayout{}, [&] { ++placed; }));
  CSplashWnd* s = GetSplashWnd();
  ASSERT_TRUE(s);
  // The countdown starts at 30 tenths: one tick plus 29 more bring it to 0 below.
  EXPECT_EQ(CSplashWnd::ShownDigit(CSplashWnd::Countdown()), 3);
  s->Tick();
  EXPECT_TRUE(s->IsTopMost());
  EXPECT_EQ(CSplashWnd::ShownDigit(CSplashWnd::Countdown()), 3);  // 29 tenths: still "3", never "2" early
  for (int i = 0; i < 29; ++i) s->Tick();
  EXPECT_EQ(CSplashWnd::Countdown(), 0);
  EXPECT_EQ(placed, 0);
  // Only the tick after the count reaches 0 places the main window and clears the splash pointer,
  // which is why s is kept from before.
  s->Tick();
  EXPECT_EQ(placed, 1);
  EXPECT_EQ(GetSplashWnd(), nullptr);
  s->Tick();  // a tick already queued does nothing more
  EXPECT_EQ(placed, 1);
  QApplication::processEvents();
}

TEST_F(SplashTest, SpacePausesEscAndSkipEnd) {
  int placed = 0;
  ASSERT_TRUE(CSplashWnd::ShowSplashScreen(nullptr, SplashLayout{}, [&] { ++placed; }));
  CSplashWnd* s = GetSplashWnd();
  s->Tick();
  // Space pauses: the 50 ticks after it leave the count at 29, and the second Space lets the next
  // tick take it to 28.
  EXPECT_TRUE(HandleSplashKey(Qt::Key_Space));
  for (int i = 0; i < 50; ++i) s->Tick();
  EXPECT_EQ(CSplashWnd::Countdown(), 29);  // paused
  EXPECT_TRUE(HandleSplashKey(Qt::Key_Space));
  s->Tick();
  EXPECT_EQ(CSplashWnd::Countdown(), 28);
  // A click in the skip area ends it at the next tick.
  QMouseEvent click(QEvent::MouseButtonPress, QPointF(100, 400), QPointF(100, 400), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // The point (100, 400) lies in the skip area of the default layout; the click sets the count to
  // 0 at once, while placing the main window still waits for a tick.
  QApplication::sendEvent(s, &click);
  EXPECT_EQ(CSplashWnd::Countdown(), 0);
  s->Tick();
  EXPECT_EQ(placed, 1);
  EXPECT_FALSE(HandleSplashKey(Qt::Key_Escape));  // no splash: the key goes on
  QApplication::processEvents();
}

TEST_F(SplashTest, NoPictureNoSplash) {
  SetSkinImageLookup(&Nothing);
  // Without a picture ShowSplashScreen returns false and creates no window.
  EXPECT_FALSE(CSplashWnd::ShowSplashScreen(nullptr, SplashLayout{}, [] {}));
  EXPECT_EQ(GetSplashWnd(), nullptr);
}

}  // namespace
