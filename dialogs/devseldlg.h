// The device page: the device panel in which the user picks a source, the Refresh, Back and
// Scan buttons, the deep-scan parameter box and the hint lines; and the job start, the one place
// where a recovery job is started for the chosen source.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "ckctrl/devwnd.h"
#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "core/scanshared.h"
#include "scan/deepscanjob.h"
#include "sources/partinfo.h"

// TRUE while the page's parameter box is ticked: the job start then shows the parameter dialog.
extern std::atomic<BOOL> ScanParamDlgEnabled;

// What the page needs of the main window. The main window fills it when it makes the page:
// showScanJob hands the result page the job it shows (the job owns its state word),
// showResultPage switches to the result page (which resets its scan panel), showModeMenu shows
// the mode menu (Back). Unset members: the page does not switch.
struct DevPageHost {
  // The job the scan-status panel shows from now on.
  std::function<void(const std::shared_ptr<DeepScanJob>&)> showScanJob;
  std::function<void()> showResultPage;
  std::function<void()> showDevicePage;
  std::function<void()> showModeMenu;
};

// The per-mode dialogs of the job start, replaceable for tests. Each answers TRUE for OK.
struct DevPageDialogs {
  std::function<BOOL(DeepScanJob&)> deepScanParam;  // the parameter dialog (when the box is ticked)
  std::function<BOOL(int* containerChoice)> video;  // the video-source dialog
  std::function<BOOL(DeepScanJob&)> imageParam;     // the device-image dialog
  std::function<void(const PartInfo& target)> winPeInstall;
  std::function<void()> scanState;  // the block-state map (Ctrl + right click in the top-left corner)
};

class CDevSelDlg : public CSkinChildDialog {
 public:
  explicit CDevSelDlg(CWnd* parent);
  ~CDevSelDlg() override;

  void SetHost(const DevPageHost& host) { m_host = host; }
  DevPageDialogs& Dialogs() { return m_dialogs; }

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void OnSkinSize(int cx, int cy) override;
  void DrawBackgroundExtra(CDC* dc) override;
  void DrawForegroundText(CDC* dc) override;

  // The main window calls it whenever a recovery mode is chosen.
  void PreparePage();
  void ShowPage(BOOL show);
  // The action button's caption and icon for the current mode, and the other buttons' captions.
  void ApplyButtonTexts();
  void RefreshDevices();
  void StartDevScan(BOOL ask);
  BOOL ConfirmScan(PartInfo* out, BOOL ask);
  void FitMainWindowToSources();

  void OnBnClickedScan() { StartDevScan(FALSE); }
  void OnBnClickedBack();
  void OnBnClickedRefresh() { RefreshDevices(); }
  void OnBnClickedScanParam();

  BOOL IsPageShown() const { return m_bPageShown; }
  void SetRefreshPending(BOOL pending) { m_bRefreshPending = pending; }
  const PartInfoVector& GetSources() const { return m_vecSources; }
  // The mode the menu chose (the job may run in another, after the fix-up).
  int GetPageMode() const { return m_nPageMode; }

  CDevWnd m_wndDev;
  BOOL m_bPageShown = FALSE;
  BOOL m_bRefreshPending = TRUE;
  PartInfoVector m_vecSources;
  CWnd* m_pMainWnd = nullptr;
  CSkinCRButton m_chkScanParam;
  CTransparentStatic m_stHint[3];
  CSkinButton m_btnRefresh, m_btnBack, m_btnScan;

 protected:
  void mousePressEvent(QMouseEvent* e) override;

 private:
  void SetHintTexts();
  // The first hint line for the selection: what to do next once a disk image is chosen, else the
  // page's prompt (m_strPrompt) in its warning colour.
  void ShowSelectionHint();
  bool StartJobThread(const std::shared_ptr<DeepScanJob>& job);
  bool RunModeDialogs(DeepScanJob& job);

  DevPageHost m_host;
  DevPageDialogs m_dialogs;
  int m_nPageMode = MODE_NONE;
  CString m_strPrompt;
};
