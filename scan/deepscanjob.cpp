#include "scan/deepscanjob.h"

#include <ctime>

#include "core/trace.h"
#include "scan/deepscan.h"
#include "sources/device.h"

namespace {

std::mutex& CurrentLock() {
  static std::mutex* lock = new std::mutex;  // process-wide, never destroyed
  return *lock;
}

std::shared_ptr<DeepScanJob>& Current() {
  static auto* job = new std::shared_ptr<DeepScanJob>;
  return *job;
}

// What the result views, saved scans and recovery read of the job that runs (or ran last).

}  // namespace

DeepScanJob::DeepScanJob(const PartInfo& src, int scanMode) : mode(scanMode) {
  source.Assign(src);
  const bool whole = src.firstSector == 0 && src.sectorCount == src.deviceSectors;
  requestList = whole && src.sectorCount > REQUEST_LIST_MIN_SECTORS ? 1 : 0;
  GetDeepScanParam(src, scanMode, &param);
}

DeepScanJob::~DeepScanJob() {
  std::lock_guard<std::mutex> g(m_threadLock);
  if (!m_reader.joinable()) return;
  // The reader let go of the last hold on its own job: it is past its work, on its way out.
  if (m_reader.get_id() == std::this_thread::get_id())
    m_reader.detach();
  else
    m_reader.join();
}

namespace {

BOOL PauseScanStateFrom(ScanState& state, uint32_t expected) {
  if (!state.compare_exchange_strong(expected, SCAN_PAUSED)) return FALSE;
  PauseStartTime = int64_t(std::time(nullptr));
  ScanPaused = 1;
  ++ScanPauseCount;
  return TRUE;
}

}  // namespace

BOOL PauseScanState(ScanState& state) { return PauseScanStateFrom(state, SCAN_RUNNING); }

BOOL PauseReadScanState(ScanState& state) {
  return PauseScanStateFrom(state, SCAN_RUNNING) || PauseScanStateFrom(state, SCAN_FINISHED);
}

void ResumeScanState(ScanState& state) {
  state = SCAN_RUNNING;
  EndScanPause();
}

BOOL DeepScanJob::Pause() { return !buildingResults.load() && PauseScanState(state); }

void DeepScanJob::Resume() { ResumeScanState(state); }

ExpectedMediumRef DeepScanJob::ScanMedium() const {
  std::lock_guard<std::mutex> g(m_mediumLock);
  return m_scanMedium;
}

void DeepScanJob::SetScanMedium(ExpectedMediumRef medium) {
  std::lock_guard<std::mutex> g(m_mediumLock);
  m_scanMedium = std::move(medium);
}

void DeepScanJob::Wait() {
  std::lock_guard<std::mutex> g(m_threadLock);
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
}

BOOL StartDeepScan(const std::shared_ptr<DeepScanJob>& job) {
  if (!job || !TryReserveJobThread()) return FALSE;
  // Remembered for the parameters of the next scan.
  SetStoredDeepScanParam(job->param);
  MakeCurrentJob(job);
  std::lock_guard<std::mutex> g(job->m_threadLock);
  // A job run again: its last run's reader is past its count, at most on its way out.
  if (job->m_reader.joinable()) job->m_reader.join();
  try {
    job->m_reader = std::thread([job] {
      JobThreadGuard guard(u"DiskScanAndViewThread", JobThreadGuard::kAdopt);
      DiskScanAndViewThread(*job);
    });
  } catch (...) {  // std::system_error: no thread could be had
    CancelJobThreadReservation();
    return FALSE;
  }
  return TRUE;
}

void MakeCurrentJob(const std::shared_ptr<DeepScanJob>& job) {
  BeginSourceJob(job->source, job->mode);
  std::lock_guard<std::mutex> g(CurrentLock());
  Current() = job;
}

std::shared_ptr<DeepScanJob> CurrentDeepScanJob() {
  std::lock_guard<std::mutex> g(CurrentLock());
  return Current();
}

PartInfo CurrentJobSource() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job ? job->source : PartInfo();
}

BOOL PauseCurrentDeepScan() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job ? job->Pause() : FALSE;
}

void ResumeCurrentDeepScan() {
  if (const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob()) job->Resume();
}

bool CurrentReaderFinished() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job && job->run.readerFinished.load() != 0;
}

BlockReadTally CurrentBlockReads() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job ? job->run.readCounts.Tally() : BlockReadTally();
}

DWORD CurrentDeepScanState() {
  const std::shared_ptr<DeepScanJob> job = CurrentDeepScanJob();
  return job ? job->state.load() : DWORD(SCAN_STOP);
}
