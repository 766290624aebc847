/*
 * Runs the result page: a scan-status panel, five result panes each bound to one store view, the
 * tabs that pick them, and a bottom row with the selection count, Back, video help and Recover.
 * ComputeResultGeometry works out where everything goes from the layout word, the panel and tab
 * tops and whether classification tabs apply; OnSkinSize applies it. SetLayout moves between
 * scanning (panel centred, results hidden), progress-top and results, and a one-second timer lets
 * found files switch scanning to progress-top. Store broadcasts, tab clicks and searches end in
 * RecountSelection, which sums the checked files under the store's lock.
 */
#include "dialogs/fdrexdlg.h"

#include "core/config.h"
#include "core/scanshared.h"
#include "core/skinimage.h"
#include "core/timetext.h"
#include "dialogs/filefilterdlg.h"
#include "dialogs/previewdlg.h"
#include "platform/msgdlg.h"
#include "platform/shell.h"
#include "scan/deepscan.h"
#include "scan/recoverjob.h"
#include "sources/device.h"
#include "ui/respictures.h"
#include "ui/uifonts.h"

namespace {

constexpr UINT IDD_RESULT_PAGE = 278;
constexpr int kTabIds[RESULT_PANE_COUNT] = {1106, 1109, 1107, 1110, 1108};
constexpr const char16_t* kTabKeys[RESULT_PANE_COUNT] = {u"SortFilePath", u"FileSearch", u"SortFileType",
                                                         u"SortCreateTime", u"SortFixTime"};
// Tabs stand 125 pixels apart, 5 more than their width.
constexpr int kTabW = 120, kTabH = 30, kTabStep = 125;
constexpr int kBtnW = 88, kBtnH = 32;
constexpr UINT_PTR kFoundFilesTimer = 7;
constexpr UINT kFoundFilesMs = 1000;  // the found-files refresh while a scan lists files

// The index of the pane that shows a view, or -1 when no pane does.
int PaneOfView(int view) {
  for (int i = 0; i < RESULT_PANE_COUNT; ++i)
    if (kResultPaneViews[i] == view) return i;
  return -1;
}

RECT Box(int x, int y, int w, int h) { return MakeRect(x, y, x + w, y + h); }

// Tab pictures when the skin has none: a light tab, a hover one, and the selected one white.
QImage TabPicture(QColor fill, QColor border) {
  QImage img(kTabW, kTabH, QImage::Format_RGB32);
  img.fill(QColor(255, 0, 255));
  QPainter p(&img);
  p.setPen(border);
  p.setBrush(fill);
  // The outline reaches row kTabH, just below the image, so its bottom edge is not drawn and the
  // tab stays open towards the pane.
  p.drawRect(0, 0, kTabW - 1, kTabH);
  return img;
}

}  // namespace

ResultPageGeometry ComputeResultGeometry(int cx, int cy, int layout, int panelTop, int tabTop,
                                         bool classifyTabs) {
  ResultPageGeometry g{};
  g.panel = Box(0, panelTop, cx, RESULT_PANEL_HEIGHT);
  // The mode buttons show when the panel is at the top (a top below 10) or in the results layout.
  g.modeButtonsShown = panelTop < 10 || layout == RESULT_LAYOUT_RESULTS;
  int x = 15;
  g.tabs[0] = Box(x, tabTop, kTabW, kTabH);
  g.tabPlaced[0] = true;
  // The path tab sits at x 15. With classification tabs, type, created and modified sit at 140,
  // 265 and 390, and the search tab follows at 515; without them, search sits at 140.
  if (classifyTabs) {
    for (int i = 2; i < 5; ++i) {
      x += kTabStep;
      g.tabs[size_t(i)] = Box(x, tabTop, kTabW, kTabH);
      g.tabPlaced[size_t(i)] = true;
    }
  }
  x += kTabStep;
  g.tabs[1] = Box(x, tabTop, kTabW, kTabH);
  g.tabPlaced[1] = true;
  // The caption runs from 20 pixels past the search tab to 58 pixels short of the right edge, left
  // of the two mode buttons.
  g.caption = MakeRect(x + kTabW + 20, tabTop, cx - 58, tabTop + kTabH);
  g.thumbButton = Box(cx - 29, tabTop + 1, 24, 24);
  g.listButton = Box(cx - 55, tabTop + 1, 24, 24);
  // Panes start under the tabs and end at cy - 48, above the bottom row, whose buttons span cy -
  // 40 to cy - 8.
  g.paneRect = Box(0, tabTop + 30, cx, cy - tabTop - 78);
  // Scanning has only Back, at the right. Other layouts put Recover there, with Back and video
  // help to its left, 98 pixels apart. Rectangles left unset stay zero.
  if (layout == RESULT_LAYOUT_SCANNING) {
    g.back = Box(cx - 96, cy - 40, kBtnW, kBtnH);
  } else {
    g.selection = Box(10, cy - 30, 450, 18);
    g.recover = Box(cx - 96, cy - 40, kBtnW, kBtnH);
    g.back = Box(cx - 194, cy - 40, kBtnW, kBtnH);
    g.video = Box(cx - 292, cy - 40, kBtnW, kBtnH);
  }
  return g;
}

