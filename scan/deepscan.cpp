#include "scan/deepscan.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/progress.h"
#include "core/report.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "core/uihooks.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/fatbootlayout.h"
#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parseexfat.h"
#include "parsefilesystem/parsefat.h"
#include "platform/msgdlg.h"
#include "scan/blockpool.h"
#include "scan/candidate.h"
#include "scan/deepscanjob.h"
#include "scan/deviceimage.h"
#include "scan/endscan.h"
#include "scan/foundsource.h"
#include "scan/mtsscan.h"
#include "scan/ntfsscanchunks.h"
#include "scan/pausecheck.h"
#include "scan/savegate.h"
#include "scan/scanrange.h"
#include "scan/scansave.h"
#include "scan/sectorinfo.h"
#include "scan/signature.h"
#include "scan/videoatoms.h"
#include "sources/filestore.h"
#include "sources/imagemarks.h"

std::atomic<HWND> ScanMainWindow{nullptr};

namespace {
using namespace std::chrono_literals;
constexpr auto kRingPoll = 100ms;
constexpr auto kPausePoll = 100ms;
// The user left the lost medium unconnected (Pause or Stop at the question): its next good read
// ends the loss.
std::atomic<bool> ReconnectDeclined{false};
}  // namespace

// Reader and consumer meet here. The reader reads straight into a free slot outside the lock
// and publishes it; the consumer analyses it in place and gives it back, so no block is copied
// on the way. A block the carving window keeps holds on to its buffer: the slot then takes
// another one from the pool before it is filled again.
class ReadRing {
 public:
  explicit ReadRing(std::atomic<DWORD>& readerFinished) : m_readerFinished(readerFinished) {}
  void Allocate() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& s : m_slots)
      if (!s) s = TakeBlockBuffer();
    Reset();
  }
  void Free() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& i : m_info) i = ReadBlock();  // first: a block's search may still read its buffer
    for (auto& s : m_slots) s.reset();
    m_free.clear();
    m_filled.clear();
  }
  // A free slot, or -1 once the state says stop.
  int AcquireFree(const ScanState* state) {
    std::unique_lock<std::mutex> g(m_lock);
    while (m_free.empty()) {
      if (state->load() == SCAN_STOP) return -1;
      m_cond.wait_for(g, kRingPoll);
    }
    int slot = m_free.front();
    m_free.pop_front();
    return slot;
  }
  void Publish(int slot, const ReadBlock& info) {
    std::lock_guard<std::mutex> g(m_lock);
    m_info[slot] = info;
    m_info[slot].data = m_slots[slot].get();
    m_info[slot].keep = m_slots[slot];
    m_filled.push_back(slot);
    m_cond.notify_all();
  }
  // block: the consumer's copy of what it took, let go of here. A buffer still held after that
  // (the carving window keeps it) stays with its holder; the slot takes another.
  void GiveBack(int slot, ReadBlock* block) {
    if (block) {
      block->videoSearch.reset();  // ends a search of the buffer before another read fills it
      block->keep.reset();
      block->data = nullptr;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (block && m_taken > 0) --m_taken;
    if (m_slots[slot].use_count() > 1) m_slots[slot] = TakeBlockBuffer();
    m_free.push_back(slot);
    m_cond.notify_all();
  }
  // The oldest published block, waiting up to one poll interval; -1 when none came.
  int Take(ReadBlock* out) {
    std::unique_lock<std::mutex> g(m_lock);
    if (m_filled.empty() && !m_finished) m_cond.wait_for(g, kRingPoll);
    if (m_filled.empty()) return -1;
    int slot = m_filled.front();
    m_filled.pop_front();
    ++m_taken;
    *out = std::move(m_info[slot]);
    return slot;
  }
  // Reading is over and every block was taken (tested as one step, so a block published just
  // before the end is never left behind).
  bool Drained() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_finished && m_filled.empty();
  }
  // The reader sits in a pause (true) or reads on (false).
  void SetReaderParked(bool parked) {
    std::lock_guard<std::mutex> g(m_lock);
    m_readerParked = parked;
  }
  // Every block published has been taken and given back by the consumer (the reader may be
  // reading one more).
  bool Analysed() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_filled.empty() && m_taken == 0;
  }
  // Parked, holding the one slot it took, with every other slot back from the consumer.
  bool Parked() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_readerParked && m_filled.empty() && m_free.size() + 1 == READ_RING_SLOTS;
  }
  void FinishReader() {
    std::lock_guard<std::mutex> g(m_lock);
    m_finished = true;
    m_readerFinished = 1;
    m_cond.notify_all();
  }
  void WaitReaderFinished() {
    std::unique_lock<std::mutex> g(m_lock);
    m_cond.wait(g, [&] { return m_finished; });
  }
  // The slot's buffer, for the reader alone between AcquireFree and Publish (a read that is
  // abandoned replaces it).
  std::shared_ptr<BYTE>& SlotBuffer(int slot) { return m_slots[slot]; }
  void StartReader() {
    std::lock_guard<std::mutex> g(m_lock);
    m_finished = false;
    m_readerFinished = 0;
  }

 private:
  void Reset() {
    m_free.clear();
    m_filled.clear();
    m_taken = 0;
    for (DWORD i = 0; i < READ_RING_SLOTS; ++i) m_free.push_back(int(i));
  }
  std::mutex m_lock;
  std::condition_variable m_cond;
  std::shared_ptr<BYTE> m_slots[READ_RING_SLOTS];
  ReadBlock m_info[READ_RING_SLOTS];
  std::deque<int> m_free, m_filled;
  DWORD m_taken = 0;  // slots the consumer took and has not given back
  bool m_finished = true;
  bool m_readerParked = false;
  std::atomic<DWORD>& m_readerFinished;
};

