// Reading of a carving candidate's bytes for the validators that walk a file's structure: a
// piece at a position, the bytes the view holds, and a request for bytes past it.
#pragma once

#include <memory>

#include "scan/candidate.h"

constexpr DWORD CARVE_SEARCH_PIECE = 0x100000;  // 1 MiB copied at a time

// Reads length bytes at position (from the file's first byte) into buf: 1 when copied,
// otherwise the validator's answer (3 more data, the needed range set; 5 impossible).
DWORD ReadCarvePiece(Candidate& c, const CarveView& v, UINT64 position, UINT64 length, BYTE* buf);
// The file's bytes from position on, up to length, that one block buffer of the view holds, in
// place: *bytes points at them and their count is returned; 0 when the view does not hold the
// byte at position. A piece that crosses into the next block is read as two spans, or copied.
UINT64 CarveSpanAt(Candidate& c, const CarveView& v, UINT64 position, UINT64 length, const BYTE** bytes);
// Bytes of the file from its first byte to the end of the view; 0 when the view ends before it.
UINT64 ViewBytesFrom(const Candidate& c, const CarveView& v);
// Asks for bytes that run past the view: records the needed range (3) or refuses (5). Nothing
// is copied, since a piece is copied only when it lies wholly in the view.
DWORD AskPastView(Candidate& c, const CarveView& v, UINT64 position, UINT64 length);
// A buffer for a piece: up to CARVE_SEARCH_PIECE one per thread, larger ones their own.
BYTE* PieceBuffer(UINT64 length, std::unique_ptr<BYTE[]>& large);
// How far a file may run: to the end of the carving window started at its first block.
UINT64 CarveWindowLimit(UINT64 start);
