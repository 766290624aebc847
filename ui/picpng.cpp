// PNG through libpng's progressive reader: rows come out as the compressed data is fed, so a
// file cut short (often so for carved files) keeps the rows it had. An interlaced picture
// keeps what its passes so far gave.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/picturecodecs.h"

namespace {

struct PngState {
  QImage image;
  std::string error;
  uint64_t compressed = 0;  // bytes of image data (IDAT) in the file
  uint32_t height = 0;      // as declared
  uint32_t rows = 0;        // rows delivered at least once
  bool done = false;
  int minSide = 0;
  // A big picture is read scaled down by `factor`: each f x f block of pixels becomes their
  // average, summed row by row, so the whole picture is never held.
  uint32_t factor = 1;
  uint32_t width = 0;
  std::vector<uint64_t> sums;  // B, G, R, A for each output pixel of the band being read
  uint32_t bandRows = 0;       // rows summed into `sums`
  uint32_t bandAt = 0;         // the output row they make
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
  // An interlaced picture's rows come in passes that complete earlier rows, so it can only be
  // read whole: one beyond the budget is not read.
  const uint32_t factor = PictureScaleFactor(width, rows, state->minSide);
  if (factor > 1 && png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    if (uint64_t(width) * rows > PICTURE_DECODE_MAX_PIXELS)
      png_error(png, "interlaced picture over the budget");
  } else {
    state->factor = factor;
  }
  state->width = width;
  const uint32_t outWidth = (width + state->factor - 1) / state->factor;
  const uint32_t outRows = (rows + state->factor - 1) / state->factor;
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  state->image = QImage(int(outWidth), int(outRows), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (state->image.isNull()) png_error(png, "no memory");
  state->image.fill(0xFFFFFFFFu);
  if (state->factor > 1) state->sums.assign(size_t(outWidth) * 4, 0);
}

// The averages of the band summed so far become its output row.
void FlushBand(PngState& state) {
  if (state.bandRows == 0 || state.bandAt >= uint32_t(state.image.height())) return;
  uchar* out = state.image.scanLine(int(state.bandAt));
  const uint32_t f = state.factor, outWidth = uint32_t(state.image.width());
  for (uint32_t x = 0; x < outWidth; ++x) {
    const uint32_t columns = std::min(f, state.width - x * f);
    const uint32_t count = columns * state.bandRows;
    for (int c = 0; c < 4; ++c) out[x * 4 + c] = uchar(state.sums[x * 4 + c] / count);
  }
  std::fill(state.sums.begin(), state.sums.end(), uint64_t(0));
  state.bandRows = 0;
}

void OnRow(png_structp png, png_bytep row, png_uint_32 y, int) {
  auto* state = static_cast<PngState*>(png_get_progressive_ptr(png));
  if (!row || state->image.isNull()) return;
  const uint32_t f = state->factor;
  if (f == 1) {
    if (y >= png_uint_32(state->image.height())) return;
    png_progressive_combine_row(png, state->image.scanLine(int(y)), row);
  } else {
    if (y / f >= uint32_t(state->image.height())) return;
    if (y / f != state->bandAt) {
      FlushBand(*state);
      state->bandAt = y / f;
    }
    uint64_t* sum = state->sums.data();
    for (uint32_t x = 0; x < state->width; sum += 4) {
      for (const uint32_t end = std::min(state->width, x + f); x < end; ++x, row += 4)
        sum[0] += row[0], sum[1] += row[1], sum[2] += row[2], sum[3] += row[3];
    }
    ++state->bandRows;
  }
  state->rows = std::max(state->rows, y + 1);
}

void OnEnd(png_structp png, png_infop) { static_cast<PngState*>(png_get_progressive_ptr(png))->done = true; }

}  // namespace

bool DecodePngPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    out.error = "PNG: no signature";
    return false;
  }
  PngState state;
  state.minSide = minSide;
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
  if (state.factor > 1) FlushBand(state);
  if (state.rows == 0 || state.image.isNull()) {
    out.error = "PNG: " + (state.error.empty() ? std::string("no rows") : state.error);
    return false;
  }
  out.partial = !state.done || state.rows < state.height;
  out.image = std::move(state.image);
  return true;
}
