/*
 * Validates carved-file candidates and keeps those that need more data in a sliding window of
 * consecutive scan blocks. The validator for a file type comes from a registered table, or else
 * from ValidatorOfType, and zip-family types keep their place between calls. Pending candidates
 * stay sorted by their first needed sector. As each block arrives, the window slides, grows or
 * restarts around it, and every covered candidate is validated again. Finished results are written
 * back into the run's filed sector records, or into its video list.
 */
#include "scan/candidate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parseexfat.h"
#include "scan/blockpool.h"
#include "scan/endscan.h"
#include "scan/formattable.h"
#include "scan/scanrun.h"

namespace {

// Indexed by type; only types below 256 can be registered, and the others fall back to
// ValidatorOfType.
std::array<ValidatorFn, 256> Validators{};
std::atomic<UINT64> ValidFileCalls{0};

// Generations are handed out process-wide: a cache keyed by a buffer and a generation must not
// take a new run's window for an old one's.
UINT64 NewWindowGeneration() {
  static std::atomic<UINT64> next{0};
  // The first value handed out is 1, so no window ever has generation 0.
  return ++next;
}

bool IsZipFamily(DWORD type) {
  return type == FT_DOCX || type == FT_XLSX || type == FT_ZIP || type == FT_PPTX || type == FT_CDR;
}

// The dispatch keeps the zip walk's place in state words 0-6 (position, readLength, neededFirst,
// neededEnd); the zip validator owns words 7-10.
void SaveZipPlace(Candidate& c) {
  c.state[0] = DWORD(c.position);
  c.state[1] = DWORD(c.position >> 32);
  c.state[2] = c.readLength;
  c.state[3] = DWORD(c.neededFirst);
  c.state[4] = DWORD(c.neededFirst >> 32);
  c.state[5] = DWORD(c.neededEnd);
  c.state[6] = DWORD(c.neededEnd >> 32);
}
void RestoreZipPlace(Candidate& c) {
  c.position = c.state[0] | (UINT64(c.state[1]) << 32);
  c.readLength = c.state[2];
  c.neededFirst = c.state[3] | (UINT64(c.state[4]) << 32);
  c.neededEnd = c.state[5] | (UINT64(c.state[6]) << 32);
}

// When the validator asks for more data, its place is saved and the read is widened to the whole
// file from its start. Example: position 70000 with readLength 4096 gives upTo 74096, position 0
// and neededEnd = start + 144. The next call restores the saved place.
DWORD ValidZipFamily(Candidate& c, const CarveView& view, ValidatorFn fn) {
  if (c.readLength != 0) RestoreZipPlace(c);
  UINT64 oldPosition = c.position, oldLength = c.readLength;
  DWORD r = fn(c, view);
  if (r == VALID_GET_MORE) {
    SaveZipPlace(c);
    UINT64 upTo = c.position + c.readLength;
    // Next time the whole file up to that point must be at hand at once.
    c.readLength = DWORD(std::min<UINT64>(upTo, 0xFFFFFFFFu));
    c.position = 0;
    c.neededFirst = c.start;
    // An upTo of zero needs only the start sector.
    c.neededEnd = c.start + (upTo ? (upTo - 1) / 512 : 0);
    (void)oldPosition;
    (void)oldLength;
  }
  return r;
}

// True only when the whole needed range lies inside the window; an inverted range never does.
bool InWindow(const Candidate& c, const CarveView& v) {
  return v.count > 0 && c.neededFirst >= v.firstSector && c.neededEnd <= v.LastSector() &&
         c.neededEnd >= c.neededFirst;
}

void ShowValidatedFile(ScanRun& run, const Candidate& c) {
  if (c.result != VALID_OK) return;
  ShowCarvedFileWhileScanning(c.start, c.size, c.type, c.payload);
}

void FinishCandidate(ScanRun& run, const Candidate& c) {
  ShowValidatedFile(run, c);
  // Video kinds update the newest matching entry in run.videos and leave the sector records alone.
  if (c.type == VIDEO_MOOV || c.type == VIDEO_SAMPLE_SIZE) {
    for (auto it = run.videos.rbegin(); it != run.videos.rend(); ++it) {
      if (it->start == c.start && it->kind == c.type) {
        it->state = BYTE(c.result);
        it->payload = c.payload;
        break;
      }
    }
    return;
  }
  UpdateCandidateRecord(run, c);
}

}  // namespace

