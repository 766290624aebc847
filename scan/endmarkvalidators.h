// Carving validators of the formats whose structure marks their end: PNG by the IEND
// chunk after a walk of the chunk list, GIF by the trailer after a walk of its blocks,
// PDF by the last "%%EOF" before the file's bound or the next PDF's header; 7z and
// cabinets by the sizes in their headers; MIDI by its header's track count and the
// chunk list; Ogg by the walk of its pages.
#pragma once

#include "scan/candidate.h"

constexpr UINT64 PNG_MAX_CHUNK = 0x7FFFFFFF;  // the format's own limit on a chunk's length
constexpr DWORD PNG_IHDR_LENGTH = 13;
constexpr DWORD GIF_HEADER_BYTES = 13;  // signature and logical screen descriptor

// FT_PNG. State: none but the walk position (chunk boundaries).
DWORD ValidPngFile(Candidate& c, const CarveView& v);
// FT_GIF. State words: 0 in a run of data sub-blocks (1) or between blocks (0).
DWORD ValidGifFile(Candidate& c, const CarveView& v);
// FT_PDF. State words: 2 search position, 3 end of the last "%%EOF" (with its line end).
DWORD ValidPdfFile(Candidate& c, const CarveView& v);
// FT_7Z: the signature header's offset and size of the closing header.
DWORD Valid7zFile(Candidate& c, const CarveView& v);
// FT_CAB: a "MSCF" cabinet's own size; other cabinets are left to the type's cap.
DWORD ValidCabFile(Candidate& c, const CarveView& v);
// FT_MID. State word 0: tracks still to come.
DWORD ValidMidiFile(Candidate& c, const CarveView& v);
// FT_OGG: pages up to the first bytes that are no page. State words: 0 pages walked, 1 the last
// page ended its stream (a checked file's last page must).
DWORD ValidOggFile(Candidate& c, const CarveView& v);
