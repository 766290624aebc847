#include "dialogs/devseldlg.h"

#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <ctime>

#include "ckctrl/skinbase.h"
#include "core/config.h"
#include "core/memory.h"
#include "core/pathutil.h"
#include "core/report.h"
#include "core/skinimage.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "core/wholefile.h"
#include "dialogs/deepscansetdlg.h"
#include "dialogs/devimageparamdlg.h"
#include "dialogs/jobstart.h"
#include "dialogs/scansavedlg.h"
#include "dialogs/showscanstatedlg.h"
#include "dialogs/vantomirdlg.h"
#include "dialogs/videodevseldlg.h"
#include "dialogs/winpeinstall.h"
#include "parsefilesystem/enumerate.h"
#include "platform/msgdlg.h"
#include "scan/deepscan.h"
#include "scan/recyclebinjob.h"
#include "scan/scanrange.h"
#include "scan/scansave.h"
#include "sources/device.h"
#include "ui/drawpic.h"
#include "ui/mainwnd.h"
#include "ui/resdevart.h"
#include "ui/resmainart.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

std::atomic<BOOL> ScanParamDlgEnabled{FALSE};

namespace {

constexpr UINT IDD_DEVSEL = 131;
constexpr COLORREF kHintColour = 0x0000FF;
constexpr COLORREF kChosenHintColour = 0x303030;  // what to do next, once chosen: no warning

void Tell(const char16_t* key) { ShowMessageDlg(GetLangText(key), CString(), CString()); }

bool SwitchOn(const char16_t* key) { return GetSoftCfg(key) == u"1"; }

// A partition whose first sector carries the BitLocker signature is locked to us: nothing of it
// can be parsed. Opened read-only.
bool IsLockedVolume(const PartInfo& s) {
  if (s.kind != PART_KIND_VOLUME && s.kind != PART_KIND_RAWPART) return false;
  DeviceHandle h;
  BYTE sector[512] = {};
  bool read = false;
  if (OpenPresentDevice(s, h)) {
    read = ReadSectors(h, sector, s.firstSector, 1) != FALSE;
    CloseDevice(h);
  }
  return IsBitLockerBootSector(read ? sector : s.bootSector);
}

}  // namespace

CDevSelDlg::CDevSelDlg(CWnd* parent) : CSkinChildDialog(IDD_DEVSEL, parent) {
  OnCommandId(1001, [this] { OnBnClickedScan(); });
  OnCommandId(1000, [this] { OnBnClickedBack(); });
  OnCommandId(1002, [this] { OnBnClickedRefresh(); });
  OnCommandId(1103, [this] { OnBnClickedScanParam(); });
  m_dialogs.video = [this](int* choice) {
    CVideoDevSelDlg dlg(this);
    if (dlg.DoModal() != IDOK) return FALSE;
    *choice = dlg.GetChosenContainer();
    return TRUE;
  };
  m_dialogs.deepScanParam = [this](DeepScanJob& job) { return RunDeepScanSetDlg(job, this); };
  m_dialogs.winPeInstall = [](const PartInfo& target) { RunWinPeInstall(target, GetExeDir()); };
  m_dialogs.scanState = [this] {
    CShowScanStateDlg dlg(this);
    dlg.DoModal();
  };
  m_dialogs.imageParam = [this](DeepScanJob& job) {
    CDevImageParamDlg dlg(job, this);
    return dlg.DoModal() == IDOK ? TRUE : FALSE;
  };
}

CDevSelDlg::~CDevSelDlg() = default;

void CDevSelDlg::DoDataExchange() {
  DDX_Control(1112, m_wndDev);
  DDX_Control(1103, m_chkScanParam);
  for (int i = 0; i < 3; ++i) DDX_Control(1109 + i, m_stHint[i]);
  DDX_Control(1002, m_btnRefresh);
  DDX_Control(1000, m_btnBack);
  DDX_Control(1001, m_btnScan);
}

