// Carving validators of the formats whose structure marks their end: PNG (44) by the IEND
// chunk after a walk of the chunk list, GIF (45) by the trailer after a walk of its blocks,
// PDF (40) by the last "%%EOF" before the file's bound or the next PDF's header.
#pragma once

#include "scan/candidate.h"

constexpr UINT64 PNG_MAX_CHUNK = 0x7FFFFFFF;  // the format's own limit on a chunk's length
constexpr DWORD PNG_IHDR_LENGTH = 13;
constexpr DWORD GIF_HEADER_BYTES = 13;  // signature and logical screen descriptor

// Type 44. State: none but the walk position (chunk boundaries).
DWORD ValidPngFile(Candidate& c, const CarveView& v);
// Type 45. State words: 0 in a run of data sub-blocks (1) or between blocks (0).
DWORD ValidGifFile(Candidate& c, const CarveView& v);
// Type 40. State words: 2 search position, 3 end of the last "%%EOF" (with its line end).
DWORD ValidPdfFile(Candidate& c, const CarveView& v);
