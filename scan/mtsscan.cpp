#include "scan/mtsscan.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/uihooks.h"
#include "scan/deepscan.h"
#include "scan/foundsource.h"
#include "scan/mtsjoin.h"
#include "scan/savegate.h"
#include "scan/scanrun.h"
#include "scan/sectorinfo.h"
#include "sources/filestore.h"

namespace {

constexpr UINT64 kSector = 512;

// The walk of the one candidate: the fragment it is in, and where the candidate stood when it
// last waited, so that the end of the data can close the fragment. The run it files into goes
// with it: the validator is handed the candidate alone.
struct MtsWalk {
  MtsFragmentInfo fragment;
  UINT64 start = 0;
  UINT64 position = 0;
  std::vector<BYTE> chunk = std::vector<BYTE>(MTS_CHUNK_BYTES);
  ScanRun* run = nullptr;
};

}  // namespace

// Consumer-thread state of one scan.
struct MtsScanState {
  std::shared_ptr<MtsWalk> walk;
  SectorInfoVector waiting;  // records of filingBlock not filed yet
  UINT64 filingBlock = 0;
  DWORD fragments = 0;
};

namespace {

MtsScanState& Mts(ScanRun& run) {
  if (!run.mts) run.mts = std::make_shared<MtsScanState>();
  return *run.mts;
}

UINT64 BlockOf(UINT64 sector) { return sector & ~UINT64(SECTORS_PER_BLOCK - 1); }

// Appends the waiting records to their block's list; records a saved scan loaded there stay.
void FileWaitingRecords(ScanRun& run) {
  MtsScanState& mts = Mts(run);
  if (mts.waiting.empty()) return;
  const UINT64 index = mts.filingBlock >> BLOCK_SHIFT;
  if (index < run.records.BlockCount()) {
    auto& list = run.records.blocks[size_t(index)];
    if (!list) list = std::make_unique<SectorInfoVector>();
    list->insert(list->end(), mts.waiting.begin(), mts.waiting.end());
  }
  mts.waiting.clear();
}

void FileFragment(ScanRun& run, const MtsFragmentInfo& f) {
  MtsScanState& mts = Mts(run);
  SectorInfo r;
  r.kind = BYTE(f.state == MTS_IN_START_FRAGMENT ? MTS_FRAGMENT_START : VIDEO_MTS);
  r.state = MTS_RECORD_STATE;
  r.start = f.firstSector;
  r.payload = std::make_shared<MtsFragmentInfo>(f);
  if (BlockOf(f.firstSector) != mts.filingBlock) {
    FileWaitingRecords(run);
    mts.filingBlock = BlockOf(f.firstSector);
  }
  mts.waiting.push_back(std::move(r));
  ++mts.fragments;
}

// The fragment ends after good bytes of the chunk at the candidate's position; the search goes
// on from the sector that holds its end.
void EndFragment(ScanRun& run, Candidate& c, MtsFragmentInfo& f, DWORD good) {
  const UINT64 end = c.position + good;
  f.goodBytes = good;
  f.endPosition = end;
  f.endSector = f.firstSector + end / kSector + (end % kSector >= MTS_TAIL_KEEP_BYTES ? 1 : 0);
  FileFragment(run, f);
  c.start += end / kSector;
  c.position = 0;
  f = MtsFragmentInfo();
}

// The view's sector s with the one after it, contiguous (copied when s ends a block buffer).
const BYTE* SectorPair(const CarveView& view, UINT64 s, BYTE (&pair)[2 * kSector]) {
  const UINT64 rel = s - view.firstSector;
  const UINT64 block = rel / SECTORS_PER_BLOCK, in = rel % SECTORS_PER_BLOCK;
  const BYTE* p = view.blocks[block] + in * kSector;
  if (in + 1 < SECTORS_PER_BLOCK) return p;
  std::copy(p, p + kSector, pair);
  std::copy(view.blocks[block + 1], view.blocks[block + 1] + kSector, pair + kSector);
  return pair;
}

// Moves the candidate to the first sector of the view, from its own on, where three packets
// start in a row. Not found: to the view's last sector, whose probe needs the sector after it.
void SearchPacketStart(Candidate& c, const CarveView& view) {
  const UINT64 cur = c.start + c.position / kSector;
  if (view.count == 0 || cur < view.firstSector || cur > view.LastSector()) return;
  BYTE pair[2 * kSector];
  UINT64 s = cur;
  for (; s < view.LastSector(); ++s)
    if (FindPacketStart(SectorPair(view, s, pair), sizeof(pair)) >= 0) break;
  c.start = s;
  c.position = 0;
}

// Packets at offset 0, 64 or 128 of the chunk that continue each other for a whole chunk start a
// fragment in the middle of a stream.
bool StartMidStream(Candidate& c, MtsFragmentInfo& f, const BYTE* chunk) {
  for (DWORD k : {0u, 64u, 128u}) {
    MtsCounters first = MTS_NO_COUNTERS, last = MTS_NO_COUNTERS;
    if (!CheckPacketRun(chunk, MTS_CHUNK_BYTES, k, first, last)) continue;
    f.state = MTS_IN_FRAGMENT;
    f.firstSector = c.start;
    f.firstOffset = k;
    f.firstCc = first;
    f.lastCc = last;
    c.position += k + MTS_CHUNK_BYTES;
    return true;
  }
  return false;
}

Candidate CandidateAt(const MtsWalk& w) {
  Candidate c;
  c.type = VIDEO_MTS;
  c.start = w.start;
  c.position = w.position;
  return c;
}

// The data ended inside a fragment: its packets up to the end of what was read still count.
void CloseOpenFragment(ScanRun& run, MtsWalk& w) {
  Candidate c = CandidateAt(w);
  const CarveView view = run.carve.View();
  const UINT64 at = c.start * kSector + c.position;
  DWORD good = 0;
  if (view.count != 0 && at >= view.firstSector * kSector && at < (view.LastSector() + 1) * kSector) {
    const UINT64 left = (view.LastSector() + 1) * kSector - at;
    c.readLength = DWORD(std::min<UINT64>(left, MTS_CHUNK_BYTES) / MTS_PACKET_BYTES * MTS_PACKET_BYTES);
    if (c.readLength != 0 && ReadCandidateData(c, view, w.chunk.data()) == 1)
      ContinuePacketRun(w.chunk.data(), c.readLength, w.fragment.firstCc, w.fragment.lastCc, &good);
  }
  EndFragment(run, c, w.fragment, good);
  w.start = c.start;
  w.position = c.position;
}

void QueueMtsCandidate(ScanRun& run, UINT64 blockFirstSector) {
  MtsScanState& mts = Mts(run);
  mts.walk = std::make_shared<MtsWalk>();
  mts.walk->run = &run;
  mts.walk->start = blockFirstSector;
  Candidate c = CandidateAt(*mts.walk);
  c.readLength = MTS_CHUNK_BYTES;
  c.neededFirst = blockFirstSector;
  c.neededEnd = blockFirstSector + MTS_CHUNK_SECTORS - 1;
  c.payload = mts.walk;
  AddPendingCandidate(run, c);
}

// The carving code drops a candidate whose data went past unread (a block it could not follow).
// The fragment it was in ends at its last good packet and the walk starts again at this block.
void RequeueLostCandidate(ScanRun& run, UINT64 blockFirstSector) {
  MtsScanState& mts = Mts(run);
  if (mts.walk && mts.walk->fragment.state != MTS_SEARCHING) {
    Candidate c = CandidateAt(*mts.walk);
    EndFragment(run, c, mts.walk->fragment, 0);
  }
  QueueMtsCandidate(run, blockFirstSector);
}

}  // namespace

