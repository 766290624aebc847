// Whether a JPEG's coded data is whole: decoded through its Huffman codes, every scan, with the
// restart markers where the frame puts them, up to the block count its frame header gives and
// ending at its own end marker. Markers alone pass another JPEG's coded data read on past a break.
#pragma once

#include "platform/wintypes.h"

struct JpegCoded {
  enum Verdict : BYTE {
    Whole,      // decoded to its end marker at `end`
    Broken,     // the coded data broke (bad code, misplaced restart, missing or extra data)
    Unchecked,  // no frame to decode by, or too large to decode here
  } verdict = Unchecked;
  UINT64 end = 0;      // Whole: the byte after the end marker
  UINT64 brokeAt = 0;  // Broken: about where the decoder found it (a little past the break)
  // Broken: the byte after the last restart marker that came in order before the break; 0 when
  // none did. The bytes before it decoded in step with the frame.
  UINT64 lastRestartEnd = 0;
};

// A multi-scan file keeps every block's coefficients while it decodes: one that needs more is
// not decoded.
constexpr UINT64 JPEG_CHECK_MAX_COEFFICIENT_BYTES = 256ull << 20;

// Decodes the JPEG at data[0, size); nothing at or past size is read.
JpegCoded DecodeJpegCodedData(const BYTE* data, UINT64 size);
