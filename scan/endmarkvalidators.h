// Carving validators of the formats whose structure marks their end: PNG (44) by the IEND
// chunk after a walk of the chunk list, GIF (45) by the trailer after a walk of its blocks,
// PDF (40) by the last "%%EOF" before the file's bound or the next PDF's header; 7z (60) and
// cabinets (84) by the sizes in their headers; MIDI (57) by its header's track count and the
// chunk list; Ogg (55) by the walk of its pages.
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
// Type 60: the signature header's offset and size of the closing header.
DWORD Valid7zFile(Candidate& c, const CarveView& v);
// Type 84: a "MSCF" cabinet's own size; other cabinets are left to the type's cap.
DWORD ValidCabFile(Candidate& c, const CarveView& v);
// Type 57. State word 0: tracks still to come.
DWORD ValidMidiFile(Candidate& c, const CarveView& v);
// Type 55: pages up to the first bytes that are no page. State word 0: pages walked.
DWORD ValidOggFile(Candidate& c, const CarveView& v);