CarveState::CarveState() : generation(NewWindowGeneration()) {}

// If keep holds exactly this data, the window shares that buffer without copying. Otherwise the
// data is copied into a buffer of its own.
void CarveState::Put(DWORD logical, const BYTE* data, const std::shared_ptr<BYTE>& keep) {
  std::shared_ptr<BYTE>& b = buffers[order[logical]];
  if (keep && keep.get() == data) {
    b = keep;
    return;
  }
  // A buffer still held elsewhere is replaced by a fresh one, so copying into it cannot change
  // another holder's data.
  if (!b || b.use_count() > 1) b = TakeBlockBuffer();
  std::memcpy(b.get(), data, SCAN_BLOCK_BYTES);
}

CarveView CarveState::View() const {
  CarveView v;
  v.count = count;
  v.firstSector = firstSector;
  v.generation = generation;
  // order maps each logical block to its buffer slot, so blocks[0] always starts at firstSector.
  for (DWORD i = 0; i < count; ++i) v.blocks[i] = buffers[order[i]].get();
  return v;
}

// A new generation means caches keyed by the old window no longer match.
void CarveState::StartOver() { generation = NewWindowGeneration(); }

void RegisterValidator(DWORD type, ValidatorFn fn) {
  if (type < Validators.size()) Validators[type] = fn;
}

ValidatorFn GetValidator(DWORD type) {
  if (type < Validators.size() && Validators[type]) return Validators[type];
  return ValidatorOfType(type);
}

UINT64 ValidFileCallCount() { return ValidFileCalls.load(); }

// Returns 1 with the byte offset in the view when every needed sector is present. Example:
// position 1000 and length 600 need start + 1 to start + 3, and the offset adds 488 to the first
// sector's place. A range already passed, or beyond the lookahead, fails.
DWORD LocateCandidateData(Candidate& c, const CarveView& view, UINT64* viewOffset) {
  UINT64 len = c.readLength, pos = c.position;
  if (len == 0 || len > CARVE_READ_LIMIT) return VALID_FAILED;
  UINT64 first = c.start + pos / 512;
  UINT64 end = c.start + (pos + len) / 512;
  UINT64 last = (pos + len) % 512 == 0 ? end - 1 : end;
  // With an empty view, only the needed range is recorded.
  if (view.count == 0) {
    c.neededFirst = first;
    c.neededEnd = last;
    return VALID_GET_MORE;
  }
  if (last < view.firstSector) return VALID_FAILED;
  if (first > view.LastSector() + CARVE_LOOKAHEAD_SECTORS) return VALID_FAILED;
  if (first < view.firstSector || last > view.LastSector()) {
    c.neededFirst = first;
    c.neededEnd = last;
    return VALID_GET_MORE;
  }
  *viewOffset = (first - view.firstSector) * 512 + pos % 512;
  return 1;
}

DWORD ReadCandidateData(Candidate& c, const CarveView& view, BYTE* dst) {
  if (!dst) return VALID_FAILED;
  UINT64 offset = 0;
  const DWORD r = LocateCandidateData(c, view, &offset);
  if (r != 1) return r;
  // Gather across the view's block buffers.
  const UINT64 len = c.readLength;
  UINT64 copied = 0;
  while (copied < len) {
    // The view's blocks are consecutive, so the offset splits into a block index and an offset
    // within the block.
    UINT64 blockIndex = offset / SCAN_BLOCK_BYTES, inBlock = offset % SCAN_BLOCK_BYTES;
    UINT64 n = std::min<UINT64>(len - copied, SCAN_BLOCK_BYTES - inBlock);
    std::memcpy(dst + copied, view.blocks[blockIndex] + inBlock, n);
    copied += n;
    offset += n;
  }
  return 1;
}

