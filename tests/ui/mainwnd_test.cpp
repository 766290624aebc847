/*
 * Checks two main-window helpers against a real CWnd registered with AfxSetMainWnd:
 * CenterWndOnMain places a dialog over the main window and keeps it on the primary screen, and
 * AfxMessageBox titles its box from the main window. Each test registers its own main window and
 * clears it with AfxSetMainWnd(nullptr) at the end, so no test leaves a dangling pointer to its
 * stack objects.
 */
#include "ui/mainwnd.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "ui/cwnd.h"
#include "ui/stdctrls.h"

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
  // Main window 800x600 at (100,100) has its centre at (500,400), so a 200x100 dialog gets
  // (400,350)-(600,450). The 0,0 row depends on running after the first row, since it keeps the
  // 200x100 size left there. In the last row the centre x is screenWidth+100, so the dialog would
  // end at screenWidth+200 and is shifted left to end at screenWidth.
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

// The plain message box is headed by the program's name (the main window's title), not by the
// executable's file name.
TEST(PlainMessageBox, IsHeadedByTheMainWindowsTitle) {
  QWidget mainWidget;
  CWnd mainWnd(&mainWidget);
  mainWnd.SetWindowText(u"Example Recovery");
  AfxSetMainWnd(&mainWnd);
  QString title;
  QTimer poll;
  // Runs inside the message box's modal loop, which still fires timers: the first poll that finds
  // the box reads its title and accepts it, so AfxMessageBox returns IDOK instead of blocking.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      box->accept();
    }
  });
  poll.start(10);
  EXPECT_EQ(AfxMessageBox(u"This folder cannot be scanned."), IDOK);
  EXPECT_EQ(title, QString("Example Recovery"));
  AfxSetMainWnd(nullptr);
}
