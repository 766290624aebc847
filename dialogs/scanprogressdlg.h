// The scan-status panel at the top of the result page: busy animation, progress bar, two
// status lines, Pause/Continue, Save progress and (device clone) Stop. It shows the state word of
// the job it follows (the job owns it), or its own stopped word before any.
#pragma once

#include <functional>
#include <memory>

#include "ckctrl/skinbutton.h"
#include "ckctrl/skindialog.h"
#include "ckctrl/skinstatic.h"
#include "core/progress.h"
#include "core/scanshared.h"
#include "scan/deepscanjob.h"
#include "sources/device.h"
#include "ui/stdctrls.h"

// What one progress record shows on the panel.
struct ScanStatusView {
  bool shown = false;
  bool setFirst = false;  // the first line is written (only when it differs from the shown one)
  CString first;
  CString second;
  int barPos = -1;  // -1: the bar keeps its position
};

// Bytes per device-image block in the clone status (8 MiB; the ring slot's trailer is not data).
constexpr UINT64 CLONE_BLOCK_DATA_BYTES = 8388608;

// Pure: what a record of any kind shows ("MustScanEnd" picks the deep scan's first line).
// listedFiles, when not negative, is the count of files found in place of the record's own (the
// scan's signature hits, the parsers' files): what the result tree lists while the scan runs,
// with what the parsers listed for it. "Files found" always counts deleted files too.
ScanStatusView RenderScanStatus(const ProgressRecord& record, bool mustScanEnd, long listedFiles = -1);

class CScanProgressDlg : public CSkinChildDialog {
 public:
  explicit CScanProgressDlg(CWnd* parent);
  ~CScanProgressDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange() override;
  void DrawBackgroundExtra(CDC* dc) override;
  void OnSkinSize(int cx, int cy) override;
  void OnTimer(UINT_PTR id) override;

  // The word of the job shown, else the panel's own.
  ScanState& State() { return m_job ? m_job->state : m_ScanState; }
  const ScanState& State() const { return m_job ? m_job->state : m_ScanState; }
  // The job shown from now on (null: none).
  void ShowJob(const std::shared_ptr<DeepScanJob>& job) { m_job = job; }
  const std::shared_ptr<DeepScanJob>& Job() const { return m_job; }
  // The mode and video kind of the job shown; before any job, the mode the user picked.
  int JobMode() const { return m_job ? m_job->mode : RecoveryMode.load(); }
  int JobVideoKind() const { return m_job ? m_job->videoKind : VIDEOSCAN_NONE; }
  PartInfo JobSource() const { return m_job ? m_job->source : CurrentJobSource(); }
  // Pauses a running job: FALSE (nothing changed) unless the word was SCAN_RUNNING.
  BOOL PauseJob();
  BOOL ResumeJob();
  // A new job: captions, lines and bar reset; the word becomes SCAN_RUNNING.
  void ResetPanel();
  // Save progress is offered while the scan runs or is paused, until its end closes saves
  // (end-of-scan work and a finished scan have nothing left to save).
  bool CanSaveProgress() const;
  // Saves the scan so far (Save progress, and the exit question's Save scan) and tells the user
  // where it went, or why it failed: TRUE when it was saved. A failed save leaves the scan paused
  // and savable again.
  BOOL SaveProgress();
  // The exit question about the job shown: its source and mode, running or paused.
  CString ExitQuestion() const;
  // Back's question about a paused scan that going back would lose, one never saved: empty for
  // any other.
  CString BackQuestion() const;
  // Asks it, with Save scan, Back and Cancel as the exit question offers them: TRUE when the page
  // may go back (at once, or after the save).
  BOOL AskBackFromPausedScan();
  // Asks question with `leave` and Cancel (Cancel in front), and Save scan beside them where
  // offerSave: TRUE when the user leaves, at once or after a save that succeeded.
  BOOL AskLeaving(const CString& question, const CString& leave, bool offerSave);
  int AnimationFrame() const { return m_nFrame; }
  // What Stop does after the word became SCAN_STOP (the page leaves for the device page).
  std::function<void()> m_onStopped;

  CTransparentStatic m_txtFirst;
  CTransparentStatic m_txtSecond;
  CProgressCtrl m_progress;
  CSkinButton m_btnSave;
  CSkinButton m_btnPause;
  CSkinButton m_btnStop;
  // The word shown while no job is.
  ScanState m_ScanState{SCAN_STOP};

 private:
  void UpdateStatus(bool takeRecord);
  bool BuildingResults() const { return m_job && m_job->buildingResults.load(); }
  void TakeScanCount();
  // The panel's first line once the scanned medium went away or was replaced.
  void ShowSourceLost();
  CString PausedLine() const;
  // The files the tree lists with those the parsers listed for it; -1 when the scan lists none.
  long ListedFilesNow() const;
  void ShowPauseCaption(bool paused);
  void OnBnClickedPause();
  void OnBnClickedSave();
  void OnBnClickedStop();

  std::shared_ptr<DeepScanJob> m_job;
  int m_nFrame = 0;
  bool m_bShowsPaused = false;
  bool m_bReady = false;
  ProgressRecord m_last{};     // the last record shown
  ProgressRecord m_counted{};  // the last record with counts (the scan's, the parsers')
  long m_nStepListed = -1;     // the files found shown before the results were being built
  long m_nLastListed = -1;
};

// The questions of Stop and Back about a job in mode: TRUE when it should be stopped now.
BOOL AskStopJob(ScanState& state, int mode);
