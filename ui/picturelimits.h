// The size caps every picture reader checks before it allocates pixels. Kept free of the
// program's own type names so that readers over third-party headers can include it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Caps checked before any pixel buffer is allocated.
constexpr uint32_t PICTURE_MAX_SIDE = 32768;
constexpr uint64_t PICTURE_MAX_PIXELS = uint64_t(64) << 20;
constexpr size_t PICTURE_MAX_INPUT = size_t(256) << 20;

// What one picture decoded for a thumbnail or a preview may hold. Readers that scale while they
// read (JPEG, PNG, JPEG 2000, camera raw previews) go down to it; the others refuse a bigger one,
// and so does every reader where a format's frames or objects are bigger than its header says.
constexpr uint64_t PICTURE_DECODE_MAX_PIXELS = uint64_t(16) << 20;

// libjpeg's own working memory for a JPEG read in one scan, and what Qt's JPEG reader (which
// reads whole and has no limit of its own) may be given of a multi-scan one.
constexpr long PICTURE_JPEG_MAX_WORK_BYTES = 48L << 20;
// A progressive (or otherwise multi-scan) JPEG keeps every DCT coefficient of the whole picture,
// two bytes a sample after subsampling, however small the picture asked for: a 24 Mpixel 4:2:0
// photo holds 72 MB of them, a 16 Mpixel 4:4:4 one 96 MB (4096 x 4096 exactly 96 MiB). A bigger
// one shows no preview and is refused before anything is set aside for it.
constexpr uint64_t PICTURE_JPEG_MAX_COEFFICIENT_BYTES = uint64_t(96) << 20;
// libjpeg's working memory for such a decode: the coefficients and its rows besides.
constexpr long PICTURE_JPEG_MULTISCAN_WORK_BYTES = long(PICTURE_JPEG_MAX_COEFFICIENT_BYTES) + (8L << 20);
// Such a JPEG is decoded to at most this many pixels (16 MiB), so that a whole decode stays
// within PICTURE_JPEG_MULTISCAN_BUDGET_BYTES; only one runs at a time.
constexpr uint64_t PICTURE_JPEG_MULTISCAN_MAX_PIXELS = PICTURE_DECODE_MAX_PIXELS / 4;
constexpr uint64_t PICTURE_JPEG_MULTISCAN_BUDGET_BYTES =
    uint64_t(PICTURE_JPEG_MULTISCAN_WORK_BYTES) + PICTURE_JPEG_MULTISCAN_MAX_PIXELS * 4;

// Decoded bytes one input byte can make in a codec that says no better itself (deflate stops
// near 1032, LZW near 2730). A header claiming more rows than the bytes present can make gets
// only the rows they can: a damaged 100-byte file never sets aside a whole picture.
constexpr uint64_t PICTURE_MAX_EXPANSION = 4096;
// What a codec's own planes may take in one decode; JPEG 2000 decodes at a reduced
// resolution to stay within it.
constexpr uint64_t PICTURE_MAX_DECODE_BYTES = uint64_t(256) << 20;

// JPEG 2000: OpenJPEG sets aside several kilobytes for each tile while it reads the header
// and about one for each code-block of every resolution before it decodes, whatever the
// resolution asked for. A file may have at most these, and no more code-blocks than a few for
// each of its bytes.
constexpr uint64_t PICTURE_JP2_MAX_TILES = 4096;
constexpr uint64_t PICTURE_JP2_MAX_CODE_BLOCKS = 128 * 1024;
constexpr uint64_t PICTURE_JP2_CODE_BLOCKS_PER_BYTE = 8;

inline bool PictureSizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= PICTURE_MAX_SIDE && height <= PICTURE_MAX_SIDE &&
         width * height <= PICTURE_MAX_PIXELS;
}

// Whether a reader that reads whole may allocate `rows` rows of `width` pixels.
inline bool PictureDecodeFits(uint64_t width, uint64_t rows) {
  return width * rows <= PICTURE_DECODE_MAX_PIXELS;
}

// The integer factor a reader that scales while reading divides both sides by: for a thumbnail
// (minSide > 0) as large as keeps both sides >= minSide, and in any case large enough that the
// result stays within the decode budget.
inline uint32_t PictureScaleFactor(uint64_t width, uint64_t height, int minSide) {
  uint64_t f = minSide > 0 ? std::max<uint64_t>(1, std::min(width, height) / uint64_t(minSide)) : 1;
  while (((width + f - 1) / f) * ((height + f - 1) / f) > PICTURE_DECODE_MAX_PIXELS) ++f;
  return uint32_t(f);
}

// How many rows of rowBytes each `present` input bytes can fill at `expansion` decoded bytes
// per input byte, at most `height`.
inline uint32_t PictureRowsPresent(uint64_t present, uint64_t expansion, uint64_t rowBytes, uint32_t height) {
  if (rowBytes == 0) return 0;
  const uint64_t most = present > UINT64_MAX / expansion ? UINT64_MAX : present * expansion;
  return uint32_t(std::min<uint64_t>(height, most / rowBytes));
}
