// Carving candidates: a signature hit whose extent a validator fixes, the read window it sees,
// the pending list of candidates that wait for more data and the carving window.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/wintypes.h"
#include "scan/sectorinfo.h"

constexpr DWORD CARVE_WINDOW_BLOCKS = 6;
constexpr UINT64 CARVE_READ_LIMIT = 0x3000000;         // 48 MiB: the longest piece read at once
constexpr UINT64 CARVE_LOOKAHEAD_SECTORS = 0x8000000;  // how far ahead a piece may lie
constexpr size_t SCAN_BLOCK_BYTES = size_t(SECTORS_PER_BLOCK) * 512;
constexpr DWORD CANDIDATE_STATE_WORDS = 11;  // 44 bytes of per-type working words

// The data a validator may read: up to six consecutive blocks, each in its own buffer.
struct CarveView {
  const BYTE* blocks[CARVE_WINDOW_BLOCKS] = {};
  DWORD count = 0;
  UINT64 firstSector = 0;
  // The window's generation when the view was taken (0 for a view of one block).
  UINT64 generation = 0;
  UINT64 LastSector() const { return firstSector + UINT64(count) * SECTORS_PER_BLOCK - 1; }
  static CarveView OneBlock(const BYTE* data, UINT64 firstSector) {
    CarveView v;
    v.blocks[0] = data;
    v.count = 1;
    v.firstSector = firstSector;
    return v;
  }
};

struct Candidate {
  DWORD type = 0;
  DWORD result = 0;
  UINT64 start = 0;
  UINT64 size = 0;
  DWORD spare = 0;
  UINT64 position = 0;
  DWORD readLength = 0;
  UINT64 neededFirst = 0;
  UINT64 neededEnd = 0;  // last sector still needed, inclusive
  DWORD state[CANDIDATE_STATE_WORDS] = {};
  std::shared_ptr<void> payload;
  // The size a file system records for the file whose data is checked (chaincheck.h); 0 while
  // carving. A check knows the file's type and size: carving's guards against false hits (least
  // sizes, fewest frames) are off, and the structure is held to its own rules throughout.
  UINT64 checkedSize = 0;
};

// 1 copied; 3 not wholly in the view (needed range set); 5 impossible.
DWORD ReadCandidateData(Candidate& c, const CarveView& view, BYTE* dst);
// The same answers without the copy: on 1, *viewOffset is where the piece starts in the view
// (a byte offset from its first block; the piece may run on through the later blocks).
DWORD LocateCandidateData(Candidate& c, const CarveView& view, UINT64* viewOffset);
DWORD ValidFile(Candidate& c, const CarveView& view);

// Each validator answers 3, 4 or 5. GetValidator gives the validator of the format table
// (formattable.h) unless RegisterValidator replaced it (tests; null restores the table's).
using ValidatorFn = DWORD (*)(Candidate& c, const CarveView& view);
void RegisterValidator(DWORD type, ValidatorFn fn);
ValidatorFn GetValidator(DWORD type);

// The carving window of one scan: up to six consecutive blocks the pending candidates read, and
// the candidates that wait for more data, ordered by the first sector they need.
struct CarveState {
  // A buffer may be shared with the read ring: it is never written while someone else holds it.
  std::shared_ptr<BYTE> buffers[CARVE_WINDOW_BLOCKS];
  DWORD order[CARVE_WINDOW_BLOCKS] = {0, 1, 2, 3, 4, 5};  // buffer of each logical slot
  DWORD count = 0;
  UINT64 firstSector = 0;
  // Changes whenever the window starts over or is freed (the bytes at a sector may then be
  // another block's); the same while it only slides on. Never repeats across runs.
  UINT64 generation = 0;
  std::vector<Candidate> pending;

  CarveState();
  // Puts a block in a logical slot: its holder's buffer when given, else a copy.
  void Put(DWORD logical, const BYTE* data, const std::shared_ptr<BYTE>& keep);
  CarveView View() const;
  void StartOver();
};

struct ScanRun;
void AddPendingCandidate(ScanRun& run, const Candidate& c);
// Per analysed block, before its records are filed. followUp: the block was read out of the
// forward order (a follow-up request); such a block never drops a candidate.
// keep: what holds data (a read-ring buffer); the window then keeps the block without copying it.
void HandPendingCandidates(ScanRun& run, const BYTE* data, UINT64 blockFirstSector, bool followUp,
                           const std::shared_ptr<BYTE>& keep = {});
void RevalidatePendingCandidates(ScanRun& run, const BYTE* data, UINT64 blockFirstSector,
                                 const std::shared_ptr<BYTE>& keep = {});
// Validates the pending candidates whose data the carving window already holds (one added after
// its block went through the window).
void ValidatePendingInWindow(ScanRun& run);
void FreeCarveWindow(ScanRun& run);
// Files the outcome of a candidate validated again later.
void UpdateCandidateRecord(ScanRun& run, const Candidate& c);
// Counts ValidFile calls (tests watch the revalidation cost).
UINT64 ValidFileCallCount();