namespace {

// The run's ring, made when first asked for (a run that never reads has none).
ReadRing& Ring(ScanRun& run) {
  if (!run.ring) run.ring = std::make_shared<ReadRing>(run.readerFinished);
  return *run.ring;
}

bool CasState(ScanState* state, uint32_t from, uint32_t to) {
  return state->compare_exchange_strong(from, to);
}

LRESULT TellMainWindow(UINT msg) {
  HWND w = ScanMainWindow.load();
  if (!w || !IsWindow(w)) return 0;
  return SendMessage(w, msg, 0, 0);
}

// Done: read (or failed for good). Reconnected: read after the device went away and came back.
// Interrupted: the device went away and the user paused or stopped; the block was not read.
// Gone: the medium was found replaced and never reads again; the block was not read.
enum class BlockRead { Done, Reconnected, Interrupted, Gone };

// A block that failed is read again in pieces: only the sectors that do not read stay zero, and
// they are counted. False when nothing read or when the device went away meanwhile (*gone); then
// *beforeLoss is how far the re-read came before it went.
bool RereadFailedBlock(DeviceHandle& h, UINT64 sector, BYTE* data, std::vector<SectorSpan>* unread,
                       DWORD* beforeLoss, bool* gone) {
  RereadOutcome r = RereadInPieces(h, data, sector, SECTORS_PER_BLOCK);
  if (h.scanCounts) h.scanCounts->unreadableSectors += r.unreadable;
  *unread = std::move(r.unreadSpans);
  *gone = r.deviceGone;
  if (r.deviceGone) *beforeLoss = r.goneAt;
  return r.anyRead && !r.deviceGone;
}

// The sectors of zeros of a block read whole or in part from an image that may lack sectors are
// counted, to be told at the end: read as zeros, never failed one by one. The sectors that did
// not read (unread, zeros as well) are counted as unreadable instead.
void CountSectorsMayLack(const DeviceHandle& h, UINT64 sector, const BYTE* data,
                         const std::vector<SectorSpan>& unread) {
  if (!h.scanCounts || sector > h.lastSector) return;
  const UINT64 n = std::min<UINT64>(SECTORS_PER_BLOCK, h.lastSector - sector + 1);
  UINT64 lack = SectorsImageMayLack(h.handle.get(), data, n);
  for (const SectorSpan& s : unread) lack -= std::min(lack, s.count);
  h.scanCounts->mayLackSectors += lack;
}

// Reads one block into data. A device that went away is offered for reconnection and reopened
// only when it is the same medium; when the user pauses or stops instead, the block is handed
// back unread. info: the block's result, and where it did not read.
BlockRead ReadScanBlock(ScanState* state, DeviceHandle& h, const PartInfo& source, UINT64 sector,
                        std::shared_ptr<BYTE>& buffer, ReadBlock* info) {
  bool lost = false;
  DWORD* result = &info->result;
  // The sectors read from the block's start before the medium went: an image keeps them.
  DWORD beforeLoss = 0;
  for (;;) {
    if (h.IsOpen() || ReopenSameDevice(source, h)) {
      size_t readBytes = 0;
      // Whether the medium went is this read's own answer: another thread's read may have set
      // LastReadError since.
      bool gone = false;
      BOOL ok = ReadSectorsInto(h, buffer, SCAN_BLOCK_BYTES, sector, SECTORS_PER_BLOCK, &readBytes, &gone);
      beforeLoss = DWORD(std::min<size_t>(readBytes / 512, SECTORS_PER_BLOCK));
      *result = ok ? BLOCK_READ_WHOLE : BLOCK_READ_FAILED;
      info->unread.clear();
      if (!ok && !gone && RereadFailedBlock(h, sector, buffer.get(), &info->unread, &beforeLoss, &gone)) {
        ok = TRUE;
        *result = BLOCK_READ_PART;
      }
      if (ok) CountSectorsMayLack(h, sector, buffer.get(), info->unread);
      if (ok || !gone) {
        // The same medium is back: the blocks it failed are read again.
        if (lost || ReconnectDeclined.exchange(false)) {
          ScanSourceLost = 0;
          if (h.scanCounts) h.scanCounts->lostAtSector = ScanReadCounts::NO_LOST_SECTOR;
        }
        return lost ? BlockRead::Reconnected : BlockRead::Done;
      }
    }
    lost = true;
    if (h.scanCounts) {
      uint64_t none = ScanReadCounts::NO_LOST_SECTOR;
      h.scanCounts->lostAtSector.compare_exchange_strong(none, sector + beforeLoss);
    }
    // A medium found replaced is lost for good: nobody is asked to bring it back.
    if (MediumReplaced(source.devicePath)) {
      ScanSourceLost = 1;
      CloseDevice(h);
      return BlockRead::Gone;
    }
    HWND w = ScanMainWindow.load();
    if (!w || !IsWindow(w)) {
      // Nobody to ask: the block stays failed, and the scan is known to have lost its source.
      // What was read before the medium went stays in data.
      ScanSourceLost = 1;
      std::memset(buffer.get() + size_t(beforeLoss) * 512, 0, SCAN_BLOCK_BYTES - size_t(beforeLoss) * 512);
      *result = BLOCK_READ_FAILED;
      info->sourceLost = true;
      info->readBeforeLoss = beforeLoss;
      return BlockRead::Done;
    }
    SendMessage(w, WM_USB_DEVICE_LOST, 0, 0);
    CloseDevice(h);
    uint32_t s = state->load();
    if (s == SCAN_STOP || s == SCAN_PAUSED) {
      // Not brought back: the source is lost until the same medium reads again, and the panel,
      // Recover and the end of the scan say so.
      ReconnectDeclined = true;
      ScanSourceLost = 1;
      return BlockRead::Interrupted;
    }
  }
}

void RunConsumer(DeepScanJob& job) {
  if (job.videoKind == VIDEOSCAN_MTS) {
    VideoFragmentScanHandThread(job);
  } else if (job.mode == MODE_CLONE) {
    RoziRiduvHandThread(job);
  } else {
    DiskFileScanHandThread(job);
  }
}

}  // namespace