BOOL CDevSelDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  for (CSkinButton* b : {&m_btnRefresh, &m_btnBack, &m_btnScan})
    if (!AppGuideFont().IsNull()) CopyFont(&AppGuideFont(), &b->m_pFont);
  LoadResIcon(IDI_DEV_REFRESH, m_btnRefresh.m_hIcon);
  LoadResIcon(IDI_DEV_BACK, m_btnBack.m_hIcon);
  // Scan is the page's action: the blue face with a white caption.
  m_btnScan.SetBitmaps(IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_HOVER, IDB_SUPPORT_BTN_HOVER,
                       IDB_SUPPORT_BTN_NORMAL, IDB_SUPPORT_BTN_NORMAL);
  m_btnScan.m_crText = 0xFFFFFF;
  m_btnScan.m_crTextDisabled = 0x99A8AC;
  m_pMainWnd = GetParent();
  // Inside the program's main window the page reaches it directly; tests host it elsewhere.
  if (auto* main = dynamic_cast<CVantomirDlg*>(m_pMainWnd); main && !m_host.showResultPage) {
    m_host.showScanJob = [main](const std::shared_ptr<DeepScanJob>& job) { main->ShowScanJob(job); };
    m_host.showResultPage = [main] { main->ShowResultPage(); };
    m_host.showDevicePage = [main] { main->ShowDevicePage(); };
    m_host.showModeMenu = [main] { main->ShowModeMenu(); };
  }
  for (CTransparentStatic& hint : m_stHint) hint.m_crText = kHintColour;
  SetHintTexts();
  m_wndDev.ShowWindow(SW_SHOW);
  m_wndDev.m_onStartScan = [this](BOOL ask) { StartDevScan(ask); };
  m_wndDev.m_onSelectionChanged = [this] { ShowSelectionHint(); };
  SetSavedScanChooser(RunScanSaveManager);
  m_wndDev.RelayoutControls();
  ApplyButtonTexts();
  return TRUE;
}

void CDevSelDlg::ApplyButtonTexts() {
  m_btnRefresh.SetWindowText(GetLangText(u"Refresh"));
  m_btnBack.SetWindowText(GetLangText(u"Back"));
  m_chkScanParam.SetWindowText(GetLangText(u"EnableScanParamSet"));
  const int mode = RecoveryMode.load();
  m_btnScan.SetWindowText(GetLangText(mode == MODE_CLONE   ? u"CloneNow"
                                      : mode == MODE_WINPE ? u"Next"
                                                           : u"Scan"));
  // The magnifier says "search": only a scan carries it. Next goes on like the menu's Start.
  m_btnScan.m_hIcon = QImage();
  if (mode == MODE_WINPE)
    LoadResIcon(IDI_START, m_btnScan.m_hIcon);
  else if (mode != MODE_CLONE)
    LoadResIcon(IDI_DEV_SCAN, m_btnScan.m_hIcon);
  m_btnScan.Invalidate();
}

void CDevSelDlg::SetHintTexts() {
  const int variant = GetSoftKeyNum() % 100;
  CString lines[3];
  bool shown[3] = {true, true, false};
  switch (variant) {
    case 91:
      lines[0] = GetLangText(u"DevHintUsb1");
      lines[1] = GetLangText(u"DevHintUsb2");
      break;
    case 96: {
      lines[0] = GetLangText(u"ClickToClone");
      lines[1].Format(GetLangText(u"CloneUsb").GetString(), GetSoftCfg(u"ProName").GetString());
      lines[2] = GetLangText(u"Reflush");
      BYTE* data = nullptr;
      DWORD size = 0;
      if (ReadWholeFile(JoinPath(GetExeDir(), u"ClonePath.txt"), &data, &size)) {
        const CString last = LastImageFolderHint(data, size);
        if (!last.IsEmpty()) lines[2] = last;
        MemFree(data);
      }
      shown[2] = true;
      break;
    }
    default:
      lines[0] = GetLangText(u"ClickScanData");
      shown[1] = false;
      break;
  }
  for (int i = 0; i < 3; ++i) {
    m_stHint[i].SetText(lines[i]);
    m_stHint[i].ShowWindow(shown[i] ? SW_SHOW : SW_HIDE);
  }
  m_strPrompt = lines[0];
  ShowSelectionHint();
}

void CDevSelDlg::ShowSelectionHint() {
  CCtrlDev& panel = m_wndDev.Root();
  const CCtrlBase* item = panel.FindById(panel.GetSelectedId());
  const bool image = item && item->GetKind() == DEV_ITEM_IMAGE && !item->GetText().IsEmpty();
  const CString text = image ? FormatText(GetLangText(u"ImageChosenScan").GetString(),
                                          LastPathComponent(item->GetText()).GetString())
                             : m_strPrompt;
  const COLORREF colour = image ? kChosenHintColour : kHintColour;
  if (text == m_stHint[0].GetText() && colour == m_stHint[0].m_crText) return;
  m_stHint[0].m_crText = colour;
  m_stHint[0].SetText(text);
  m_stHint[0].Invalidate();
}