CFdrexDlg::CFdrexDlg(CWnd* parent, FileStore* store)
    : CSkinChildDialog(IDD_RESULT_PAGE, parent),
      m_dlgScanProgress(this),
      m_pStore(store ? store : &TheFileStore()) {}

CFdrexDlg::~CFdrexDlg() = default;

void CFdrexDlg::DoDataExchange() {
  DDX_Control(1131, m_txtCaption);
  DDX_Control(1050, m_txtSelection);
  for (int i = 0; i < RESULT_PANE_COUNT; ++i) DDX_Control(kTabIds[i], m_tabs[size_t(i)]);
  DDX_Control(1113, m_btnListMode);
  DDX_Control(1114, m_btnThumbMode);
  DDX_Control(1001, m_btnVideo);
  DDX_Control(1000, m_btnBack);
  DDX_Control(1011, m_btnRecover);
}

BOOL CFdrexDlg::OnInitDialog() {
  CSkinChildDialog::OnInitDialog();
  // Registered so that the store's broadcasts reach WindowProc.
  m_pStore->RegisterWindow(GetSafeHwnd());
  CreateUiFont(u"GuideBtn", m_font);
  m_dlgScanProgress.Create();
  m_dlgScanProgress.MoveWindow(0, 0, 600, 80);
  m_dlgScanProgress.ShowWindow(SW_SHOW);
  // Stop in the panel leads to the device page through the same hook Back uses.
  m_dlgScanProgress.m_onStopped = [this] { LeaveForDevicePage(); };
  const SkinImage* normal = GetSkinImage(u"Btn/TabBtnNormal.bmp");
  const SkinImage* over = GetSkinImage(u"Btn/TabBtnOver.bmp");
  const SkinImage* down = GetSkinImage(u"Btn/TabBtnDown.bmp");
  for (int i = 0; i < RESULT_PANE_COUNT; ++i) {
    CTabButton& tab = m_tabs[size_t(i)];
    // Drawn pictures replace the skin when the normal bitmap is missing or SetSkinBitmaps fails.
    if (!normal || !tab.SetSkinBitmaps(normal, over, down))
      tab.SetPictures(TabPicture(QColor(0xF1, 0xF2, 0xF4), QColor(0xCA, 0xCC, 0xCF)),
                      TabPicture(QColor(0xE6, 0xF0, 0xFA), QColor(0xCA, 0xCC, 0xCF)),
                      TabPicture(Qt::white, QColor(0xCA, 0xCC, 0xCF)));
    tab.m_bCentered = true;
    tab.SetFont(&AppGuideFont());
    tab.SetWindowText(GetLangText(kTabKeys[i]));
    const int view = kResultPaneViews[i];
    // The search tab opens the filter dialog instead of switching views, so the search pane
    // appears only after a filter that passes files.
    if (view == VIEW_SEARCH)
      OnCommandId(kTabIds[i], [this] { OnFileSearch(); });
    else
      OnCommandId(kTabIds[i], [this, view] { SelectView(view); });
    auto pane = std::make_unique<CFdrDlg>(m_pStore, view, this);
    pane->Create();
    pane->MoveWindow(0, 60, 600, 400);
    pane->ShowWindow(SW_HIDE);
    // Tab order is stacking order: from the view buttons into the pane, then to the bottom row.
    pane->stackUnder(&m_btnVideo);
    m_panes[size_t(i)] = std::move(pane);
  }
  SelectView(VIEW_BY_PATH);
  m_txtSelection.m_crText = 0x0000FF;
  // The disabled button is the mode shown.
  m_btnThumbMode.SetBitmaps(IDB_THUMBMODE, IDB_THUMBMODE_ACTIVE, IDB_THUMBMODE_ACTIVE, IDB_THUMBMODE);
  m_btnListMode.SetBitmaps(IDB_LISTMODE, IDB_LISTMODE_ACTIVE, IDB_LISTMODE_ACTIVE, IDB_LISTMODE_ACTIVE);
  // Thumbnails are the start mode unless the job shown recovers videos.
  const bool thumbs = m_dlgScanProgress.JobVideoKind() == VIDEOSCAN_NONE;
  m_btnThumbMode.EnableWindow(!thumbs);
  m_btnListMode.EnableWindow(thumbs);
  // Requests to switch mode from any pane go through the page, so all five panes keep the same
  // mode.
  for (auto& pane : m_panes) {
    pane->m_thumbs.m_onShowDetail = [this] { OnBnClickedListMode(); };
    pane->m_list.m_onShowIcons = [this] { OnBnClickedThumbMode(); };
    pane->m_list.m_onPreview = &ShowFilePreview;
  }
  for (CSkinButton* b : {&m_btnBack, &m_btnVideo, &m_btnRecover}) {
    b->m_pFont = new CFont;
    CreateUiFont(u"GuideBtn", *b->m_pFont);
    b->m_crText = 0x303030;
    b->m_crTextDisabled = 0x99A8AC;
  }
  m_btnRecover.SetBitmaps(IDB_PRIMARY_NORMAL, IDB_PRIMARY_HOVER, IDB_PRIMARY_HOVER, IDB_PRIMARY_NORMAL,
                          IDB_PRIMARY_NORMAL);
  m_btnRecover.m_crText = 0xFFFFFF;
  m_btnBack.SetWindowText(GetLangText(u"Back"));
  m_btnRecover.SetWindowText(GetLangText(u"Recover"));
  m_btnVideo.SetWindowText(GetLangText(u"VideoHelp"));
  m_txtSelection.SetText(GetLangText(u"NoSelFile"));
  OnCommandId(1000, [this] { OnBnClickedBack(); });
  OnCommandId(1011, [this] { OnBnClickedRecover(); });
  OnCommandId(1113, [this] { OnBnClickedListMode(); });
  OnCommandId(1114, [this] { OnBnClickedThumbMode(); });
  // Opens the configured video help address, or the web address when that is empty.
  OnCommandId(1001, [] {
    const CString help = GetSoftCfg(u"VideoHelp");
    ShellOpenUrl(help.IsEmpty() ? GetSoftCfg(u"Web") : help);
  });
  // Set first, because OnSkinSize does nothing until it is true.
  m_bReady = true;
  OnSkinSize(width(), height());
  SetTimer(kFoundFilesTimer, kFoundFilesMs);
  return TRUE;
}