DeviceIdentity ScanDeviceIdentity() { return ScanSourceIdentity(); }

BOOL ScanDeviceIsBack() {
  DeviceHandle h;
  h.identity = ScanDeviceIdentity();
  // The source the scan published: a reconnect may be asked for after the job ended.
  const BOOL back = ReopenSameDevice(CurrentJobSource(), h);
  CloseDevice(h);
  return back;
}

namespace {

// The scan's own time, from its start to the end of both its threads, to set beside the
// headless tool's.
void TraceScanTime(std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  TraceText(FormatText(u"Deep scan: %u ms from its start to the end of its threads", unsigned(ms.count())));
}

}  // namespace

DWORD DiskScanAndViewThread(DeepScanJob& job) {
  const auto start = std::chrono::steady_clock::now();
  ScanState* state = &job.state;
  if (!ScanSetup(job)) {
    Ring(job.run).FinishReader();
    CasState(state, SCAN_RUNNING, SCAN_STOP);
    return 0;
  }
  if (job.videoKind == VIDEOSCAN_NONE && job.param.options[OPT_SHOW_WHILE_SCANNING]) {
    {
      // The replay takes MFT records out of the lists and puts them back.
      std::lock_guard<std::timed_mutex> work(job.run.workLock);
      AddRealPartInfo(job);
      ShowNtfsVolumesFromSavedRecords(job);
    }
    ScanStartTime = int64_t(time(nullptr));
    PausedSeconds = 0;
    ScanPaused = 0;
  }
  // The consumer is counted before it starts, so the job count never touches 0 in between. It
  // holds the job as long as it runs; the reader joins it once reading is over.
  ReserveJobThread();
  std::thread consumer;
  try {
    consumer = std::thread([&job] {
      JobThreadGuard guard(u"DiskFileScanHandThread", JobThreadGuard::kAdopt);
      RunConsumer(job);
    });
  } catch (...) {
    CancelJobThreadReservation();
    Ring(job.run).FinishReader();
    CasState(state, SCAN_RUNNING, SCAN_STOP);
    return 0;
  }
  ReadDiskBlocks(job);
  consumer.join();
  TraceScanTime(start);
  return 0;
}

