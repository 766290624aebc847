#include "dialogs/vantomirdlg.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <optional>

#include "ckctrl/splashstate.h"
#include "ckctrl/splashwnd.h"
#include "core/appversion.h"
#include "core/config.h"
#include "core/fatalexit.h"
#include "core/softexit.h"
#include "core/trace.h"
#include "platform/msgbus.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/deepscanjob.h"
#include "scan/savegate.h"
#include "sources/device.h"
#include "sources/filestore.h"
#include "ui/drawpic.h"
#include "ui/respictures.h"
#include "ui/tabstops.h"
#include "ui/uifonts.h"

namespace {

constexpr int kMaxWidth = 1130;
constexpr int kMaxHeight = 820;
constexpr int kScreenMargin = 40;
constexpr int kPageX = 3;
constexpr int kPageY = 83;
constexpr int kSlotWidth = 86;
constexpr int kSlotHeight = 25;
constexpr int kVersionWidth = 120;

}  // namespace

WindowPlacement ComputeWindowPlacement(int screenWidth, int screenHeight, bool visible) {
  WindowPlacement p{};
  p.cx = visible ? std::min(screenWidth, kMaxWidth) : 0;
  p.cy = visible ? std::min(screenHeight - kScreenMargin, kMaxHeight) : 0;
  p.x = (screenWidth - p.cx) / 2;
  p.y = p.cy == screenHeight - kScreenMargin ? 0 : (screenHeight - p.cy) / 2;
  return p;
}

WindowPlacement FitPlacementToArea(WindowPlacement p, const RECT& area) {
  const int areaWidth = std::max(0, RectWidth(area)), areaHeight = std::max(0, RectHeight(area));
  p.cx = std::min(std::max(p.cx, MAIN_MIN_WIDTH), areaWidth);
  p.cy = std::min(std::max(p.cy, MAIN_MIN_HEIGHT), areaHeight);
  p.x = std::clamp(p.x, int(area.left), int(area.left) + areaWidth - p.cx);
  p.y = std::clamp(p.y, int(area.top), int(area.top) + areaHeight - p.cy);
  return p;
}

CVantomirDlg::CVantomirDlg(CWnd* parent)
    : CSkinDialogEx(102, parent),
      m_dlgResult(this),
      m_dlgOldMenu(this),
      m_dlgMenu(this),
      m_dlgDevSel(this),
      m_lostDevice(
          MakeScanLostDeviceCalls([this] { return ScanStateWord().load(); },
                                  [this] { return m_dlgResult.m_dlgScanProgress.PauseJob() != FALSE; },
                                  [this] { m_dlgResult.m_dlgScanProgress.ResumeJob(); })) {
  MakeTickActions();
}

CVantomirDlg::~CVantomirDlg() {
  // The job threads and the store must not reach a window that is gone.
  HWND own = GetSafeHwnd();
  ScanMainWindow.compare_exchange_strong(own, nullptr);
  TheFileStore().SetMainWindow(nullptr);
}

void CVantomirDlg::MakeTickActions() {
  m_tickActions = DefaultStartupTickActions();
  m_tickActions.invalidateDevicePanel = [this] { m_dlgDevSel.Invalidate(); };
  m_tickActions.dropTopmost = [this] { DropTopmost(); };
  m_tickActions.runSupportDialog = [this] { RunSupportDialog(); };
  m_tickActions.showAdvert = [this](const CString& caption) { ShowAdvert(caption); };
  m_tickActions.stopTimer = [this] { KillTimer(TIMER_STARTUP); };
}

void CVantomirDlg::DoDataExchange() {
  DDX_Control(1009, m_btnWebsite);
  DDX_Control(1008, m_btnAbout);
  DDX_Control(1010, m_btnMenu);
  DDX_Control(1002, m_stVersion);
  DDX_Control(1034, m_lnkNotice);
  DDX_Control(1011, m_btnConsult);
}

