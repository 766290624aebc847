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
  uint32_t rows = 0;  // rows delivered at least once
  bool done = false;
};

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
  const int type = png_get_color_type(png, info);
  png_set_expand(png);
  png_set_strip_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  state->image = QImage(int(width), int(height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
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
  out.partial = !state.done;
  out.image = std::move(state.image);
  return true;
}