bool ReadDiskBlocks(DeepScanJob& job) {
  ScanState* state = &job.state;
  const PartInfo& source = job.source;
  DeviceHandle h;
  ReadRing& ring = Ring(job.run);
  // A new scan takes the medium that is there now; its later opens must find this one.
  ForgetExpectedMedia();
  ScanSourceLost = 0;
  ReconnectDeclined = false;
  job.SetScanMedium(nullptr);
  // An image's bytes are the medium's: a sector its source image may lack is not its zeros.
  h.imageZerosUnreadable = job.mode == MODE_CLONE;
  if (!OpenDevice(source, h)) {
    TraceText(u"Deep scan: the device could not be opened");
    // A resumed scan browsed without its device: whatever is connected later must be that medium.
    if (job.resumedMedium) job.SetScanMedium(ExpectKeptMedium(source.devicePath, *job.resumedMedium));
    TheFileStore().SetScanMedium(job.ScanMedium());
    UINT64 unread = 0;
    bool followUp = false;
    // A loaded scan that read everything builds its results; a source with blocks left to
    // read and no way to read them ends as a failed scan, not as one that found nothing.
    if (PickNextBlock(job.run, job.mode, &unread, &followUp)) {
      CString text;
      text.Format(GetLangText(u"ScanSourceUnreadable"), SourceDisplayName(source).GetString());
      ShowMessageDlg(text, CString(), CString());
      CasState(state, SCAN_RUNNING, SCAN_STOP);
    }
    ring.FinishReader();
    CasState(state, SCAN_RUNNING, SCAN_FINISHED);
    return false;
  }
  job.SetScanMedium(ExpectScanSource(h));
  if (job.resumedMedium) AddKeptToScanSource(h, *job.resumedMedium);
  // Its results are read from this medium: a recovery of them expects it, whatever is scanned at
  // the same path later.
  TheFileStore().SetScanMedium(job.ScanMedium());
  ImageStamp stamp = TakeImageStamp(h);
  // Kept across a pause that finds the file gone: the file put back is held to it.
  ImageContentPrint content;
  job.run.readCounts.Reset();
  h.scanCounts = &job.run.readCounts;
  std::deque<UINT64> failedBeforeLoss;  // the last failed reads since the last good one
  uint32_t pauses = ScanPauseCount.load();
  for (;;) {
    UINT64 sector;
    bool followUp;
    if (!PickNextBlock(job.run, job.mode, &sector, &followUp)) break;
    int slot = ring.AcquireFree(state);
    if (slot < 0) break;
    bool paused = false;
    std::vector<FindingPrint> atPause;
    while (state->load() == SCAN_PAUSED) {
      if (!paused) {
        ring.SetReaderParked(true);
        atPause = PrintRunFindings(job.run, h);
        if (h.IsOpen()) {
          job.imagePrintedWhole = false;
          content.Begin(h, stamp);
        }
      }
      paused = true;
      if (content.Step()) continue;
      job.imagePrintedWhole = content.Whole();
      std::this_thread::sleep_for(kPausePoll);
    }
    if (paused) ring.SetReaderParked(false);
    // The medium may have been changed or cut short during a pause (seen here, or while the
    // ring was full): a look before reading on finds it lost at once instead of failing every
    // block left.
    if (paused || ScanPauseCount.load() != pauses) {
      pauses = ScanPauseCount.load();
      if (state->load() != SCAN_STOP && h.IsOpen() &&
          !SameMediumAfterPause(job.run, h, stamp, content, atPause, job.ScanMedium()))
        CloseDevice(h);
    }
    if (state->load() == SCAN_STOP) {
      ring.GiveBack(slot, nullptr);
      break;
    }
    ReadBlock info;
    const BlockRead read = ReadScanBlock(state, h, source, sector, ring.SlotBuffer(slot), &info);
    const DWORD result = info.result;
    if (read != BlockRead::Done) {
      // Reads that failed just before the device was found gone most likely failed because it
      // was going: they are read again once it is back.
      for (UINT64 failed : failedBeforeLoss) RequeueBlock(job.run, failed);
      failedBeforeLoss.clear();
    }
    if (read == BlockRead::Interrupted || read == BlockRead::Gone) {
      // Read it again after the resume instead of skipping it; a medium lost for good ends the
      // reading, and the scan ends with what it found.
      ring.GiveBack(slot, nullptr);
      RequeueBlock(job.run, sector);
      if (state->load() == SCAN_STOP || read == BlockRead::Gone) break;
      continue;
    }
    if (result) {
      failedBeforeLoss.clear();
      if (sector <= h.lastSector)
        SampleScanBlock(h, sector, DWORD(std::min<UINT64>(SECTORS_PER_BLOCK, h.lastSector - sector + 1)),
                        ring.SlotBuffer(slot).get());
    } else {
      if (failedBeforeLoss.size() == READ_RING_SLOTS) failedBeforeLoss.pop_front();
      failedBeforeLoss.push_back(sector);
    }
    info.firstSector = sector;
    info.followUp = followUp;
    if (result) info.videoSearch = VideoBlockSearch::Start(job.videoKind, ring.SlotBuffer(slot).get());
    ring.Publish(slot, info);
  }
  CloseDevice(h);
  CasState(state, SCAN_RUNNING, SCAN_FINISHED);
  ring.FinishReader();
  return true;
}

