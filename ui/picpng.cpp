// PNG through libpng's progressive reader: rows come out as the compressed data is fed, so a
// file cut short (often so for carved files) keeps the rows it had. An interlaced picture
// keeps what its passes so far gave.
#include <png.h>

#include <cstring>

#include "ui/picturecodecs.h"

namespace {

struct PngState {
  QImage image;
  std::string error;
  uint64_t compressed = 0;  // bytes of image data (IDAT) in the file
  uint32_t height = 0;      // as declared
  uint32_t rows = 0;        // rows delivered at least once
  bool done = false;
};

// The bytes of image data the chunks hold, as far as the file goes.
uint64_t CompressedBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  for (size_t pos = 8; size - pos >= 8;) {
    const uint64_t length = uint64_t(data[pos]) << 24 | uint32_t(data[pos + 1]) << 16 |
                            uint32_t(data[pos + 2]) << 8 | data[pos + 3];
    const uint64_t inFile = std::min<uint64_t>(length, size - pos - 8);
    if (std::memcmp(data + pos + 4, "IDAT", 4) == 0) total += inFile;
    if (inFile < length || size - pos - 8 - inFile < 4) break;
    pos += 8 + size_t(length) + 4;
  }
  return total;
}

void PngWarning(png_structp, png_const_charp) {}

void PngError(png_structp png, png_const_charp text) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  if (state) state->error = text;
  png_longjmp(png, 1);
}

void OnInfo(png_structp png, png_infop info) {
  auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!PictureSizeAllowed(width, height)) png_error(png, "size refused");
  // A stored row: its filter byte and samples as the file has them, before any expansion.
  const uint64_t stored =
      (uint64_t(width) * png_get_channels(png, info) * png_get_bit_depth(png, info) + 7) / 8 + 1;
  state->height = height;
  const int type = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  // Only the rows the image data can make get pixels; an interlaced picture spreads its first
  // rows over the whole height, so it must be able to make them all.
  const uint32_t rows = PictureRowsPresent(state->compressed, PICTURE_MAX_EXPANSION, stored, height);
  if (rows == 0 || (rows < height && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE))
    png_error(png, "more rows than its data can make");
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  state->image = QImage(int(width), int(rows), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (state->image.isNull()) png_error(png, "no memory");
  state->image.fill(0xFFFFFFFFu);
}

void OnRow(png_structp png, png_bytep row, png_uint_32 y, int) {
  auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
  if (!row || state->image.isNull() || y >= png_uint_32(state->image.height())) return;
  png_progressive_combine_row(png, state->image.scanLine(int(y)), row);
  state->rows = std::max(state->rows, y + 1);
}

void OnEnd(png_structp png, png_infop) { static_cast<PngState*>(png_get_progressive_ptr(png))->done = true; }

}  // namespace

bool DecodePngPicture(const uint8_t* data, size_t size, PictureResult& out) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    out.error = "PNG: no signature";
    return false;
  }
  PngState state;
  state.compressed = CompressedBytes(data, size);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_user_limits(png, PICTURE_MAX_SIDE, PICTURE_MAX_SIDE);
    png_set_chunk_malloc_max(png, 16u << 20);
    png_set_progressive_read_fn(png, &state, OnInfo, OnRow, OnEnd);
    // Fed in pieces, so that an error late in the file leaves the rows before it.
    for (size_t pos = 0; pos < size && !state.done;) {
      const size_t n = std::min<size_t>(size - pos, 64 * 1024);
      png_process_data(png, info, const_cast<png_bytep>(data + pos), n);
      pos += n;
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (state.rows == 0 || state.image.isNull()) {
    out.error = "PNG: " + (state.error.empty() ? std::string("no rows") : state.error);
    return false;
  }
  out.partial = !state.done || uint32_t(state.image.height()) < state.height;
  out.image = std::move(state.image);
  return true;
}
