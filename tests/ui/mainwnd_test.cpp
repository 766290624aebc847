#include "ui/mainwnd.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/cwnd.h"

TEST(CenterWndOnMain, CentresOverTheMainWindowAndStaysOnScreen) {
  const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
  QWidget mainWidget;
  CWnd mainWnd(&mainWidget);
  QWidget dlgWidget;
  CWnd dlg(&dlgWidget);
  AfxSetMainWnd(&mainWnd);

  struct Case {
    int mainLeft, mainTop, width, height;
    RECT want;
  };
  const Case cases[] = {
      {100, 100, 200, 100, {400, 350, 600, 450}},
      {100, 100, 0, 0, {400, 350, 600, 450}},  // 0 keeps the current size
      {screenWidth - 300, 0, 200, 100, {screenWidth - 200, 250, screenWidth, 350}},  // pulled back inside
  };
  for (const Case& c : cases) {
    mainWnd.MoveWindow(c.mainLeft, c.mainTop, 800, 600);
    CenterWndOnMain(&dlg, c.width, c.height);
    RECT got;
    dlg.GetWindowRect(&got);
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.right, c.want.right);
    EXPECT_EQ(got.bottom, c.want.bottom);
  }
  CenterWndOnMain(nullptr, 10, 10);  // nothing to do
  AfxSetMainWnd(nullptr);
}