DWORD ValidMtsFragment(Candidate& c, const CarveView& view) {
  auto* w = static_cast<MtsWalk*>(c.payload.get());
  if (!w || !w->run || w->chunk.size() < MTS_CHUNK_BYTES) return VALID_FAILED;
  ScanRun& run = *w->run;
  MtsFragmentInfo& f = w->fragment;
  BYTE* chunk = w->chunk.data();
  for (;;) {
    if (f.state == MTS_SEARCHING) SearchPacketStart(c, view);
    c.readLength = MTS_CHUNK_BYTES;
    const DWORD r = ReadCandidateData(c, view, chunk);
    if (r != 1) {
      w->start = c.start;
      w->position = c.position;
      return r;
    }
    if (f.state != MTS_SEARCHING) {
      DWORD good = 0;
      if (ContinuePacketRun(chunk, MTS_CHUNK_BYTES, f.firstCc, f.lastCc, &good))
        c.position += MTS_CHUNK_BYTES;
      else
        EndFragment(run, c, f, good);
      continue;
    }
    if (CheckStreamStart(chunk, MTS_CHUNK_BYTES, f.lastCc)) {
      f.state = MTS_IN_START_FRAGMENT;
      f.firstSector = c.start;
      f.firstOffset = 0;
      f.firstCc = {0, 0, 0, 0};
      c.position += MTS_CHUNK_BYTES;
      continue;
    }
    if (!StartMidStream(c, f, chunk)) {
      f = MtsFragmentInfo();
      c.start += 1;
      c.position = 0;
    }
  }
}