DWORD ValidFile(Candidate& c, const CarveView& view) {
  ++ValidFileCalls;
  // A type with no validator gives VALID_NONE.
  DWORD r = VALID_NONE;
  ValidatorFn fn = GetValidator(c.type);
  if (fn) r = IsZipFamily(c.type) ? ValidZipFamily(c, view, fn) : fn(c, view);
  c.result = r;
  return r;
}

void AddPendingCandidate(ScanRun& run, const Candidate& c) {
  // A range that is inverted, or wider than the lookahead, is never queued.
  if (c.neededEnd < c.neededFirst || c.neededEnd - c.neededFirst > CARVE_LOOKAHEAD_SECTORS) return;
  std::vector<Candidate>& pending = run.carve.pending;
  // upper_bound places a new candidate after those with the same first sector, which keeps arrival
  // order.
  auto at = std::upper_bound(pending.begin(), pending.end(), c.neededFirst,
                             [](UINT64 v, const Candidate& x) { return v < x.neededFirst; });
  pending.insert(at, c);
}

void HandPendingCandidates(ScanRun& run, const BYTE* data, UINT64 b, bool followUp,
                           const std::shared_ptr<BYTE>& keep) {
  CarveState& w = run.carve;
  if (w.pending.empty()) return;
  // A follow-up block overtook the forward sweep: it says nothing about data still to come, so
  // it may only extend the window it directly follows.
  if (followUp && !(w.count > 0 && b == w.firstSector + UINT64(w.count) * SECTORS_PER_BLOCK)) return;
  UINT64 blockLast = b + SECTORS_PER_BLOCK - 1;
  bool overlap = false;
  std::vector<Candidate> gone;
  std::erase_if(w.pending, [&](const Candidate& c) {
    if (c.neededEnd < c.neededFirst) return true;
    if (c.neededEnd < b) {
      gone.push_back(c);
      return true;
    }
    if (c.neededFirst <= blockLast) overlap = true;
    return false;
  });
  // The data such a file needs has passed (or its block could not be read): list it from its
  // first sector without a validated size rather than lose it.
  for (Candidate& c : gone) {
    // Non-file kinds whose data has passed are dropped without being filed.
    if (c.type >= FIRST_NON_FILE_KIND) continue;
    c.result = VALID_NONE;
    c.size = 0;
    UpdateCandidateRecord(run, c);
  }
  // The window takes in only blocks that some pending candidate overlaps.
  if (overlap) RevalidatePendingCandidates(run, data, b, keep);
}

void RevalidatePendingCandidates(ScanRun& run, const BYTE* data, UINT64 b,
                                 const std::shared_ptr<BYTE>& keep) {
  CarveState& w = run.carve;
  // Three cases follow. A block one past a full window slides it, and a block right after a
  // partial window is appended. Anything else (a gap, an earlier block or an unaligned start)
  // restarts the window with this block alone.
  bool restart = w.count == 0 || b < w.firstSector;
  UINT64 d = restart ? 0 : b - w.firstSector;
  UINT64 slot = d / SECTORS_PER_BLOCK;
  if (!restart) {
    // Example of the middle case: with count 2, a block at firstSector + 2 blocks gives slot 2 and
    // count 3.
    if (slot == CARVE_WINDOW_BLOCKS && w.count == CARVE_WINDOW_BLOCKS && d % SECTORS_PER_BLOCK == 0) {
      // Slide: the oldest buffer takes the new block.
      DWORD oldest = w.order[0];
      for (DWORD i = 0; i + 1 < CARVE_WINDOW_BLOCKS; ++i) w.order[i] = w.order[i + 1];
      w.order[CARVE_WINDOW_BLOCKS - 1] = oldest;
      w.Put(CARVE_WINDOW_BLOCKS - 1, data, keep);
      w.firstSector += SECTORS_PER_BLOCK;
    } else if (slot == w.count && slot < CARVE_WINDOW_BLOCKS && d % SECTORS_PER_BLOCK == 0) {
      w.Put(DWORD(slot), data, keep);
      w.count = DWORD(slot) + 1;
    } else {
      restart = true;
    }
  }
  if (restart) {
    w.StartOver();
    w.Put(0, data, keep);
    w.firstSector = b;
    w.count = 1;
  }
  ValidatePendingInWindow(run);
}