BOOL CVantomirDlg::OnInitDialog() {
  CSkinDialogEx::OnInitDialog();
  SetIcon();
  QImage icon;
  if (LoadResIcon(IDI_APP, icon)) setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  // Before the placement, which lowers it where the screen has less room.
  m_sizeMinTrack = SIZE{MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT};
  setMinimumSize(MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT);
  // Hidden only while a splash window really stands in for it: a splash that could not be
  // made must not leave the program without a window.
  if (SplashEnabled && !SplashWnd)
    CSplashWnd::ShowSplashScreen(this, SplashLayout{}, [this] { PlaceWindow(TRUE); });
  PlaceWindow(SplashWnd ? FALSE : TRUE);
  m_stVersion.SetStyle(WS_CHILD | WS_VISIBLE | SS_RIGHT);
  m_stVersion.m_bSingleLine = true;
  InitCaptionButtons();
  InitTopButtons();
  CreatePages();
  // Without the picture the base's default background stays.
  const SkinImage* background = FindSkinImage(u"Dlg/MainDlg.bmp");
  if (background && m_dcBackground.LoadSkinBitmap(background)) {
    RedrawBackground();
    UpdateRegion();
  }
  // The window system's title; the banner shows the name inside the window.
  CDialog::SetWindowText(GetSoftCfg(u"LocalName"));
  if (GetSoftCfg(u"ShowDev") == u"1")
    StartMode(GetBaseCfg(u"Language") == u"EN" ? MODE_DEVICE_FIRST : MODE_DEEP);
  m_btnConsult.ShowWindow(GetSoftCfg(u"ShowServeQQ") == u"1" ? SW_SHOW : SW_HIDE);
  OnSkinSize(width(), height());
  SetTimer(TIMER_STARTUP, STARTUP_TICK_MS);
  // USB storage coming and going; without udev the program simply does not notice it.
  m_usbWatcher = std::make_unique<CUsbWatcher>([this](UsbStorageChange change) { OnUsbChange(change); });
  if (!m_usbWatcher->Start()) TraceText(u"No USB hot-plug notifications");
  ScanMainWindow.store(GetSafeHwnd());
  TheFileStore().SetMainWindow(GetSafeHwnd());
  TraceText(u"Main window ready");
  return TRUE;
}

void CVantomirDlg::CreatePages() {
  m_dlgMenu.Create();
  m_dlgOldMenu.Create();
  const bool newMenu = GetSoftCfg(u"NewMenu") == u"1";
  m_dlgMenu.ShowWindow(newMenu ? SW_SHOW : SW_HIDE);
  m_dlgOldMenu.ShowWindow(newMenu ? SW_HIDE : SW_SHOW);
  m_dlgDevSel.Create();
  m_dlgResult.Create();
  // Back and Stop on the result page return to the device page.
  m_dlgResult.m_onShowDevicePage = [this] { ShowDevicePage(); };
  for (CSkinChildDialog* page :
       std::initializer_list<CSkinChildDialog*>{&m_dlgMenu, &m_dlgOldMenu, &m_dlgDevSel, &m_dlgResult})
    page->MoveWindow(kPageX, kPageY, 904, 300);
  m_dlgDevSel.ShowWindow(SW_HIDE);
  m_dlgResult.ShowWindow(SW_HIDE);
  m_bPagesCreated = true;
  OnSkinSize(width(), height());
}

void CVantomirDlg::PlaceWindow(BOOL visible) {
  if (!visible) {
    hide();  // a window of no size: shown again by the splash when it ends
    return;
  }
  // A maximised window is only brought forward: the user chose its size.
  if (isMaximized()) {
    SetTopmost(true);
    TraceText(u"Main window brought forward, maximised");
    show();
    raise();
    activateWindow();
    return;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect whole = screen ? screen->geometry() : QRect(0, 0, kMaxWidth, kMaxHeight + kScreenMargin);
  const QRect avail = screen ? screen->availableGeometry() : whole;
  WindowPlacement p = ComputeWindowPlacement(whole.width(), whole.height(), true);
  p.x += whole.x();
  p.y += whole.y();
  // Panels and a large scale factor leave less room than the screen: the window never reaches
  // past what is there, so every button stays in reach.
  p = FitPlacementToArea(
      p, MakeRect(avail.x(), avail.y(), avail.x() + avail.width(), avail.y() + avail.height()));
  m_sizeMinTrack = SIZE{std::min(MAIN_MIN_WIDTH, p.cx), std::min(MAIN_MIN_HEIGHT, p.cy)};
  setMinimumSize(int(m_sizeMinTrack.cx), int(m_sizeMinTrack.cy));
  SetTopmost(true);
  setGeometry(p.x, p.y, p.cx, p.cy);
  TraceText(FormatText(u"Main window placed at %d,%d, %d x %d", p.x, p.y, p.cx, p.cy));
  show();
  raise();
  activateWindow();
}

void CVantomirDlg::DropTopmost() { SetTopmost(false); }

void CVantomirDlg::SetTopmost(bool topmost) {
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, topmost);
  if (flags == windowFlags()) return;
  // Told to the window as it is: a widget's new window flags would hide the window and make the
  // window system forget the size it had before it was maximised.
  overrideWindowFlags(flags);
  if (QWindow* window = windowHandle()) window->setFlags(flags);
}

