// Where a fragmented video's data leaves one place on the device and goes on at the next. The
// matching of sample offsets tells which samples lie where, but a fragment ends at a cluster
// boundary somewhere between two samples; the length prefixes of the coded units (H.264 and
// H.265 samples are stored as length-prefixed units) are read at both places to narrow that
// down, and the boundary is put where both halves still look like coded data, on the most
// aligned offset that remains.
#pragma once

#include <functional>
#include <vector>

#include "platform/wintypes.h"

constexpr size_t CUT_READ_MAX = 0x400000;  // bytes a cut reads at each place at most

// Reads n bytes of the device from byte position pos; false when they cannot be read.
using DeviceByteReader = std::function<bool(UINT64 pos, BYTE* out, size_t n)>;

// One change of place: the file's byte at offset x lies at device byte x + fromBase before the
// cut and at x + toBase from it on (both modulo 2^64: a fragment may hold file offsets larger
// than its device position).
struct FragmentCut {
  UINT64 fromBase = 0, toBase = 0;
  UINT64 lo = 0;  // the cut lies at or after this file offset
  UINT64 hi = 0;  // and at or before this one
  // A unit read at each place is needed, unless that end of the range is known from elsewhere
  // (the file's own header ends at lo, its moov starts at hi).
  bool needOld = true, needNew = true;
  // Where the old place stops being free (a deleted file on a volume whose table is known): its
  // data went on elsewhere because the next cluster was taken, so the cut is there when the
  // units allow it. UINT64 max when unknown.
  UINT64 oldEnd = ~UINT64(0);
};

// The units of samples [first, last] are walked at both places: a unit that reads right only
// at the old place raises lo past its prefix, one that reads right only at the new place lowers
// hi to its start. When [lo, hi] lies inside one unit, the sector starts in it whose halves hold
// no byte run a coded unit never has (00 00 00, 00 00 01, 00 00 02: the coder escapes them) are
// kept; of those the cut is the one with the most trailing zero bits. An oldEnd inside [lo, hi]
// is the cut. False when no unit reads
// right on either side, the evidence contradicts itself, or no sector start remains.
bool LocateFragmentCut(const std::vector<UINT64>& M, size_t first, size_t last, FragmentCut& cut,
                       const DeviceByteReader& read, UINT64* at);

// Whether the movie's data stops being there after the samples a hit placed: from the first
// sample after lastFound whose first unit does not read as a coded unit at its device position
// R[i], the file's data is missing (a fragment never found, other files' data in its place).
// *end gets the file offset where the data ends: the most aligned sector start between the last
// unit that reads right before that sample and the sample. False when every sample reads right
// or a sample cannot be read before one fails (nothing is known past it), or when the samples the
// hits placed do not read as length-prefixed units themselves (another codec: the units tell
// nothing).
bool FindMissingTail(const std::vector<UINT64>& M, const std::vector<UINT64>& R, size_t lastFound,
                     const DeviceByteReader& read, UINT64* end);

// The offset in [lo, hi] with the most trailing zero bits, a multiple of 512; false when the
// range holds none.
bool MostAlignedOffset(UINT64 lo, UINT64 hi, UINT64* out);