void CDevSelDlg::PreparePage() {
  if (!m_pMainWnd) return;
  m_nPageMode = RecoveryMode.load();
  const int mode = m_nPageMode;
  m_btnBack.ShowWindow(SwitchOn(u"ShowDev") ? SW_HIDE : SW_SHOW);
  const bool param = SwitchOn(u"SetParam") && mode != MODE_VIDEO && mode != MODE_WINPE && mode != MODE_CLONE;
  m_chkScanParam.ShowWindow(param ? SW_SHOW : SW_HIDE);
  if (mode == MODE_CLONE)
    m_strPrompt = GetLangText(u"ClickCloneData");
  else if (mode != MODE_WINPE)
    m_strPrompt = GetLangText(u"ClickScanData");
  ShowSelectionHint();
}

void CDevSelDlg::ShowPage(BOOL show) {
  if (show) {
    // The menu's mode again: a job may have run in another one after the fix-up.
    if (m_nPageMode != MODE_NONE) RecoveryMode = m_nPageMode;
    m_wndDev.MoveWindow(5, 5, width() - 10, height() - 51);
    ApplyButtonTexts();
  }
  ShowWindow(show ? SW_SHOW : SW_HIDE);
  m_bPageShown = show;
  if (show) {
    // Placed before the enumeration: its progress and its "nothing found" box show over the page.
    OnSkinSize(width(), height());
    if (m_bRefreshPending) {
      m_bRefreshPending = FALSE;
      RefreshDevices();
    } else {
      m_wndDev.Root().SetDevList(m_vecSources);
    }
  }
  OnSkinSize(width(), height());
}

void CDevSelDlg::RefreshDevices() {
  m_vecSources.clear();
  const int mode = m_nPageMode != MODE_NONE ? m_nPageMode : RecoveryMode.load();
  const bool usbOnly = SwitchOn(u"ShowUsbDev");
  if (!RefreshSourceList(m_vecSources, SourceListSelector(mode, usbOnly))) {
    const bool usbMode =
        usbOnly || mode == MODE_USB_CARD || mode == MODE_VIDEO || mode == MODE_WINPE || mode == MODE_CLONE;
    Tell(usbMode ? u"UsbErr" : u"GetDevErr");
  }
  FitMainWindowToSources();
  m_wndDev.Root().SetDevList(m_vecSources);
}