void ReportScanReadErrorsOnceRead(DeepScanJob& job) {
  Ring(job.run).WaitReaderFinished();
  // An image tells its unreadable sectors in its own end message, as zeros in the image.
  if (job.mode != MODE_CLONE) ReportScanReadErrors(job.run, job.source);
}

void ReportScanReadErrors(const ScanRun& run, const PartInfo& source) {
  const ScanReadCounts& counts = run.readCounts;
  if (const UINT64 mayLack = counts.mayLackSectors.load(); mayLack != 0)
    ShowMessageDlg(FormatText(GetLangTextForCount(mayLack, u"ScanSectorsMayLackOne", u"ScanSectorsMayLack"),
                              CString::FromUtf8(std::to_string(mayLack)).GetString(),
                              GetSizeText(mayLack * SECTOR_BYTES).GetString()),
                   CString(), CString());
  const UINT64 unreadable = counts.unreadableSectors.load();
  if (unreadable == 0) return;
  CString text;
  CString size = GetSizeText(unreadable * SECTOR_BYTES);
  if (counts.ReadNothing()) {
    // Nothing was read: no empty result passes for what the source holds.
    text = FormatText(GetLangText(u"ScanReadNothing"), SourceDisplayName(source).GetString());
  } else {
    text.Format(GetLangTextForCount(unreadable, u"ScanSectorsUnreadableOne", u"ScanSectorsUnreadable"),
                DWORD(std::min<UINT64>(unreadable, 0xFFFFFFFF)), size.GetString());
  }
  if (IsUsbDevice(source)) {
    text += u"\n";
    text += GetLangText(u"MaybeUsbPoorContact");
  }
  ShowMessageDlg(text, CString(), CString());
  CString report;
  report.Format(u"Disk scan error: %u / %u, %llu sectors", counts.blockReadFails.load(),
                counts.blockReads.load(), static_cast<unsigned long long>(unreadable));
  ReportText(23, TRUE, report);
}