void InitMtsCandidate(ScanRun& run, UINT64 blockFirstSector) {
  MtsScanState& mts = Mts(run);
  mts.waiting.clear();
  mts.fragments = 0;
  mts.filingBlock = BlockOf(blockFirstSector);
  QueueMtsCandidate(run, blockFirstSector);
}

void HandMtsBlock(ScanRun& run, const ReadBlock& block, MtsScanProgress& progress) {
  MtsScanState& mts = Mts(run);
  if (!mts.walk) InitMtsCandidate(run, block.firstSector);
  // Only this scan's candidate is ever pending: an empty list means it was dropped.
  if (run.carve.pending.empty()) RequeueLostCandidate(run, block.firstSector);
  HandPendingCandidates(run, block.data, block.firstSector, block.followUp, block.keep);
  if (run.carve.pending.empty()) {
    RequeueLostCandidate(run, block.firstSector);
    HandPendingCandidates(run, block.data, block.firstSector, block.followUp, block.keep);
  }
  // A block whose read failed stays unhandled, so that a resumed scan reads it again.
  if (block.result) run.blockMap.Set(block.firstSector >> BLOCK_SHIFT, BLOCK_HANDLED);
  progress.done += SECTORS_PER_BLOCK;
  run.NoteCount(progress.toScan, progress.done);
  progress.fragments = mts.fragments;
  PublishProgress(&progress);
}

void FinishMtsFragmentScan(ScanRun& run, bool dataEnded) {
  MtsScanState& mts = Mts(run);
  if (dataEnded && mts.walk && mts.walk->fragment.state != MTS_SEARCHING) CloseOpenFragment(run, *mts.walk);
  FileWaitingRecords(run);
  run.carve.pending.clear();
  mts.walk.reset();
}

DWORD MtsFragmentCount(ScanRun& run) { return Mts(run).fragments; }

bool VideoFragmentScanLoop(DeepScanJob& job) {
  ScanState* state = &job.state;
  job.run.mts = std::make_shared<MtsScanState>();
  DeepScanProgress kind2;
  ProcessSectorInfo(job, kind2);
  MtsScanProgress progress{};
  progress.kind = PROGRESS_VIDEO_FRAGMENTS;
  progress.toScan = kind2.toScan;
  progress.done = kind2.done;
  PublishProgress(&progress);
  bool ended = false;
  while (state->load() != SCAN_STOP) {
    ReadBlock block;
    const int slot = TakeReadBlock(job.run, &block);
    if (slot >= 0) {
      {
        std::lock_guard<std::timed_mutex> work(job.run.workLock);
        HandMtsBlock(job.run, block, progress);
      }
      GiveBackReadBlock(job.run, slot, block);
    } else if (ReadRingDrained(job.run)) {
      ended = true;
      break;
    }
  }
  {
    std::lock_guard<std::timed_mutex> work(job.run.workLock);
    FinishMtsFragmentScan(job.run, ended);
  }
  return ended;
}

DWORD VideoFragmentScanHandThread(DeepScanJob& job) {
  ScanState* state = &job.state;
  VideoFragmentScanLoop(job);
  ReportScanReadErrorsOnceRead(job);
  CloseProgressSaves(state);
  OfferToSaveScanData(job.run, state->load() != SCAN_STOP);
  job.buildingResults = true;
  EndDiskScan(job);
  if (!BeginScanEndWork(job)) return 0;
  std::vector<PartInfo> sources;
  ReassembleMtsVideos(job.run, job.source.devicePath, sources);
  TheFileStore().AddPartSources(state, sources);
  FinishScanEndWork(job);
  return 0;
}