void CFdrexDlg::OnTimer(UINT_PTR id) {
  if (id != kFoundFilesTimer) return CSkinChildDialog::OnTimer(id);
  RefreshFoundFiles();
}

void CFdrexDlg::RefreshFoundFiles() {
  // The windows are told, and the count redone, only when the store reports a change.
  if (m_pStore->TakeFoundFilesChanged()) {
    m_pStore->Broadcast(GetSafeHwnd(), WM_STORE_FOUNDFILES, 0, 0);
    // Files that arrived in a checked folder are checked: the count says so at once.
    RecountSelection();
    // The first files found bring the panes up under the scan-status panel.
    if (m_nLayout == RESULT_LAYOUT_SCANNING && m_dlgScanProgress.State().load() != SCAN_STOP)
      SetLayout(RESULT_LAYOUT_PROGRESS_TOP);
  }
  ++m_nFoundRefreshes;
}

bool CFdrexDlg::ClassifyTabs() const {
  const std::shared_ptr<DeepScanJob>& job = m_dlgScanProgress.Job();
  return job && job->showWhileScanning;
}

void CFdrexDlg::DrawBackgroundExtra(CDC* dc) { dc->FillSolidRect(0, 0, width(), height(), 0xFFFFFF); }

void CFdrexDlg::OnSkinSize(int cx, int cy) {
  if (!m_bReady) return;
  // Scanning and clone jobs centre the panel vertically: cy 600 puts its top at 270.
  if (m_nLayout == RESULT_LAYOUT_SCANNING || m_dlgScanProgress.JobMode() == MODE_CLONE)
    m_nPanelTop = cy / 2 - RESULT_PANEL_HEIGHT / 2;
  const ResultPageGeometry g =
      ComputeResultGeometry(cx, cy, m_nLayout, m_nPanelTop, m_nTabTop, ClassifyTabs());
  m_dlgScanProgress.MoveWindow(g.panel);
  // Results exist only outside scanning and not for clone jobs. The mode buttons need both this
  // and the geometry's choice.
  const bool results = m_nLayout != RESULT_LAYOUT_SCANNING && m_dlgScanProgress.JobMode() != MODE_CLONE;
  m_btnListMode.ShowWindow(g.modeButtonsShown && results ? SW_SHOW : SW_HIDE);
  m_btnThumbMode.ShowWindow(g.modeButtonsShown && results ? SW_SHOW : SW_HIDE);
  for (int i = 0; i < RESULT_PANE_COUNT; ++i) {
    if (g.tabPlaced[size_t(i)]) m_tabs[size_t(i)].MoveWindow(g.tabs[size_t(i)]);
    // Every pane gets the same rectangle; only the shown one is visible.
    m_panes[size_t(i)]->MoveWindow(g.paneRect);
  }
  m_txtCaption.MoveWindow(g.caption);
  m_btnThumbMode.MoveWindow(g.thumbButton.left, g.thumbButton.top, 24, 24);
  m_btnListMode.MoveWindow(g.listButton.left, g.listButton.top, 24, 24);
  m_btnBack.MoveWindow(g.back);
  // Moved only outside scanning, because the scanning geometry leaves these rectangles at zero.
  if (m_nLayout != RESULT_LAYOUT_SCANNING) {
    m_txtSelection.MoveWindow(g.selection);
    m_btnRecover.MoveWindow(g.recover);
    m_btnVideo.MoveWindow(g.video);
  }
}