DWORD DiskFileScanHandThread(DeepScanJob& job) {
  ScanState* state = &job.state;
  const DeepScanWatch& watch = job.watch;
  LastCarvedSector = ~UINT64(0);  // no movie listed yet
  const PartInfo& source = job.source;
  DeepScanProgress kind2;
  ProcessSectorInfo(job, kind2);
  PublishProgress(&kind2);
  ReadRing& ring = Ring(job.run);
  while (state->load() != SCAN_STOP) {
    ReadBlock block;
    int slot = ring.Take(&block);
    if (slot >= 0) {
      {
        std::lock_guard<std::timed_mutex> work(job.run.workLock);
        HandReadBlock(job, block, kind2);
        if (block.result)
          FindVideoAtoms(job.run, job.videoKind, block.data, block.firstSector, &kind2, block.keep,
                         block.videoSearch);
      }
      if (watch.blockAnalysed && block.result) watch.blockAnalysed(block.firstSector);
      ring.GiveBack(slot, &block);
    } else if (ring.Drained()) {
      break;
    }
  }
  // A save the user started finishes before the end of the scan frees what it reads; a paused
  // scan stays savable until it goes on.
  CloseProgressSaves(state);
  // A medium lost for good ended the reading before the range was read.
  const bool whole = state->load() != SCAN_STOP && !MediumReplaced(source.devicePath);
  // The last blocks' count may not have reached the panel yet: the range read whole is shown
  // before the end of the scan asks anything.
  if (whole) {
    kind2.done = std::max(kind2.done, kind2.toScan);
    job.run.NoteCount(kind2.toScan, kind2.done);
    PublishProgressOver(&kind2);
  }
  ReportScanReadErrorsOnceRead(job);
  OfferToSaveScanData(job.run, whole);
  job.buildingResults = true;
  ListedVolumes listed;
  EndDiskScan(job, &listed);
  if (!BeginScanEndWork(job)) return 0;
  std::vector<PartInfo> parts;
  const bool build = !watch.analysisEnded || watch.analysisEnded(state);
  if (build && DiskFileScanHandEnd(job, listed, parts)) TheFileStore().AddPartSources(state, parts);
  FinishScanEndWork(job);
  return 0;
}

bool BeginScanEndWork(DeepScanJob& job) {
  ScanState* state = &job.state;
  // Reading may have ended during a pause: the results are built once the user resumes.
  for (;;) {
    uint32_t s = state->load();
    if (s == SCAN_STOP) {
      job.buildingResults = false;
      return false;
    }
    if (s == SCAN_PAUSED) {
      std::this_thread::sleep_for(kPausePoll);
      continue;
    }
    // Running again lets the user stop the end-of-scan work.
    if (s == SCAN_RUNNING || CasState(state, SCAN_FINISHED, SCAN_RUNNING)) break;
  }
  TellMainWindow(WM_LOCK_RESULT_VIEWS);
  // The views need a moment to let go of the store before it is rebuilt.
  if (ScanMainWindow.load()) std::this_thread::sleep_for(500ms);
  return true;
}

void FinishScanEndWork(DeepScanJob& job) {
  FinishScanEndWork(&job.state, job.source);
  job.buildingResults = false;
}