void CVantomirDlg::OnSkinSize(int cx, int cy) {
  if (!m_bPagesCreated) return;
  int x = 5;
  const int y = cy - 29;
  if (!m_btnWebsite.isHidden()) {
    m_btnWebsite.MoveWindow(x, y, kSlotWidth, kSlotHeight);
    x += kSlotWidth;
  }
  if (!m_btnConsult.isHidden()) {
    m_btnConsult.MoveWindow(x, y, kSlotWidth, kSlotHeight);
    x += kSlotWidth;
  }
  m_btnAbout.MoveWindow(x, y, kSlotWidth, kSlotHeight);
  const int noticeLeft = x + 106;
  m_lnkNotice.MoveWindow(noticeLeft, y, std::max(0, cx - 120 - noticeLeft), kSlotHeight);
  // Wider than the classic 72 pixels: the version must not be cut in the fonts found here.
  m_stVersion.MoveWindow(cx - kVersionWidth - 8, cy - 25, kVersionWidth, 22);
  m_stVersion.SetText(FormatText(u"%s: %s", GetLangText(u"Version").GetString(), APP_VERSION_TEXT));
  for (CSkinChildDialog* page :
       std::initializer_list<CSkinChildDialog*>{&m_dlgMenu, &m_dlgOldMenu, &m_dlgDevSel, &m_dlgResult})
    page->MoveWindow(kPageX, kPageY, cx - 6, cy - 116);
  m_btnMenu.MoveWindow(cx - 163, 5, 56, 21);
}

namespace {

const SkinImage* BrandBanner() { return FindSkinImage(u"Banner/" + GetBaseCfg(u"Version") + u".bmp"); }

}  // namespace

void CVantomirDlg::DrawBackgroundExtra(CDC* dc) {
  if (const SkinImage* banner = BrandBanner()) DrawPic(dc, banner, 0, 0);
}

// Without a banner picture the product's name stands in its place.
void CVantomirDlg::DrawForegroundText(CDC* dc) {
  if (BrandBanner()) return;
  CFont font;
  CreateUiFont(u"Banner", font);
  CFont* old = dc->SelectObject(&font);
  dc->SetTextColor(0xFFFFFF);
  dc->SetBkMode(TRANSPARENT);
  RECT r = MakeRect(75, 19, 675, 64);
  dc->DrawText(GetSoftCfg(u"LocalName"), &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
  dc->SelectObject(old);
}

LRESULT CVantomirDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_LOCK_RESULT_VIEWS:
      m_dlgResult.EnableViews(FALSE);
      return 0;
    case WM_SHOW_RESULTS:
      m_dlgResult.SetLayout(RESULT_LAYOUT_RESULTS);
      m_dlgResult.OnSkinSize(m_dlgResult.width(), m_dlgResult.height());
      m_dlgResult.EnableViews(TRUE);
      // The panel that held the focus is gone: Space or Enter must not fall to Back and leave.
      m_dlgResult.FocusResults();
      return 0;
    case WM_SHOW_RESULTS_PROGRESS:
      m_dlgResult.SetLayout(RESULT_LAYOUT_PROGRESS_TOP);
      return 0;
    case WM_USB_DEVICE_LOST:
      OnUsbDeviceLost();
      return 0;
    case WM_ACTIVATE_RUNNING:
      OnActivateRunning();
      return 0;
    case WM_SKIN_MENU:
      OnSkinMenu();
      return 0;
    default:
      return CSkinDialogEx::WindowProc(msg, wParam, lParam);
  }
}

void CVantomirDlg::OnTimer(UINT_PTR id) {
  if (id == TIMER_STARTUP) {
    RunStartupTick(++m_nStartupTicks, m_tickActions);
  } else if (id == TIMER_DROP_TOPMOST) {
    KillTimer(TIMER_DROP_TOPMOST);
    DropTopmost();
  }
}

void CVantomirDlg::OnActivateRunning() {
  TraceText(u"Asked to come forward by a second start");
  if (isMinimized()) showNormal();
  PlaceWindow(TRUE);
  SetTimer(TIMER_DROP_TOPMOST, 1000);
}

