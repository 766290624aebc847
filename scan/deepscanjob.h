// One deep scan as an object: what it scans and how (filled by whoever starts it), its state
// word, what a caller watches of it, and its two threads. The scan reads its inputs from here;
// the threads hold the job alive and are joined, never left running on their own.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/scanshared.h"
#include "platform/wintypes.h"
#include "scan/scanrun.h"
#include "sources/device.h"
#include "sources/partinfo.h"

// What a caller may watch of one deep scan (tests and tools). Both run on the consumer thread
// of an ordinary deep scan; null members watch nothing.
struct DeepScanWatch {
  // After each block's analysis.
  void (*blockAnalysed)(UINT64 firstSector) = nullptr;
  // Once the analysis has ended, before the results are built; false: no results are built.
  bool (*analysisEnded)(ScanState* state) = nullptr;
};

class DeepScanJob {
 public:
  DeepScanJob() = default;
  // The inputs of a scan of source in mode: the remembered parameters fitted to the source, and
  // follow-up reads queued for whole devices above REQUEST_LIST_MIN_SECTORS.
  DeepScanJob(const PartInfo& source, int mode);
  ~DeepScanJob();
  DeepScanJob(const DeepScanJob&) = delete;
  DeepScanJob& operator=(const DeepScanJob&) = delete;

  PartInfo source;
  DeepScanParam param;
  int mode = MODE_DEEP;
  int videoKind = VIDEOSCAN_NONE;
  // The found files are listed in classified tabs while the scan runs (enough memory for it).
  BOOL showWhileScanning = FALSE;
  // Probe blocks and follow-up reads go through the request list.
  DWORD requestList = 0;
  // Where the scan reads and what it has read.
  ScanRun run;
  DeepScanWatch watch;
  // The medium of the saved scan it resumed, when the save kept it: the scan's later opens are
  // held to it, as to what this run reads.
  std::shared_ptr<const KeptMedium> resumedMedium;
  // Paused, the scan's image file has been printed whole (ImageContentPrint): it is known by its
  // content whatever time it shows at the resume.
  std::atomic<bool> imagePrintedWhole{false};
  // The device page asked about a save of the source (OfferSavedScan): source.savedScanPath names
  // the one chosen, none asked again.
  bool saveAsked = false;
  // Writers: the user interface (pause, resume, stop) and the job (finished).
  ScanState state{SCAN_RUNNING};
  // The results are being built from what was read (the end of the scan, from the store emptied
  // to the results shown): none of that work waits out a pause, so Pause is refused meanwhile
  // (a pause that came before still waits for Continue); Stop still ends it.
  std::atomic<bool> buildingResults{false};

  // FALSE (nothing changed) unless the word was SCAN_RUNNING and the results are not being
  // built; the pause is timed for the progress texts.
  BOOL Pause();
  void Resume();
  // Returns once both threads of the job have ended (at once when it never started).
  void Wait();
  // The medium this run expects at its source (identity, print, data samples): its own open of
  // it, or the save it resumed when the source could not be opened. A save of the run keeps it.
  ExpectedMediumRef ScanMedium() const;
  void SetScanMedium(ExpectedMediumRef medium);

 private:
  friend BOOL StartDeepScan(const std::shared_ptr<DeepScanJob>& job);
  std::mutex m_threadLock;
  mutable std::mutex m_mediumLock;
  ExpectedMediumRef m_scanMedium;
  std::thread m_reader;  // joins the consumer before it ends
};

// The pause and resume of any job's state word: Pause is FALSE (nothing changed) unless the word
// was SCAN_RUNNING; both time the pause for the progress texts.
BOOL PauseScanState(ScanState& state);
// The same, and for a scan read to its end (SCAN_FINISHED) while its saves are open: paused, its
// end waits until it goes on.
BOOL PauseReadScanState(ScanState& state);
void ResumeScanState(ScanState& state);

// Starts the job's reader thread, counted as a job thread, and makes the job the current one:
// what reads the scan outside its threads (result views, saved scans, recovery) reads it from
// there. FALSE when another job still runs. The job's parameters become the stored ones.
BOOL StartDeepScan(const std::shared_ptr<DeepScanJob>& job);
// Makes the job the current one and the read unit fit its source and mode; for the starts of
// jobs that are no deep scan. The caller has counted the job in.
void MakeCurrentJob(const std::shared_ptr<DeepScanJob>& job);
// The job started last (null before any), and plain calls on it for the recovery jobs.
std::shared_ptr<DeepScanJob> CurrentDeepScanJob();
// A copy of the source of the job started last (an empty record before any): what recovery,
// saved scans and the pages read of the scan that runs or ran.
PartInfo CurrentJobSource();
BOOL PauseCurrentDeepScan();  // TRUE when this call paused a running scan
void ResumeCurrentDeepScan();
DWORD CurrentDeepScanState();  // SCAN_STOP when no job was started
// The current job's reader loop has ended; false before any job.
bool CurrentReaderFinished();
// The current job's whole-block reads so far (none before any job).
BlockReadTally CurrentBlockReads();