namespace {

// The listed volumes whose boot sector their disk contradicted, a volume listed twice (existing
// and deleted files) once: "" when none.
CString CorrectedVolumesText() {
  FileStore& store = TheFileStore();
  auto guard = store.Lock();
  std::vector<UINT64> starts;
  CString names;
  for (DWORD s = FIRST_PART_SOURCE; s < store.SourceCount(); ++s) {
    const PartInfo* part = store.SourceRecord(s);
    if (!part || !part->layoutCorrections || !part->layoutCorrections->Changed() ||
        std::find(starts.begin(), starts.end(), part->firstSector) != starts.end())
      continue;
    starts.push_back(part->firstSector);
    if (!names.IsEmpty()) names += u", ";
    names += store.DistinctSourceTitle(s);
  }
  if (starts.empty()) return CString();
  return FormatText(GetLangTextForCount(starts.size(), u"LayoutCorrectedOne", u"LayoutCorrected").GetString(),
                    unsigned(starts.size()), names.GetString());
}

}  // namespace

void FinishScanEndWork(ScanState* state, const PartInfo& source) {
  TellMainWindow(WM_SHOW_RESULTS);
  // The source went away or was replaced: what is shown is what was found before, and the
  // files cannot be recovered until the same medium is back.
  if (ScanSourceLost.load()) ShowMessageDlg(SourceLostText(source.devicePath), CString(), CString());
  // What could not be read or built, counted; each count the user is told of. Folders whose
  // sectors could not be read miss some of their entries; a lost exFAT volume whose files would
  // be read from the wrong places is not listed, nor a lost FAT volume too little of which was found.
  const struct {
    const char16_t *one, *many;
    DWORD count;
  } unread[] = {
      {u"LsFileRecordsUnreadableOne", u"LsFileRecordsUnreadable", FileRecordReadFails.load()},
      {u"LsVolumesUnreadableOne", u"LsVolumesUnreadable", VolumesUnreadable.load()},
      {u"DirSectorsUnreadableOne", u"DirSectorsUnreadable", DirSectorReadFails.load()},
      {u"ExfatClusterSizeUnconfirmedOne", u"ExfatClusterSizeUnconfirmed", ExfatUnconfirmedVolumes.load()},
      {u"FatVolumeNotRebuiltOne", u"FatVolumeNotRebuilt", FatVolumesNotRebuilt.load()},
  };
  for (const auto& u : unread) {
    if (u.count == 0) continue;
    CString text;
    text.Format(GetLangTextForCount(u.count, u.one, u.many), u.count);
    ShowMessageDlg(text, CString(), CString());
  }
  // A volume read with fields its boot sector did not say: the user knows why its files lie
  // where they do, and that the disk's own boot sector is damaged.
  if (const CString corrected = CorrectedVolumesText(); !corrected.IsEmpty())
    ShowMessageDlg(corrected, CString(), CString());
  CasState(state, SCAN_RUNNING, SCAN_FINISHED);
}

int TakeReadBlock(ScanRun& run, ReadBlock* out) { return run.ring ? run.ring->Take(out) : -1; }
void GiveBackReadBlock(ScanRun& run, int slot, ReadBlock& block) {
  if (run.ring) run.ring->GiveBack(slot, &block);
}
bool ReadRingDrained(ScanRun& run) { return !run.ring || run.ring->Drained(); }
bool ReadRingParked(ScanRun& run) { return run.ring && run.ring->Parked(); }
bool ReadBlocksAnalysed(ScanRun& run) { return !run.ring || run.ring->Analysed(); }

bool InitSectorInfoTable(ScanRun& run, const PartInfo& source) {
  return MakeSectorInfoTable(run, source.deviceSectors);
}