void CFdrexDlg::ShowResultControls(bool show) {
  const int cmd = show ? SW_SHOW : SW_HIDE;
  if (!show) {
    for (auto& pane : m_panes) pane->ShowWindow(SW_HIDE);
    for (auto& tab : m_tabs) tab.ShowWindow(SW_HIDE);
    for (CWnd* w : std::initializer_list<CWnd*>{&m_txtCaption, &m_txtSelection, &m_btnVideo, &m_btnRecover})
      w->ShowWindow(SW_HIDE);
    return;
  }
  const int pane = PaneOfView(m_nCurView);
  // A view that has no pane falls back to pane 0.
  m_panes[size_t(pane >= 0 ? pane : 0)]->ShowWindow(SW_SHOW);
  // The classification tabs and caption need the ClassifyFile setting as well as a job shown while
  // scanning; the geometry checks only the latter.
  const bool classify = GetSoftCfg(u"ClassifyFile") == u"1" && ClassifyTabs();
  for (int i = 2; i < 5; ++i) m_tabs[size_t(i)].ShowWindow(classify ? SW_SHOW : SW_HIDE);
  m_txtCaption.ShowWindow(classify ? SW_SHOW : SW_HIDE);
  m_tabs[0].ShowWindow(cmd);
  m_tabs[1].ShowWindow(cmd);
  m_txtSelection.ShowWindow(cmd);
  m_btnRecover.ShowWindow(cmd);
  // Shown only when HelpFileSel is set; this path never hides it.
  if (!GetSoftCfg(u"HelpFileSel").IsEmpty()) m_btnVideo.ShowWindow(SW_SHOW);
}

