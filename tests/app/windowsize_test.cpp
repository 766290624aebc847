// The main window's size as a user meets it: maximised and restored through its own caption
// button with the result page's views following, and a screen too small for the window at the
// scale factor asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <string>

#include "app/screenfit.h"
#include "app/vantomirapp.h"
#include "appruntest.h"
#include "appscript.h"
#include "dialogs/fdrexdlg.h"
#include "programfolder.h"

namespace {

using namespace apptest;

TEST(ScreenFit, ScaleFactorLoweredToTheLargestThatFitsPreferringWholePixels) {
  struct Row {
    double current, ratio;  // QT_SCALE_FACTOR and the device pixels per logical pixel
    int availWidth, availHeight;
    double expected;
  };
  const Row rows[] = {
      {1.0, 1.0, 1920, 1040, 1.0},  // room enough
      {2.0, 2.0, 800, 610, 2.0},    // exactly the smallest window
      {1.0, 1.0, 0, 0, 1.0},        // no screen to measure
      // 1920 x 1080 at 2: 120 / 68 makes it 1088 x 612, just under the largest, 1080 / 610.
      {2.0, 2.0, 960, 540, 120.0 / 68},
      // The same screen scaled by the platform, not by the user: the user's factor goes down.
      {1.0, 2.0, 960, 540, 60.0 / 68},
      // Too narrow: the width decides, and 1050 / 800 is itself a whole-pixel scale.
      {1.5, 1.5, 700, 700, 1.3125},
      // 1024 x 600 holds the smallest window only below one device pixel per logical pixel,
      // where Qt draws wrongly: the factor stays, or goes down no further than that.
      {1.0, 1.0, 1024, 600, 1.0},
      {2.0, 2.0, 512, 300, 1.0},
      // A factor the user set below one is theirs.
      {0.8, 0.8, 1280, 750, 0.8},
  };
  for (const Row& r : rows) {
    const double f =
        FitScaleFactor(r.current, r.ratio, r.availWidth, r.availHeight, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
    EXPECT_NEAR(f, r.expected, 1e-12) << r.current << " " << r.availWidth << "x" << r.availHeight;
    const double scale = r.ratio * f / r.current;
    if (f == r.current || scale <= 1.0) continue;
    // Measured at the new factor, the area holds the smallest window.
    EXPECT_GE(r.availWidth * r.ratio / scale, MAIN_MIN_WIDTH - 1e-9);
    EXPECT_GE(r.availHeight * r.ratio / scale, MAIN_MIN_HEIGHT - 1e-9);
  }
}

// What the skinned maximise button changes: the window and the parts that must follow it.
struct WindowShape {
  QRect window, page, tree, list, version;
  int closeGap = 0;  // from the close button to the right edge
  int menuGap = 0;   // from the top menu button to the right edge
};

WindowShape ShapeNow(CVantomirDlg* dlg) {
  WindowShape s;
  s.window = dlg->geometry();
  s.page = dlg->m_dlgResult.geometry();
  s.tree = dlg->m_dlgResult.Pane(0).m_tree.geometry();
  s.list = dlg->m_dlgResult.Pane(0).m_list.geometry();
  s.version = dlg->m_stVersion.geometry();
  s.closeGap = dlg->width() - (dlg->m_btnClose.x() + dlg->m_btnClose.width());
  s.menuGap = dlg->width() - dlg->m_btnMenu.x();
  return s;
}

// No pixel of the window is see-through (a see-through pixel shows as black on a desktop
// without a compositor), and the skin's edge is everywhere.
bool OpaqueEverywhere(QWidget* w, std::string& where) {
  const QImage shot = w->grab().toImage();
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qAlpha(shot.pixel(x, y)) != 255) {
        where = std::to_string(x) + "," + std::to_string(y);
        return false;
      }
  return true;
}

void ClickButton(QAbstractButton& button) {
  QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, button.height() / 2));
}

