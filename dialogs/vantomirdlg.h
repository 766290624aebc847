// The main window: owns the pages (mode menus, device page, result page), draws the banner
// and the bottom bar, receives the job threads' messages and a second start's wake-up, and
// asks before the program closes.
#pragma once

#include <atomic>
#include <memory>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "dialogs/bitmenudlg.h"
#include "dialogs/devseldlg.h"
#include "dialogs/fdrexdlg.h"
#include "dialogs/mainmenudlg.h"
#include "dialogs/mainmenus.h"
#include "dialogs/startupticks.h"
#include "dialogs/usbwatcher.h"
#include "scan/lostdevice.h"

constexpr UINT_PTR TIMER_STARTUP = 1;
constexpr UINT_PTR TIMER_DROP_TOPMOST = 2;
constexpr UINT STARTUP_TICK_MS = 500;

// Where the window goes on a screen of W x H: at most 1130 x 820 (height at most H - 40),
// centred, at the top when the height was cut to the screen; a hidden placement has no size.
struct WindowPlacement {
  int x, y, cx, cy;
};
WindowPlacement ComputeWindowPlacement(int screenWidth, int screenHeight, bool visible);

// The smallest main window: the mode menu's rows and its Start button whole above the bottom bar.
constexpr int MAIN_MIN_WIDTH = 800;
constexpr int MAIN_MIN_HEIGHT = 610;

// A placement (in the area's coordinates) shrunk and moved into the screen's available area (the
// screen less its panels): at least the minimum window where the area has room for it, never
// past the area's edges.
WindowPlacement FitPlacementToArea(WindowPlacement p, const RECT& area);

class CVantomirDlg : public CSkinDialogEx {
 public:
  explicit CVantomirDlg(CWnd* parent = nullptr);
  ~CVantomirDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  void DrawForegroundText(CDC* dc) override;
  void OnSkinSize(int cx, int cy) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;
  void OnClose() override;
  // Enter never ends the main window; Escape asks like the close button.
  void OnOK() override {}
  void OnCancel() override { OnClose(); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  void StartMode(int mode);
  void ShowResultPage();
  void ShowDevicePage();
  // The mode menu that "NewMenu" chooses, in place of the device page.
  void ShowModeMenu();
  void PlaceWindow(BOOL visible);
  // The state word of the scan the result page follows.
  ScanState& ScanStateWord() { return m_dlgResult.m_dlgScanProgress.State(); }
  // The result page's panel follows job (null: none), and so does the
  // FAT relocation's view of this window's scan.
  void ShowScanJob(const std::shared_ptr<DeepScanJob>& job);
  // The start-up ticks' effects; tests replace them before the window is initialised.
  StartupTickActions& TickActions() { return m_tickActions; }
  int StartupTickCount() const { return m_nStartupTicks; }
  // The USB hot-plug watcher (null before the window is initialised); tests hand it udev events
  // where no udev daemon delivers them.
  CUsbWatcher* UsbWatcher() { return m_usbWatcher.get(); }

  CFdrexDlg m_dlgResult;
  CMainMenuDlg m_dlgOldMenu;
  CBitMenuDlg m_dlgMenu;
  CDevSelDlg m_dlgDevSel;
  CSkinButton m_btnWebsite;
  CSkinButton m_btnAbout;
  CSkinButton m_btnMenu;
  CFont m_fontMenuBtn;
  CTransparentStatic m_stVersion;
  CHyperlinkButton m_lnkNotice;
  CSkinButton m_btnConsult;
  // The lost-device prompt and the wait for the device to come back.
  CLostDeviceHandler m_lostDevice;

 private:
  void CreatePages();
  void OnActivateRunning();
  void OnUsbDeviceLost();
  void OnUsbChange(UsbStorageChange change);
  void RefreshDevicePage();
  void DropTopmost();
  void SetTopmost(bool topmost);
  void ShowAdvert(const CString& caption);
  void HidePages();
  // The bottom bar's and the caption menu's pictures, captions and commands.
  MainBarControls BarControls();
  void InitCaptionButtons();
  void InitTopButtons();
  void OnSkinMenu();
  void RunSupportDialog();
  void MakeTickActions();

  void mousePressEvent(QMouseEvent* e) override;

  StartupTickActions m_tickActions;
  std::unique_ptr<CUsbWatcher> m_usbWatcher;
  int m_nStartupTicks = 0;
  bool m_bPagesCreated = false;
};