void ValidatePendingInWindow(ScanRun& run) {
  std::vector<Candidate>& pending = run.carve.pending;
  CarveView view = run.carve.View();
  // One walk: each candidate the window covers is validated once for this block.
  std::vector<Candidate> finished;
  std::erase_if(pending, [&](Candidate& c) {
    if (!InWindow(c, view)) return false;
    DWORD r = ValidFile(c, view);
    if (r == VALID_GET_MORE) return false;
    finished.push_back(c);
    return true;
  });
  // Validators that ask for more data can move neededFirst, so the order is restored. stable_sort
  // keeps ties in arrival order.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const Candidate& a, const Candidate& x) { return a.neededFirst < x.neededFirst; });
  // Results are filed only after the walk, because filing writes into run state.
  for (const Candidate& c : finished) FinishCandidate(run, c);
}

void FreeCarveWindow(ScanRun& run) {
  CarveState& w = run.carve;
  w.StartOver();
  // Resetting the buffers returns them to the pool once no one else holds them.
  for (auto& b : w.buffers) b.reset();
  for (DWORD i = 0; i < CARVE_WINDOW_BLOCKS; ++i) w.order[i] = i;
  w.count = 0;
  w.firstSector = 0;
  w.pending.clear();
}

void UpdateCandidateRecord(ScanRun& run, const Candidate& c) {
  UINT64 index = c.start >> BLOCK_SHIFT;
  // Candidates beyond the record table are ignored.
  if (index >= run.records.BlockCount()) return;
  auto& list = run.records.blocks[index];
  // A structure first filed here (a FAT32 table, exFAT entries) needs the list made.
  if (!list) list = std::make_unique<SectorInfoVector>();
  for (SectorInfo& r : *list) {
    if (r.start != c.start) continue;
    // A record of kind 200 to 209 is updated only by a candidate of the same kind. Any other
    // record at that start is overwritten with the candidate's kind.
    if ((r.kind >= 200 && r.kind <= 209) && r.kind != c.type) continue;
    r.kind = BYTE(c.type);
    r.state = BYTE(c.result);
    r.size = c.size;
    static const DWORD kKeepsDetail[] = {FT_DOC, FT_DOCX, FT_XLSX, FT_MP3, FT_XLS, FT_PPTX, FT_PPT};
    bool keeps = IsKeyInfoKind(c.type) || std::find(std::begin(kKeepsDetail), std::end(kKeepsDetail),
                                                    c.type) != std::end(kKeepsDetail);
    // Only key-info kinds and the listed types keep the candidate's payload.
    if (keeps && c.payload) r.payload = c.payload;
    return;
  }
  if (!IsKeyInfoKind(c.type)) {
    // With no match, a file kind is not added, and a list this call made empty is removed again.
    if (list->empty()) list.reset();
    return;
  }
  SectorInfo r;
  r.kind = BYTE(c.type);
  r.state = BYTE(c.result);
  r.start = c.start;
  r.size = c.size;
  r.payload = c.payload;
  // A new key-info record is inserted in order of start sector.
  auto at = std::find_if(list->begin(), list->end(), [&](const SectorInfo& x) { return x.start > c.start; });
  list->insert(at, r);
}
