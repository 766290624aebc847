// The program's start-up road, run in this process: configuration, fonts, the message box
// and the main window; the mode menu, the close question and the ordered shut-down.
#include "app/vantomirapp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "appruntest.h"
#include "appscript.h"
#include "apptestutil.h"
#include "ckctrl/devctrl.h"
#include "ckctrl/splashstate.h"
#include "ckctrl/splashwnd.h"
#include "core/config.h"
#include "core/report.h"
#include "core/softexit.h"
#include "core/trace.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/messagedlg.h"
#include "dialogs/usbwatcher.h"
#include "dialogs/vantomirdlg.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "sources/linuxblock.h"
#include "support/fakesystem.h"
#include "ui/mainwnd.h"
#include "ui/uidispatcher.h"
#include "ui/uifonts.h"

namespace {

using namespace apptest;

TEST_F(AppRunTest, StartsSwitchesModesAsksBeforeClosingAndStopsTheScanFirst) {
  std::atomic<bool> jobSawPause{false}, jobEnded{false};
  std::vector<TextDrawRecord> drawn;
  std::thread worker;
  std::atomic<int> sent{0};
  Script script({
      // The main window is up, placed on the 1920 x 1080 screen, with the mode menu.
      [] { return MainDlg() && MainDlg()->isVisible(); },
      [] {
        CVantomirDlg* dlg = MainDlg();
        SaveShot(dlg, "main_window");
        EXPECT_EQ(dlg->geometry(), QRect(395, 130, 1130, 820));
        EXPECT_EQ(dlg->windowTitle(), QString("Vantomir Data Recovery"));
        EXPECT_TRUE(dlg->m_dlgMenu.isVisible());
        EXPECT_FALSE(dlg->m_dlgDevSel.isVisible());
        EXPECT_EQ(dlg->m_dlgMenu.geometry(), QRect(3, 83, 1124, 704));
        EXPECT_EQ(dlg->m_stVersion.GetText(), u"Version: 27.1.6");
        EXPECT_EQ(ScanMainWindow.load(), dlg->GetSafeHwnd());
        return true;
      },
      // Mode menu: a choice changes the Start caption; Start opens the device page in it.
      [] {
        CBitMenuDlg& menu = MainDlg()->m_dlgMenu;
        EXPECT_EQ(menu.SelectedMode()->id, 1120);
        // Choosing the chosen mode again redraws nothing; another mode redraws the description.
        menu.grab();
        const int draws = menu.DescriptionDrawCount();
        menu.ModeButton(1120)->click();
        menu.grab();
        EXPECT_EQ(menu.DescriptionDrawCount(), draws);
        menu.ModeButton(1126)->click();
        menu.grab();
        EXPECT_EQ(menu.DescriptionDrawCount(), draws + 1);
        EXPECT_EQ(menu.m_btnStart.GetWindowText(), u"Create image");
        menu.ModeButton(1121)->click();
        EXPECT_EQ(menu.m_btnStart.GetWindowText(), u"Start recovery");
        EXPECT_EQ(menu.SelectedMode()->id, 1121);
        menu.m_btnStart.click();
        SaveShot(MainDlg(), "device_page");
        EXPECT_EQ(RecoveryMode.load(), MODE_DELETED);
        EXPECT_TRUE(MainDlg()->m_dlgDevSel.isVisible());
        EXPECT_TRUE(MainDlg()->m_dlgDevSel.m_bPageShown);
        EXPECT_FALSE(menu.isVisible());
        MainDlg()->m_dlgDevSel.m_btnBack.click();
        EXPECT_TRUE(menu.isVisible());
        EXPECT_FALSE(MainDlg()->m_dlgDevSel.isVisible());
        return true;
      },
      // A job's messages from its own thread switch the result page's layout and lock the views;
      // the panel stands above the results from the start, where the scan's files will come.
      [&worker, &sent] {
        MainDlg()->ShowResultPage();
        EXPECT_EQ(MainDlg()->m_dlgResult.GetLayout(), RESULT_LAYOUT_PROGRESS_TOP);
        EXPECT_TRUE(MainDlg()->m_dlgResult.isVisible());
        EXPECT_FALSE(MainDlg()->m_dlgDevSel.m_bPageShown);
        worker = std::thread([&sent] {
          SendMessage(ScanMainWindow.load(), WM_SHOW_RESULTS_PROGRESS);
          SendMessage(ScanMainWindow.load(), WM_LOCK_RESULT_VIEWS);
          sent = 1;
        });
        return true;
      },
      [&worker, &sent] {
        if (sent != 1) return false;
        worker.join();
        EXPECT_EQ(MainDlg()->m_dlgResult.GetLayout(), RESULT_LAYOUT_PROGRESS_TOP);
        EXPECT_FALSE(MainDlg()->m_dlgResult.AreViewsEnabled());
        worker = std::thread([&sent] {
          SendMessage(ScanMainWindow.load(), WM_SHOW_RESULTS);
          sent = 2;
        });
        return true;
      },
      [&worker, &sent] {
        if (sent != 2) return false;
        worker.join();
        EXPECT_EQ(MainDlg()->m_dlgResult.GetLayout(), RESULT_LAYOUT_RESULTS);
        EXPECT_TRUE(MainDlg()->m_dlgResult.AreViewsEnabled());
        if (std::getenv("VANTOMIR_TEST_SHOTS")) {
          // The menu this step came from still lies over the page: out of the picture's way.
          MainDlg()->m_dlgMenu.ShowWindow(SW_HIDE);
          MainDlg()->m_dlgOldMenu.ShowWindow(SW_HIDE);
          SaveShot(MainDlg(), "result_page");
        }
        MainDlg()->ShowDevicePage();
        EXPECT_FALSE(MainDlg()->m_dlgResult.isVisible());
        EXPECT_TRUE(MainDlg()->m_dlgDevSel.isVisible());
        MainDlg()->m_dlgDevSel.m_btnBack.click();
        return true;
      },
      // The bottom bar's About opens the About dialog over the window.
      [] {
        bool opened = false;
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [timer, &opened] {
          for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* about = dynamic_cast<CAboutDlg*>(w); about && about->IsInModalLoop()) {
              timer->stop();
              timer->deleteLater();
              opened = about->isVisible();
              SaveShot(about, "about");
              about->EndDialog(IDOK);
            }
        });
        timer->start(5);
        MainDlg()->m_btnAbout.click();
        EXPECT_TRUE(opened);
        return true;
      },
      // Close, then Cancel: the window stays.
      [&drawn] {
        WhenBoxOpens([&drawn](CMessageDlg* box) {
          EXPECT_EQ(box->m_btnFirst.GetWindowText(), u"Exit");
          EXPECT_EQ(box->m_btnSecond.GetWindowText(), u"Cancel");
          SaveShot(box, "sure_quit");
          CDC::SetTextRecorder(&drawn);
          box->RedrawBackground();
          box->grab();
          CDC::SetTextRecorder(nullptr);
          box->m_btnSecond.click();
        });
        MainDlg()->m_btnClose.click();
        EXPECT_TRUE(MainDlg()->isVisible());
        EXPECT_FALSE(MainDlg()->IsEnded());
        EXPECT_FALSE(SoftExiting.load());
        return true;
      },
      // A scan runs when the user closes and confirms: it is paused by the exit report,
      // then stopped, and the close waits for it.
      [&jobSawPause, &jobEnded] {
        ScanState* word = &MainDlg()->ScanStateWord();
        word->store(SCAN_RUNNING);
        StartJobThread(
            u"TestScan",
            [word, &jobSawPause, &jobEnded] {
              while (word->load() != SCAN_STOP) {
                if (word->load() == SCAN_PAUSED) jobSawPause = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(100));
              jobEnded = true;
            },
            FALSE);
        WhenBoxOpens([](CMessageDlg* box) { box->m_btnFirst.click(); });
        MainDlg()->m_btnClose.click();
        return true;
      },
  });
  TheApp().InitInstance();
  if (worker.joinable()) worker.join();

  EXPECT_TRUE(script.Finished());
  bool askedSureQuit = false;
  for (const TextDrawRecord& r : drawn) askedSureQuit |= r.text == u"Do you really want to exit?";
  EXPECT_TRUE(askedSureQuit);
  EXPECT_TRUE(SoftExiting.load());
  ASSERT_FALSE(g_reports.empty());
  EXPECT_EQ(g_reports.back().first, 1u);
  EXPECT_TRUE(jobSawPause);
  EXPECT_TRUE(jobEnded) << "the close must wait for the job before freeing";
  EXPECT_EQ(LiveThreadCount.load(), 0);
  EXPECT_FALSE(TheApp().LeftJobsRunning());
  EXPECT_EQ(AfxGetMainWnd(), nullptr);
  EXPECT_EQ(ScanMainWindow.load(), nullptr);
}

