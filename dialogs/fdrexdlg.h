// The result page: the scan-status panel on top, five result panes (one per view of the
// found-file store) under a row of view tabs, and at the bottom the selection count, Back
// and Recover. It follows a running job and lets the user browse, check and recover.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "dialogs/fdrdlg.h"
#include "dialogs/scanprogressdlg.h"
#include "sources/filestore.h"
#include "ui/listctrl.h"

enum : int {
  RESULT_LAYOUT_SCANNING = 1,
  RESULT_LAYOUT_PROGRESS_TOP = 2,
  RESULT_LAYOUT_RESULTS = 3,
};

constexpr int RESULT_PANEL_HEIGHT = 60;
constexpr int RESULT_PANE_COUNT = 5;

// Where the page's controls go for a client size (pure, so the layouts can be tested).
struct ResultPageGeometry {
  RECT panel;
  bool modeButtonsShown;
  std::array<RECT, 5> tabs;  // by pane order: path, search, type, created, modified
  std::array<bool, 5> tabPlaced;
  RECT caption, paneRect, thumbButton, listButton, selection, recover, back, video;
};
ResultPageGeometry ComputeResultGeometry(int cx, int cy, int layout, int panelTop, int tabTop,
                                         bool classifyTabs);

class CFdrexDlg : public CSkinChildDialog {
 public:
  // The store defaults to the program's own.
  explicit CFdrexDlg(CWnd* parent, FileStore* store = nullptr);
  ~CFdrexDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  void OnSkinSize(int cx, int cy) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnTimer(UINT_PTR id) override;

  void ResetResultPage(BOOL newJob);
  // The periodic refresh: when the scan noted new found files, the windows are told once.
  void RefreshFoundFiles();
  // How many refreshes have run (each tick of the refresh counts, news or not).
  unsigned FoundFilesRefreshes() const { return m_nFoundRefreshes; }
  void SetLayout(int layout);
  void SelectView(int view);
  // The keyboard to the shown pane's folder tree: the keys pressed next browse the results.
  void FocusResults();
  // The search tab: the filter dialog on a copy of the program's filter; on OK the filter is
  // applied and the search pane shows what passed ("NoFileFilter" when nothing did).
  void OnFileSearch();
  void OnBnClickedThumbMode();
  void OnBnClickedListMode();
  // The scan rebuilds the store: the 15 views and Recover wait meanwhile.
  void EnableViews(BOOL enable);
  BOOL AreViewsEnabled() const { return !m_bLocked; }
  // Recounts the checked files for the selection text and Recover.
  void RecountSelection();

  int GetLayout() const { return m_nLayout.load(); }
  int GetCurrentView() const { return m_nCurView; }
  DWORD GetCheckedCount() const { return m_nCheckedCount; }
  UINT64 GetCheckedBytes() const { return m_nCheckedBytes; }
  CScanProgressDlg& Panel() { return m_dlgScanProgress; }
  CFdrDlg& Pane(int i) { return *m_panes[size_t(i)]; }
  // The main window's switch to the device page, used by Back and Stop.
  std::function<void()> m_onShowDevicePage;

  CScanProgressDlg m_dlgScanProgress;
  CTransparentStatic m_txtCaption;
  CTransparentStatic m_txtSelection;
  std::array<CTabButton, 5> m_tabs;  // pane order
  CBmpButton m_btnListMode;
  CBmpButton m_btnThumbMode;
  CSkinButton m_btnVideo;
  CSkinButton m_btnBack;
  CSkinButton m_btnRecover;

 private:
  void ShowResultControls(bool show);
  // Shows a view and takes its checks and the count again, chosen before or not.
  void ShowView(int view);
  void OnBnClickedBack();
  void OnBnClickedRecover();
  void LeaveForDevicePage();
  bool ClassifyTabs() const;

  FileStore* m_pStore;
  int m_nCurView = 3;
  DWORD m_nCheckedCount = 0;
  UINT64 m_nCheckedBytes = 0;
  std::atomic<int> m_nLayout{0};  // the layout word the end-of-scan switch sets
  int m_nPanelTop = 0;
  int m_nTabTop = 5;
  bool m_bLocked = false;
  bool m_bReady = false;
  unsigned m_nFoundRefreshes = 0;
  std::array<std::unique_ptr<CFdrDlg>, RESULT_PANE_COUNT> m_panes;
  CFont m_font;
};

// The view selector of each pane, in pane order.
constexpr int kResultPaneViews[RESULT_PANE_COUNT] = {VIEW_BY_PATH, VIEW_SEARCH, VIEW_BY_TYPE,
                                                     VIEW_BY_CREATE_TIME, VIEW_BY_MODIFY_TIME};

// Installs the recovery jobs' hooks: the options and finished dialogs, and the panel's pause,
// resume and state word.
void InstallRecoverJobHooks();
