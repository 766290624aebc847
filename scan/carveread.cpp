/*
 * Gives validators three ways at a candidate's bytes: a copy through ReadCandidateData after
 * position and readLength are set, a pointer into one block buffer of the view, or a request that
 * only records the range past the view.
 */
#include "scan/carveread.h"

#include <algorithm>

DWORD ReadCarvePiece(Candidate& c, const CarveView& v, UINT64 position, UINT64 length, BYTE* buf) {
  c.position = position;
  c.readLength = DWORD(length);
  return ReadCandidateData(c, v, buf);
}

UINT64 CarveSpanAt(Candidate& c, const CarveView& v, UINT64 position, UINT64 length, const BYTE** bytes) {
  *bytes = nullptr;
  if (length == 0 || v.count == 0) return 0;
  // Positions count bytes from sector c.start. For example, start 100 and position 1000 give
  // sector 101, at byte 488 of it.
  const UINT64 first = c.start + position / 512;
  if (first < v.firstSector || first > v.LastSector()) return 0;
  const UINT64 offset = (first - v.firstSector) * 512 + position % 512;
  const UINT64 inBlock = offset % SCAN_BLOCK_BYTES;
  // The span stops at its block buffer's end, since the next block lies in another buffer.
  const UINT64 n = std::min<UINT64>({length, SCAN_BLOCK_BYTES - inBlock, CARVE_READ_LIMIT});
  c.position = position;
  c.readLength = DWORD(n);
  *bytes = v.blocks[offset / SCAN_BLOCK_BYTES] + inBlock;
  return n;
}

UINT64 ViewBytesFrom(const Candidate& c, const CarveView& v) {
  if (v.count == 0 || v.LastSector() < c.start) return 0;
  return (v.LastSector() + 1 - c.start) * 512;
}

DWORD AskPastView(Candidate& c, const CarveView& v, UINT64 position, UINT64 length) {
  if (length == 0 || position + length <= ViewBytesFrom(c, v)) return VALID_FAILED;
  BYTE unused = 0;
  return ReadCarvePiece(c, v, position, length, &unused);
}

BYTE* PieceBuffer(UINT64 length, std::unique_ptr<BYTE[]>& large) {
  thread_local std::unique_ptr<BYTE[]> small(new BYTE[CARVE_SEARCH_PIECE]);
  if (length <= CARVE_SEARCH_PIECE) return small.get();
  large.reset(new BYTE[length]);
  return large.get();
}

UINT64 CarveWindowLimit(UINT64 start) {
  // A start 3 sectors into its block loses those 1536 bytes from the six blocks.
  return UINT64(CARVE_WINDOW_BLOCKS) * SCAN_BLOCK_BYTES - (start % SECTORS_PER_BLOCK) * 512;
}