void CFdrexDlg::SetLayout(int layout) {
  if (layout == m_nLayout) return;
  m_nLayout = layout;
  // A clone job never leaves the centred panel, whatever layout is asked for.
  if (layout == RESULT_LAYOUT_SCANNING || m_dlgScanProgress.JobMode() == MODE_CLONE) {
    m_nPanelTop = height() / 2 - RESULT_PANEL_HEIGHT / 2;
    ShowResultControls(false);
    m_dlgScanProgress.ShowWindow(SW_SHOW);
    m_dlgScanProgress.m_progress.SetPos(0);
  } else if (layout == RESULT_LAYOUT_PROGRESS_TOP) {
    m_nPanelTop = 2;
    // The tabs go 5 pixels below the 60-pixel panel at top 2, at 67.
    m_nTabTop = RESULT_PANEL_HEIGHT + 7;
    m_dlgScanProgress.ShowWindow(SW_SHOW);
    ShowResultControls(true);
  } else {
    m_dlgScanProgress.ShowWindow(SW_HIDE);
    ShowResultControls(true);
    m_nTabTop = 5;
  }
  OnSkinSize(width(), height());
  RedrawBackground();
}

void CFdrexDlg::FocusResults() {
  const int pane = PaneOfView(m_nCurView);
  m_panes[size_t(pane >= 0 ? pane : 0)]->m_tree.setFocus(Qt::OtherFocusReason);
}

void CFdrexDlg::SelectView(int view) {
  if (view != m_nCurView) ShowView(view);
}

void CFdrexDlg::ShowView(int view) {
  m_nCurView = view;
  // Only views from path through modified time become the store's view; OnFileSearch sets the
  // search view.
  if (view >= VIEW_BY_PATH && view <= VIEW_BY_MODIFY_TIME) m_pStore->SetCurrentView(view);
  // Checks are taken for the store's current view, which may differ from the view asked for.
  m_pStore->UpdateCheckStates(m_pStore->CurrentView());
  m_pStore->Broadcast(nullptr, WM_STORE_VIEWCHANGED, WPARAM(m_pStore->CurrentView()), 0);
  for (auto& pane : m_panes) pane->ShowWindow(SW_HIDE);
  for (auto& tab : m_tabs)
    if (tab.m_bSelected) {
      tab.m_bSelected = false;
      tab.update();
    }
  const int pane = PaneOfView(view);
  if (pane < 0) return;
  // Layout 0, before the first SetLayout, and the scanning layout keep all panes hidden.
  if (m_nLayout != RESULT_LAYOUT_SCANNING && m_nLayout != 0) m_panes[size_t(pane)]->ShowWindow(SW_SHOW);
  m_tabs[size_t(pane)].m_bSelected = true;
  for (auto& tab : m_tabs) tab.update();
  RecountSelection();
}

void CFdrexDlg::OnFileSearch() {
  CFileFilterSetDlg dlg(this);
  dlg.m_filter = TheFileFilter;
  if (dlg.DoModal() != IDOK) return;
  TheFileFilter = dlg.m_filter;
  TheFileFilter.SetPatterns();
  // A filter that fails leaves the store's view as it was.
  if (!m_pStore->ApplyFilter()) {
    ShowMessageDlg(GetLangText(u"NoFileFilter"), CString(), CString());
    return;
  }
  const int previous = m_pStore->CurrentView();
  m_pStore->SetCurrentView(VIEW_SEARCH);
  std::vector<DWORD> sources;
  if (!m_pStore->GetFilteredSources(sources) || sources.empty()) {
    ShowMessageDlg(GetLangText(u"NoFileFilter"), CString(), CString());
    // Restored only when it was a classification view; otherwise the store stays on search.
    if (previous >= VIEW_BY_PATH && previous <= VIEW_BY_MODIFY_TIME) m_pStore->SetCurrentView(previous);
    return;
  }
  // The last filtered source goes with the broadcast.
  m_pStore->Broadcast(nullptr, WM_STORE_FILTERAPPLIED, WPARAM(sources.back()), 0);
  // Shown even when the search view already is: a new search lists other files, whose checks,
  // check pictures and count are taken again.
  ShowView(VIEW_SEARCH);
}