// A USB stick plugged in while the device page is shown: the udev event goes through the main
// window's watcher and its debounce timer, the page enumerates again, and the panel lists the
// stick while the disk the user had selected stays selected. The watcher's event entry is the
// seam: the udev monitor calls it, and no udev daemon delivers events here.
TEST_F(AppRunTest, AHotPlugRebuildsTheDevicePageAndKeepsTheSelection) {
  const auto panel = [] { return &MainDlg()->m_dlgDevSel.m_wndDev.Root(); };
  const auto item = [&panel](int kind, const char* name) -> const CCtrlBase* {
    for (const CCtrlBase* i : panel()->ShownItems())
      if (i->GetKind() == kind && i->GetText().ToUtf8().ends_with(name)) return i;
    return nullptr;
  };
  Script script({
      {"device page",
       [&] {
         if (!MainDlg() || !MainDlg()->isVisible()) return false;
         MainDlg()->m_dlgMenu.ModeButton(1120)->click();
         MainDlg()->m_dlgMenu.m_btnStart.click();
         EXPECT_EQ(RecoveryMode.load(), MODE_DEEP);
         const CCtrlBase* disk = item(DEV_ITEM_DISK, "/sda");
         EXPECT_NE(item(DEV_ITEM_PART, "/sda1"), nullptr);
         EXPECT_EQ(item(DEV_ITEM_PART, "/sdb1"), nullptr);
         if (!disk) {
           ADD_FAILURE() << "the disk is not listed";
           return true;
         }
         panel()->SelectOnly(disk->GetId());
         // The stick appears in the system, and udev tells about it.
         m_sys.Disk({"sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block",
                     "Generic", "Flash Disk", "8:16", 65536});
         m_sys.Partition("sdb", "sdb1", 1, 2048, 40960, "8:17");
         EXPECT_EQ(testsupport::ShellStatus("mkfs.fat -F 16 -n STICK -C '" + m_sys.Node("sdb1") + "' 20480"),
                   0);
         EXPECT_NE(MainDlg()->UsbWatcher(), nullptr);
         if (CUsbWatcher* watcher = MainDlg()->UsbWatcher())
           watcher->OnEvent(
               {{"ACTION", "add"}, {"SUBSYSTEM", "block"}, {"DEVTYPE", "disk"}, {"ID_BUS", "usb"}});
         EXPECT_EQ(item(DEV_ITEM_PART, "/sdb1"), nullptr) << "the rebuild waits for the burst to end";
         return true;
       }},
      {"rebuilt",
       [&] {
         if (!item(DEV_ITEM_PART, "/sdb1")) return false;
         SaveShot(MainDlg(), "device_page_after_hotplug");
         CString selected;
         panel()->GetTextById(panel()->GetSelectedId(), &selected);
         EXPECT_TRUE(selected.ToUtf8().ends_with("/sda")) << selected.ToUtf8();
         EXPECT_EQ(panel()->GetKindById(panel()->GetSelectedId()), DEV_ITEM_DISK);
         CloseEverything();
         return true;
       }},
  });
  TheApp().InitInstance();
  EXPECT_TRUE(script.Finished());
}