void CVantomirDlg::OnUsbDeviceLost() { m_lostDevice.OnDeviceLost(LostSourceQuestion(CurrentJobSource())); }

void CVantomirDlg::RefreshDevicePage() {
  if (m_dlgDevSel.m_bPageShown)
    m_dlgDevSel.RefreshDevices();
  else
    m_dlgDevSel.m_bRefreshPending = TRUE;
}

void CVantomirDlg::OnUsbChange(UsbStorageChange change) {
  RefreshDevicePage();
  if (change == UsbStorageChange::Arrival) m_lostDevice.OnUsbArrival();
}

void CVantomirDlg::OnClose() {
  if (IsProcessExiting()) return;  // nobody is left to answer
  CScanProgressDlg& panel = m_dlgResult.Panel();
  // A scan that can still be saved is named in the question, with the save on offer; without a
  // job there is no scan, whatever the panel's own word says.
  const bool scan = panel.Job() && panel.CanSaveProgress() && panel.JobMode() != MODE_CLONE;
  // The scan may read to its end while the user decides: its end waits for the answer, so that
  // Save scan still finds it.
  std::optional<ProgressSaveHold> hold;
  if (scan) hold.emplace();
  if (!panel.AskLeaving(scan ? panel.ExitQuestion() : GetLangText(u"SureQuit"), GetLangText(u"Exit"), scan))
    return;
  ReportSoftExit(GetFatalExitRunId(), &ScanStateWord());
  EndDialog(IDCANCEL);
}

void CVantomirDlg::HidePages() {
  m_dlgMenu.ShowWindow(SW_HIDE);
  m_dlgOldMenu.ShowWindow(SW_HIDE);
  m_dlgResult.ShowWindow(SW_HIDE);
}

void CVantomirDlg::StartMode(int mode) {
  RecoveryMode.store(mode);
  m_dlgDevSel.PreparePage();
  m_dlgDevSel.m_bRefreshPending = TRUE;
  HidePages();
  m_dlgDevSel.ShowPage(TRUE);
  FocusFirstTabStop(&m_dlgDevSel);
}

void CVantomirDlg::ShowScanJob(const std::shared_ptr<DeepScanJob>& job) {
  m_dlgResult.m_dlgScanProgress.ShowJob(job);
}

void CVantomirDlg::ShowResultPage() {
  // The panel takes its place above the results from the start: moved there when the first
  // volume or file came, it jumped away from under a click on Pause. An image lists nothing.
  m_dlgResult.SetLayout(m_dlgResult.Panel().JobMode() == MODE_CLONE ? RESULT_LAYOUT_SCANNING
                                                                    : RESULT_LAYOUT_PROGRESS_TOP);
  m_dlgResult.SelectView(VIEW_BY_PATH);
  m_dlgResult.ResetResultPage(TRUE);
  m_dlgDevSel.ShowWindow(SW_HIDE);
  m_dlgDevSel.m_bPageShown = FALSE;
  m_dlgResult.ShowWindow(SW_SHOW);
  FocusFirstTabStop(&m_dlgResult);
}

void CVantomirDlg::ShowDevicePage() {
  // A medium lost during the job may have gone without a word from the system: the list from
  // before the job would still offer it, with the space it had.
  if (ScanSourceLost.load()) m_dlgDevSel.m_bRefreshPending = TRUE;
  m_dlgDevSel.ShowPage(TRUE);
  m_dlgResult.ResetResultPage(FALSE);
  m_dlgResult.ShowWindow(SW_HIDE);
  FocusFirstTabStop(&m_dlgDevSel);
}

void CVantomirDlg::ShowModeMenu() {
  m_dlgDevSel.ShowWindow(SW_HIDE);
  m_dlgDevSel.m_bPageShown = FALSE;
  m_dlgResult.ShowWindow(SW_HIDE);
  const bool newMenu = GetSoftCfg(u"NewMenu") == u"1";
  m_dlgMenu.ShowWindow(newMenu ? SW_SHOW : SW_HIDE);
  m_dlgOldMenu.ShowWindow(newMenu ? SW_HIDE : SW_SHOW);
  FocusFirstTabStop(newMenu ? static_cast<QWidget*>(&m_dlgMenu) : &m_dlgOldMenu);
}

void CVantomirDlg::ShowAdvert(const CString& caption) {
  m_lnkNotice.SetWindowText(caption);
  m_lnkNotice.ShowWindow(SW_SHOW);
}