void CFdrexDlg::ResetResultPage(BOOL newJob) {
  m_txtSelection.SetText(GetLangText(u"SelAndSave"));
  // When no new job follows, only the page is hidden and its panes keep their contents.
  if (!newJob) {
    ShowWindow(SW_HIDE);
    return;
  }
  m_dlgScanProgress.ResetPanel();
  for (auto& pane : m_panes) pane->ResetPane();
  // Video jobs start in the detail list, all others in thumbnails.
  if (m_dlgScanProgress.JobVideoKind() == VIDEOSCAN_NONE)
    OnBnClickedThumbMode();
  else
    OnBnClickedListMode();
  m_nCheckedCount = 0;
  m_nCheckedBytes = 0;
  const PartInfo part = m_dlgScanProgress.JobSource();
  CString caption =
      GetLangText(part.sectorCount == part.deviceSectors ? u"RecoverDiskData" : u"RecoverPartData");
  caption += u" ";
  caption +=
      m_dlgScanProgress.JobMode() == MODE_RECYCLE_VIEW ? CString(u"Recycle Bin") : SourceDisplayName(part);
  m_txtCaption.SetText(caption);
  ShowWindow(SW_SHOW);
}

void CFdrexDlg::OnBnClickedThumbMode() {
  m_btnThumbMode.EnableWindow(FALSE);
  m_btnListMode.EnableWindow(TRUE);
  for (auto& pane : m_panes) pane->SetThumbMode(true);
}

void CFdrexDlg::OnBnClickedListMode() {
  m_btnListMode.EnableWindow(FALSE);
  m_btnThumbMode.EnableWindow(TRUE);
  for (auto& pane : m_panes) pane->SetThumbMode(false);
}

void CFdrexDlg::EnableViews(BOOL enable) {
  const BOOL lock = !enable;
  m_bLocked = lock;
  for (auto& pane : m_panes) pane->LockViews(lock);
  // Recovering while the store is rebuilt would read records being freed.
  m_btnRecover.EnableWindow(!lock);
  if (enable) RecountSelection();
}

void CFdrexDlg::RecountSelection() {
  FileTotals totals;
  {
    auto guard = m_pStore->Lock();
    // Every source from the found-files one up to the last is recounted.
    for (DWORD s = FOUND_FILES_SOURCE; s < m_pStore->SourceCount(); ++s) {
      // A check made in a classification view reaches the folders only through a recount.
      if (m_pStore->CurrentView() >= 0) m_pStore->UpdateFolderCheckState(s, ROOT_FOLDER_INDEX, nullptr);
      m_pStore->SumCheckedFiles(s, ROOT_FOLDER_INDEX, totals);
    }
  }
  m_nCheckedCount = totals.files;
  m_nCheckedBytes = totals.bytes;
  CString text;
  // A byte total of zero shows the prompt, even when checked files of zero size exist.
  if (totals.bytes) {
    // For example, 3 files of 2 MB give the plural key, formatted with 3 and the size text.
    const CString format = GetLangTextForCount(totals.files, u"SelFileCountOne", u"SelFileCount");
    text.Format(format.GetString(), unsigned(totals.files), GetSizeText(totals.bytes).GetString());
  } else {
    text = GetLangText(u"SelAndSave");
  }
  m_txtSelection.SetText(text);
}

LRESULT CFdrexDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_STORE_CHECKCHANGED) {
    RecountSelection();
    return 0;
  }
  // New or rebuilt sources keep the checks made before (the end of a scan): counted again.
  if (msg == WM_STORE_SOURCESREADY || msg == WM_STORE_SOURCEADDED) {
    RecountSelection();
    return 0;
  }
  return CSkinChildDialog::WindowProc(msg, wParam, lParam);
}

void CFdrexDlg::LeaveForDevicePage() {
  // Nothing happens when the main window has set no hook.
  if (m_onShowDevicePage) m_onShowDevicePage();
}

void CFdrexDlg::OnBnClickedBack() {
  ScanState& state = m_dlgScanProgress.State();
  // A paused scan is asked about as at the exit: going back loses it as exiting does.
  if (!m_dlgScanProgress.AskBackFromPausedScan() || !AskStopJob(state, m_dlgScanProgress.JobMode())) return;
  // The shared state word is set to SCAN_STOP before the page switches.
  state = SCAN_STOP;
  LeaveForDevicePage();
}

void CFdrexDlg::OnBnClickedRecover() {
  if (m_bLocked) return;
  // Passes the count from the last recount, which checks and broadcasts keep current.
  RecoverSelectedFiles(m_nCheckedCount);
}