// A splash that was wanted but could not be made must not leave the window without a size.
TEST_F(AppRunTest, WantedSplashWithoutASplashWindowStillShowsTheWindowFullSize) {
  InstallUiDispatcher();
  CString error;
  ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
  InitUiFonts();
  ResetSkinImagesForTest();  // no splash picture: the splash cannot be made
  SetCfgValue(SoftCfgTable, u"Splash", u"1");
  SplashEnabled = TRUE;
  ASSERT_EQ(SplashWnd, nullptr);
  CVantomirDlg dlg;
  QRect seen;
  QTimer::singleShot(0, [&dlg, &seen] {
    seen = dlg.isVisible() ? dlg.geometry() : QRect();
    dlg.EndDialog(IDCANCEL);
  });
  dlg.RunAsMainWindow();
  SplashEnabled = FALSE;
  EXPECT_EQ(seen, QRect(395, 130, 1130, 820));
}

}  // namespace

namespace {

// With the splash picture in the skin, the splash stands in for the window until its
// countdown ends; then the window comes up at full size.
TEST_F(AppRunTest, SplashStandsInForTheWindowUntilItsCountdownEnds) {
  InstallUiDispatcher();
  CString error;
  ASSERT_TRUE(InitSoftCfg(error)) << error.ToUtf8();
  InitUiFonts();
  SplashEnabled = TRUE;
  CVantomirDlg dlg;
  bool hadSplash = false;
  bool shownDuring = true;
  QRect after;
  QTimer::singleShot(0, [&] {
    hadSplash = SplashWnd != nullptr;
    shownDuring = dlg.isVisible();
    for (int i = 0; i < 40 && GetSplashWnd(); ++i) GetSplashWnd()->Tick();
    after = dlg.geometry();
    dlg.EndDialog(IDCANCEL);
  });
  dlg.RunAsMainWindow();
  SplashEnabled = FALSE;
  EXPECT_TRUE(hadSplash);
  EXPECT_FALSE(shownDuring);
  EXPECT_EQ(after, QRect(395, 130, 1130, 820));
}

}  // namespace
