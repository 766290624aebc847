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

void AddPendingCandidate(const Candidate& c);
// Per analysed block, before its records are filed. followUp: the block was read out of the
// forward order (a follow-up request); such a block never drops a candidate.
// keep: what holds data (a read-ring buffer); the window then keeps the block without copying it.
void HandPendingCandidates(const BYTE* data, UINT64 blockFirstSector, bool followUp,
                           const std::shared_ptr<BYTE>& keep = {});
void RevalidatePendingCandidates(const BYTE* data, UINT64 blockFirstSector,
                                 const std::shared_ptr<BYTE>& keep = {});
// Validates the pending candidates whose data the carving window already holds (one added after
// its block went through the window).
void ValidatePendingInWindow();
void ClearPendingCandidates();
size_t PendingCandidateCount();
void FreeCarveWindow();
CarveView CurrentCarveWindow();
// Changes whenever the window starts over or is freed; the same while it only slides on.
UINT64 CarveWindowGeneration();
// Files the outcome of a candidate validated again later.
void UpdateCandidateRecord(const Candidate& c);
// Counts ValidFile calls (tests watch the revalidation cost).
UINT64 ValidFileCallCount();