void CDevSelDlg::FitMainWindowToSources() {
  CWnd* main = m_pMainWnd ? m_pMainWnd : AfxGetMainWnd();
  if (!main || main == this) return;
  RECT r;
  main->GetWindowRect(&r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  switch (FitForRows(SourceRows(m_vecSources, w), h)) {
    case FitAction::Maximise:
      main->ShowWindow(SW_SHOWMAXIMIZED);
      break;
    case FitAction::Enlarge: {
      const int nw = std::max(w, 1312), nh = std::max(h, 820);
      if (nw == w && nh == h) break;
      // A screen with less room than that gets the window maximised instead of overhung.
      const QScreen* screen = main->GetWidget()->screen();
      const QSize room = screen ? screen->availableGeometry().size() : QSize(nw, nh);
      if (nw <= room.width() && nh <= room.height())
        CenterWndOnMain(main, nw, nh);
      else
        main->ShowWindow(SW_SHOWMAXIMIZED);
      break;
    }
    case FitAction::None:
      break;
  }
}

BOOL CDevSelDlg::ConfirmScan(PartInfo* out, BOOL ask) {
  if (!m_wndDev.Root().CheckSelection(out)) return FALSE;
  if (!DevSizeAcceptable(*out)) {
    Tell(u"DevSizeZero");
    return FALSE;
  }
  const int mode = RecoveryMode.load();
  if (ask && mode != MODE_WINPE && mode != MODE_CLONE) {
    CString question;
    question.Format(GetLangText(u"ScanDevNow").GetString(), SourceDisplayName(*out).GetString());
    if (!ShowMessageDlg(question, GetLangText(u"Yes"), GetLangText(u"No"))) return FALSE;
  }
  CString report;
  report.Format(u"%s  Begin: %llu(GB)  Size: %llu(GB)  %s", LastPathComponent(out->devicePath).GetString(),
                (unsigned long long)(out->diskStartSector >> 21),
                (unsigned long long)(out->sectorCount >> 21), out->fsName.GetString());
  ReportText(12, TRUE, report);
  return TRUE;
}

bool CDevSelDlg::RunModeDialogs(DeepScanJob& job) {
  const PartInfo& source = job.source;
  switch (job.mode) {
    case MODE_VIDEO: {
      job.showWhileScanning = FALSE;
      if (!source.savedScanPath.IsEmpty() && source.savedScanValue != 0) {
        job.videoKind = int(source.savedScanValue);
      } else {
        int choice = 0;
        if (!m_dialogs.video || !m_dialogs.video(&choice)) return false;
        job.videoKind = VideoKindForChoice(choice);
      }
      job.requestList = 0;
      return true;
    }
    case MODE_WINPE:
      if (m_dialogs.winPeInstall) m_dialogs.winPeInstall(source);
      return false;
    case MODE_CLONE:
      if (!ShowMessageDlg(GetLangText(u"SureCloneData"), GetLangText(u"Ok"), GetLangText(u"Cancel")))
        return false;
      return m_dialogs.imageParam && m_dialogs.imageParam(job);
    default:
      // The recycle-bin job is no deep scan: no parameters to ask for.
      if (source.kind == PART_KIND_RECYCLEBIN) return true;
      if (ScanParamDlgEnabled.load() && m_dialogs.deepScanParam) m_dialogs.deepScanParam(job);
      return true;
  }
}

bool CDevSelDlg::StartJobThread(const std::shared_ptr<DeepScanJob>& job) {
  // The result page shows the job and resets its scan panel first, so nothing the job writes is
  // overwritten.
  if (m_host.showScanJob) m_host.showScanJob(job);
  if (m_host.showResultPage) m_host.showResultPage();
  job->state.store(SCAN_RUNNING);
  const BOOL started =
      job->source.kind == PART_KIND_RECYCLEBIN ? StartRecycleBinJob(job) : StartDeepScan(job);
  if (started) return true;
  job->state.store(SCAN_STOP);
  if (m_host.showDevicePage) m_host.showDevicePage();
  Tell(u"WaitHandLastData");
  return false;
}

void CDevSelDlg::StartDevScan(BOOL ask) {
  if (LiveThreadCount.load() > 0) {
    Tell(u"WaitHandLastData");
    return;
  }
  PartInfo source;
  if (!ConfirmScan(&source, ask)) return;
  CString denied;
  if (!EnsureDeviceReadable(source.devicePath, &denied)) {
    ShowMessageDlg(denied, CString(), CString());
    return;
  }
  // An unreadable disk is shown in the volume modes only to say why; once readable, its
  // volumes are what this mode scans: list them.
  const int selector = SourceListSelector(RecoveryMode.load(), SwitchOn(u"ShowUsbDev"));
  if (source.kind == PART_KIND_DISK && GetDeviceAccessError(source.devicePath) != 0) {
    if (selector == 1 || selector == 4) {
      RefreshDevices();
      return;
    }
    // Its partitions are read through the disk's lent access now: the page shows them read,
    // and the scan takes them from the lists.
    RereadLentDisk(source);
    OfferListedSources(m_vecSources, selector);
    m_wndDev.Root().SetDevList(m_vecSources);
  }
  // A volume the listing could not open is read again through the access just lent, so its
  // file system is parsed and not only carved; what still cannot be read, the user is told.
  if (source.kind == PART_KIND_VOLUME && GetDeviceAccessError(source.devicePath) != 0) {
    if (RereadVolumeInfo(source)) {
      // The scan takes its volumes from the source lists, and the page shows them: both get the
      // record just read. Built from the lists, not enumerated again: no progress box, and the
      // lists are never emptied under the scan that starts now.
      ReplaceListedVolume(source);
      OfferListedSources(m_vecSources, selector);
      m_wndDev.Root().SetDevList(m_vecSources);
    } else {
      CString text;
      text.Format(GetLangText(u"UdGrantFsUnread").GetString(), source.caption.GetString());
      if (!ShowMessageDlg(text, GetLangText(u"Ok"), GetLangText(u"Cancel"))) return;
    }
  }
  if (IsLockedVolume(source)) {
    Tell(u"ScanBitlockerPart");
    return;
  }
  auto job = std::make_shared<DeepScanJob>(source, FixJobMode(source, RecoveryMode.load()));
  DWORD totalMiB = 0, availMiB = 0;
  const bool memoryKnown = GetMemoryStatusMB(&totalMiB, &availMiB) != FALSE;
  job->showWhileScanning = ComputeShowWhileScanning(source.sectorCount, memoryKnown, availMiB);
  if (!RunModeDialogs(*job)) return;
  // A save is offered, or told unusable, before anything starts: a refusal starts no scan.
  if (source.kind != PART_KIND_RECYCLEBIN && !OfferSavedScan(*job)) return;

  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  CString line;
  line.Format(u"%04u-%02u-%02u %02u:%02u:%02u  Oper: %u  %s  %s  %s  Lba: %s   Size: %s", t.tm_year + 1900,
              t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, unsigned(job->mode),
              source.caption.GetString(), source.devicePath.GetString(), source.volumePath.GetString(),
              GetSizeTextMB(source.firstSector).GetString(), GetSizeTextMB(source.sectorCount).GetString());
  TraceText(line);
  StartJobThread(job);
}

void CDevSelDlg::OnBnClickedBack() {
  if (m_host.showModeMenu) m_host.showModeMenu();
  ShowWindow(SW_HIDE);
  m_bPageShown = FALSE;
  m_wndDev.Root().Clear();
}

void CDevSelDlg::OnBnClickedScanParam() {
  const BOOL on = m_chkScanParam.GetCheck() == BST_CHECKED;
  ScanParamDlgEnabled = on;
  Tell(on ? u"ClickScanSetParam" : u"DisableScanParam");
}

void CDevSelDlg::OnSkinSize(int w, int h) {
  if (!m_bCreated) return;
  const int mode = RecoveryMode.load();
  const int top = h - 40, bottom = h - 8;
  // A longer caption ("Create image") widens the action button instead of being cut.
  const int scanWidth = std::max(88, m_btnScan.CaptionFitWidth());
  int left = w - 8 - scanWidth;
  m_btnScan.MoveWindow(left, top, scanWidth, bottom - top);
  if (m_btnBack.IsWindowVisible()) {
    left -= 10 + 88;
    m_btnBack.MoveWindow(left, top, 88, bottom - top);
  }
  left -= 10 + 88;
  m_btnRefresh.MoveWindow(left, top, 88, bottom - top);
  if (m_chkScanParam.IsWindowVisible())
    m_chkScanParam.MoveWindow(left - 15 - 120, (top + bottom) / 2 - 10, 120, 20);
  const int panelTop = mode == MODE_WINPE ? 145 : 5;
  m_wndDev.MoveWindow(5, panelTop, w - 10, h - 70 - panelTop);
  m_stHint[0].ShowWindow(mode == MODE_WINPE ? SW_HIDE : SW_SHOW);
  for (int i = 0; i < 3; ++i) m_stHint[i].MoveWindow(10, h - 70 + 8 + 20 * i, w - 10, 16);
}

void CDevSelDlg::DrawBackgroundExtra(CDC* dc) {
  if (const SkinImage* corner = FindSkinImage(u"Dlg/DlgCorner.bmp"))
    DrawPic(dc, corner, width() - 536, height() - 100);
}

void CDevSelDlg::DrawForegroundText(CDC* dc) {
  // The installation's instructions: the panel starts lower in that mode and leaves them seen.
  if (RecoveryMode.load() != MODE_WINPE) return;
  CFont* old = dc->SelectObject(&AppGuideFont());
  dc->SetTextColor(0x0000FF);
  dc->SetBkMode(TRANSPARENT);
  for (int i = 0; i < 5; ++i) {
    RECT r{10, 10 + 25 * i, width() + 10, 30 + 25 * i};
    dc->DrawText(WinPeInstruction(i), &r, DT_LEFT | DT_WORDBREAK | DT_NOPREFIX);
  }
  dc->SelectObject(old);
}

void CDevSelDlg::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  if (e->button() == Qt::RightButton && (e->modifiers() & Qt::ControlModifier) && at.x() < 20 &&
      at.y() < 20 && m_dialogs.scanState) {
    // Run from the event loop, not inside the mouse handler.
    QTimer::singleShot(0, this, [this] {
      if (m_dialogs.scanState) m_dialogs.scanState();
    });
  }
  CSkinChildDialog::mousePressEvent(e);
}