TEST_F(AppRunTest, MaximiseButtonStretchesTheResultPageAndRestoreGivesItsSizeBack) {
  WindowShape normal;
  QRect avail;
  bool sawSureQuit = false;
  Script script({
      {"main window with the mode menu, Start: the device page",
       [] {
         if (!MainDlg() || !MainDlg()->isVisible() || !MainDlg()->m_dlgMenu.isVisible()) return false;
         MainDlg()->m_dlgMenu.m_btnStart.click();
         return MainDlg()->m_dlgDevSel.isVisible();
       },
       60000, false},
      {"a job starts: the result page shows its results",
       [&] {
         CVantomirDlg* dlg = MainDlg();
         dlg->ShowResultPage();
         SendMessage(dlg->GetSafeHwnd(), WM_SHOW_RESULTS);
         dlg->m_dlgResult.m_btnListMode.click();
         QApplication::processEvents();
         EXPECT_TRUE(dlg->m_dlgResult.Pane(0).m_list.isVisible());
         normal = ShapeNow(dlg);
         EXPECT_EQ(normal.window, QRect(395, 130, 1130, 820));
         avail = dlg->screen()->availableGeometry();
         ClickButton(dlg->m_btnMax);
         return true;
       },
       60000, false},
      {"maximised: the views take the room, the caption buttons at the right edge",
       [&] {
         CVantomirDlg* dlg = MainDlg();
         if (!dlg->isMaximized() || dlg->geometry() != avail) return false;
         // The first start-up tick drops the window from top-most: maximised, it must keep
         // the size it returns to.
         if (dlg->StartupTickCount() < 1) return false;
         QApplication::processEvents();
         SaveShot(dlg, "winsize_01_maximised_result_page");
         const WindowShape big = ShapeNow(dlg);
         const int dx = avail.width() - normal.window.width(), dy = avail.height() - normal.window.height();
         EXPECT_GT(dx, 0);
         EXPECT_GT(dy, 0);
         EXPECT_EQ(big.closeGap, normal.closeGap);
         EXPECT_EQ(big.menuGap, normal.menuGap);
         EXPECT_EQ(big.version.right() - big.window.width(), normal.version.right() - normal.window.width());
         EXPECT_EQ(big.page.size(), normal.page.size() + QSize(dx, dy));
         // The tree and the list share the growth; the tree takes its part of it.
         EXPECT_EQ(big.list.height(), normal.list.height() + dy);
         EXPECT_EQ(big.tree.width() + big.list.width(), normal.tree.width() + normal.list.width() + dx);
         EXPECT_GT(big.tree.width(), normal.tree.width());
         EXPECT_EQ(big.tree.height(), normal.tree.height() + dy);
         EXPECT_TRUE(dlg->AppliedShape().isEmpty());
         std::string where;
         EXPECT_TRUE(OpaqueEverywhere(dlg, where)) << "see-through at " << where;
         ClickButton(dlg->m_btnMax);
         return true;
       },
       60000, false},
      {"restored: the normal size, the views as before, the corners cut again",
       [&] {
         CVantomirDlg* dlg = MainDlg();
         if (dlg->isMaximized() || dlg->geometry() != normal.window) return false;
         QApplication::processEvents();
         const WindowShape back = ShapeNow(dlg);
         EXPECT_EQ(back.page, normal.page);
         EXPECT_EQ(back.list, normal.list);
         EXPECT_EQ(back.tree, normal.tree);
         EXPECT_EQ(back.closeGap, normal.closeGap);
         EXPECT_FALSE(dlg->AppliedShape().contains(QPoint(0, 0)));
         QTimer::singleShot(0, dlg, [dlg] { dlg->m_btnClose.click(); });
         return true;
       },
       60000, false},
      {"SureQuit, Exit",
       [&sawSureQuit] {
         CMessageDlg* box = OpenBox();
         if (!box) return false;
         sawSureQuit = box->Text() == GetLangText(u"SureQuit");
         QTimer::singleShot(0, box, [box] { box->m_btnFirst.click(); });
         return true;
       }},
  });
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
  EXPECT_TRUE(sawSureQuit);
}

// The last "Main window placed at x,y, w x h" of the log ("" when there is none).
std::string Placement(const std::string& log) {
  const size_t at = log.rfind("Main window placed at ");
  return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
}

std::string PlacementText(const QRect& r) {
  return "Main window placed at " + std::to_string(r.x()) + "," + std::to_string(r.y()) + ", " +
         std::to_string(r.width()) + " x " + std::to_string(r.height());
}

// The program started on small screens and large scale factors: the scale is lowered so that
// the smallest window fits, and the window lies inside the screen as measured at that scale.
TEST(ProgramProcess, WindowFitsScreensTooSmallForItsScale) {
  struct Row {
    int width, height;
    const char* scale;  // QT_SCALE_FACTOR, or null
    const char* lowered;
    QRect placed;
  };
  const Row rows[] = {
      {1920, 1080, "2", "Scale factor lowered from 2.000 to 1.765", QRect(0, 0, 1088, MAIN_MIN_HEIGHT)},
      {1024, 600, nullptr, nullptr, QRect(0, 0, 1024, 600)},
      {1920, 1080, nullptr, nullptr, QRect(395, 130, 1130, 820)},
  };
  int run = 0;
  for (const Row& r : rows) {
    ProgramFolder folder("Fit" + std::to_string(getpid()) + "_" + std::to_string(++run), r.width, r.height);
    if (r.scale) folder.extraEnv.push_back(std::string("QT_SCALE_FACTOR=") + r.scale);
    const pid_t pid = folder.Start("run.txt");
    ASSERT_GT(pid, 0);
    const bool ready = folder.WaitForLog(pid, "run.txt", "Main window ready");
    Stop(pid);
    const std::string log = folder.Log("run.txt");
    ASSERT_TRUE(ready) << log;
    if (r.lowered)
      EXPECT_NE(log.find(r.lowered), std::string::npos) << log;
    else
      EXPECT_EQ(log.find("Scale factor lowered"), std::string::npos) << log;
    EXPECT_EQ(Placement(log), PlacementText(r.placed)) << log;
  }
}

}  // namespace