bool ScanSetup(DeepScanJob& job) {
  ScanState* state = &job.state;
  const PartInfo& source = job.source;
  ScanStartTime = int64_t(time(nullptr));
  BeginScanRunSaves(job.mode);
  PausedSeconds = 0;
  ScanPaused = 0;
  ResumedScanSeconds = 0;  // a loaded saved scan sets its own
  // A device without blocks cannot be scanned: refuse the job, never end the program.
  ScanRun& run = job.run;
  if (!InitSectorInfoTable(run, source)) {
    // An image of a medium of which nothing was read is its trailer alone: said as such.
    const std::string path = source.devicePath.ToUtf8();
    ShowMessageDlg(IsEmptyImageFile(path)
                       ? FormatText(GetLangText(u"ImageHoldsNothing"), source.devicePath.GetString())
                       : GetLangText(u"DevSizeErr"),
                   CString(), CString());
    return false;
  }
  // Every scan parses afresh: what an earlier job walked must be walked again. The run itself
  // starts empty with its job.
  ResetNtfsScanLists();
  ResetParsedFatLbas();
  ResetParsedExfatLbas();
  if (!LoadSaveScanData(job)) return false;
  Ring(run).Allocate();
  Ring(run).StartReader();
  OpenProgressSaves();
  ResetAnalysisCounts();
  ClearThumbCache();
  MakeSectorFillMap(run, source);
  bool fatDirs = source.fsCode == FS_FAT32 ||
                 (!source.volumePath.IsEmpty() && source.sectorCount < FAT_DIR_SCAN_VOLUME_SECTORS) ||
                 source.deviceSectors < FAT_DIR_SCAN_DEVICE_SECTORS;
  run.fatDirSearch = fatDirs;
  TheFileStore().Reset(state, TRUE, source.devicePath, {job.videoKind, job.showWhileScanning});
  return true;
}

void EndDiskScan(DeepScanJob& job, ListedVolumes* listed) {
  Ring(job.run).WaitReaderFinished();
  CloseProgressSaves();
  Ring(job.run).Free();
  FreeCarveWindow(job.run);
  TrimBlockBuffers();
  job.run.blockMap.Free();
  job.run.knownPartStarts.clear();
  // The end of scan places volumes from all the scan's records: runs left open are not needed.
  job.run.fileHitChunks.clear();
  ClearThumbCache();
  {
    // The index-record files stay: the end of scan lends their names and places them.
    std::lock_guard<std::mutex> g(FsScanListsLock);
    MftMirrRunList.clear();
    IndxLbaList.clear();
  }
  // Queued previews point into the file tables that the end of scan rebuilds.
  ClearPreviewQueue();
  ResetAnalysisCounts();
  TheFileStore().ClearKeepingChecks(listed ? &listed->parts : nullptr);
}

void EndScanPause() {
  int64_t paused = int64_t(time(nullptr)) - PauseStartTime.load();
  if (paused > 0) PausedSeconds += uint32_t(paused);
  ScanPaused = 0;
}

void ProcessSectorInfo(DeepScanJob& job, DeepScanProgress& k2) {
  const int mode = job.mode;
  std::memset(&k2, 0, sizeof(k2));
  k2.kind = PROGRESS_DEEP_SCAN;
  const ScanBlockMapT& map = job.run.blockMap;
  UINT64 start = job.run.rangeStart, end = job.run.rangeEnd;
  if (mode == MODE_DELETED || mode == MODE_RECYCLE_BIN) {
    std::deque<ReadRequest> copy;
    {
      std::lock_guard<std::mutex> g(job.run.requests.lock);
      copy = job.run.requests.list;
    }
    k2.toScan = job.run.requests.asked.load() * SECTORS_PER_BLOCK;
    for (const ReadRequest& r : copy) {
      UINT64 index = r.sector >> BLOCK_SHIFT;
      if (r.sector >= start && r.sector <= end && index < map.size && map.Get(index) != BLOCK_HANDLED)
        continue;
      k2.done += SECTORS_PER_BLOCK;
    }
  } else {
    k2.toScan = job.source.sectorCount;
    for (UINT64 b = start; b <= end; b += SECTORS_PER_BLOCK)
      if (map.Get(b >> BLOCK_SHIFT) == BLOCK_HANDLED && (b >> BLOCK_SHIFT) < map.size)
        k2.done += SECTORS_PER_BLOCK;
  }
  SectorsDoneAtStart = k2.done;
  job.run.NoteCount(k2.toScan, k2.done);
  SectorInfoVector all;
  CollectSectorInfo(job.run, all, false, nullptr);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i % 787 == 0) {
      CString line;
      line.Format(u"%s: %u / %u", GetLangText(u"SectorInfo").GetString(), DWORD(i), DWORD(all.size()));
      PostProgressText(GetLangText(u"ProcessSectorInfo"), line);
    }
    if (all[i].start >= start && all[i].start <= end + SECTORS_PER_BLOCK) CountRecordKind(k2, all[i].kind);
  }
}
