// What a JPEG 2000 file's main header declares, read by us before OpenJPEG sees the file:
// OpenJPEG sets aside its per-tile structures while it reads the header and its planes at the
// resolution asked for, so the size, the tile count and the resolution to decode are settled
// here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Jp2Header {
  uint32_t width = 0, height = 0;  // of the picture on the reference grid
  uint64_t tiles = 0;
  uint32_t components = 0;
  uint32_t levels = 0;  // the fewest wavelet decompositions any component has in the main header
};

// False with `why` for bytes that are neither a codestream nor a JP2 file holding one, or
// whose SIZ marker is damaged or outside what a picture may be.
bool ReadJp2Header(const uint8_t* data, size_t size, Jp2Header& header, std::string& why);

// How many times to halve the resolution: for a thumbnail (minSide > 0) as often as both
// sides stay >= minSide; in any case as often as the planes need to stay within
// PICTURE_MAX_DECODE_BYTES and within what `present` input bytes can make, at most the
// decomposition levels. False when even the smallest resolution is beyond those bounds.
bool Jp2ReduceFactor(const Jp2Header& header, uint64_t present, int minSide, uint32_t& reduce);
