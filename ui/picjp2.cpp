// JPEG 2000 (JP2 box file or bare codestream) through OpenJPEG, non-strict so that a
// codestream cut short still gives the layers it had.
#include <openjpeg.h>

#include <cstring>
#include <vector>

#include "ui/picjp2header.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

struct Jp2Source {
  const BYTE* data;
  OPJ_UINT64 size;
  OPJ_UINT64 pos;
};

OPJ_SIZE_T Jp2Read(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* src = static_cast<Jp2Source*>(user);
  if (src->pos >= src->size) return OPJ_SIZE_T(-1);
  const OPJ_SIZE_T n = OPJ_SIZE_T(std::min<OPJ_UINT64>(count, src->size - src->pos));
  std::memcpy(buffer, src->data + src->pos, n);
  src->pos += n;
  return n;
}

OPJ_OFF_T Jp2Skip(OPJ_OFF_T count, void* user) {
  auto* src = static_cast<Jp2Source*>(user);
  if (count < 0 && OPJ_UINT64(-count) > src->pos) return -1;
  src->pos = std::min<OPJ_UINT64>(src->size, src->pos + OPJ_UINT64(count));
  return count;
}

OPJ_BOOL Jp2Seek(OPJ_OFF_T offset, void* user) {
  auto* src = static_cast<Jp2Source*>(user);
  if (offset < 0 || OPJ_UINT64(offset) > src->size) return OPJ_FALSE;
  src->pos = OPJ_UINT64(offset);
  return OPJ_TRUE;
}

void Jp2Quiet(const char*, void*) {}

// A component's sample for output pixel (x, y) of a w x h picture; components may be
// subsampled, so they map by proportion.
int Sample(const opj_image_comp_t& c, OPJ_UINT32 x, OPJ_UINT32 y, OPJ_UINT32 w, OPJ_UINT32 h) {
  const OPJ_UINT32 cx = OPJ_UINT32(std::min<uint64_t>(uint64_t(x) * c.w / w, c.w - 1));
  const OPJ_UINT32 cy = OPJ_UINT32(std::min<uint64_t>(uint64_t(y) * c.h / h, c.h - 1));
  int v = c.data[size_t(cy) * c.w + cx];
  if (c.sgnd) v += 1 << (c.prec - 1);
  if (c.prec > 8) v >>= (c.prec - 8);
  if (c.prec < 8) v <<= (8 - c.prec);
  return std::clamp(v, 0, 255);
}

// A reduced resolution halves the reference grid `reduce` times, rounding up.
OPJ_UINT32 Reduced(OPJ_UINT32 v, OPJ_UINT32 reduce) {
  return OPJ_UINT32((uint64_t(v) + (uint64_t(1) << reduce) - 1) >> reduce);
}

bool ToImage(const opj_image_t* img, OPJ_UINT32 reduce, PictureResult& out) {
  if (!img || img->numcomps == 0 || img->x1 <= img->x0 || img->y1 <= img->y0) return false;
  const OPJ_UINT32 w = Reduced(img->x1, reduce) - Reduced(img->x0, reduce);
  const OPJ_UINT32 h = Reduced(img->y1, reduce) - Reduced(img->y0, reduce);
  if (!PictureSizeAllowed(w, h)) return false;
  for (OPJ_UINT32 i = 0; i < img->numcomps; ++i) {
    const opj_image_comp_t& c = img->comps[i];
    if (!c.data || c.w == 0 || c.h == 0 || c.prec == 0 || c.prec > 31) return false;
  }
  const bool gray = img->numcomps < 3;
  QImage image(int(w), int(h), gray ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
  if (image.isNull()) return false;
  for (OPJ_UINT32 y = 0; y < h; ++y) {
    uchar* line = image.scanLine(int(y));
    for (OPJ_UINT32 x = 0; x < w; ++x) {
      if (gray) {
        line[x] = uchar(Sample(img->comps[0], x, y, w, h));
      } else {
        reinterpret_cast<QRgb*>(line)[x] =
            qRgb(Sample(img->comps[0], x, y, w, h), Sample(img->comps[1], x, y, w, h),
                 Sample(img->comps[2], x, y, w, h));
      }
    }
  }
  out.image = std::move(image);
  return true;
}

// OpenJPEG allocates a tile-part's stated length (Psot) before it reads it, so a damaged
// length asks for gigabytes. A length past the end of the data becomes 0 ("up to the end of
// the codestream"), which is legal. FF 90 cannot occur inside entropy-coded data (the coder
// stuffs a bit after every FF), so every FF 90 00 0A is a tile-part header.
bool ClampTilePartLengths(const uint8_t* data, size_t size, std::vector<uint8_t>& patched) {
  bool changed = false;
  for (size_t i = 0; i + 10 <= size; ++i) {
    if (data[i] != 0xFF || data[i + 1] != 0x90 || data[i + 2] != 0 || data[i + 3] != 10) continue;
    const uint32_t psot =
        uint32_t(data[i + 6]) << 24 | uint32_t(data[i + 7]) << 16 | uint32_t(data[i + 8]) << 8 | data[i + 9];
    if (psot <= size - i) continue;
    if (!changed) patched.assign(data, data + size);
    std::memset(patched.data() + i + 6, 0, 4);
    changed = true;
  }
  return changed;
}

}  // namespace

bool DecodeJp2Picture(const BYTE* data, size_t size, int minSide, PictureResult& out) {
  OPJ_CODEC_FORMAT format;
  if (size >= 12 && std::memcmp(data, "\x00\x00\x00\x0CjP  ", 8) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (size >= 4 && std::memcmp(data, "\xFF\x4F\xFF\x51", 4) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    out.error = "JPEG 2000: no signature";
    return false;
  }
  Jp2Header header;
  uint32_t reduce = 0;
  if (!ReadJp2Header(data, size, header, out.error)) return false;
  if (!Jp2ReduceFactor(header, size, minSide, reduce)) {
    out.error = "JPEG 2000: too large for its bytes at every resolution";
    return false;
  }
  std::vector<uint8_t> patched;
  if (ClampTilePartLengths(data, size, patched)) data = patched.data();
  Jp2Source src{data, size, 0};
  opj_stream_t* stream = opj_stream_create(64 * 1024, OPJ_TRUE);
  opj_stream_set_user_data(stream, &src, nullptr);
  opj_stream_set_user_data_length(stream, size);
  opj_stream_set_read_function(stream, Jp2Read);
  opj_stream_set_skip_function(stream, Jp2Skip);
  opj_stream_set_seek_function(stream, Jp2Seek);
  opj_codec_t* codec = opj_create_decompress(format);
  opj_set_info_handler(codec, Jp2Quiet, nullptr);
  opj_set_warning_handler(codec, Jp2Quiet, nullptr);
  opj_set_error_handler(codec, Jp2Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  params.cp_reduce = reduce;
  opj_image_t* image = nullptr;
  bool ok = false;
  // OpenJPEG must have read the header we checked.
  if (opj_setup_decoder(codec, &params) && opj_decoder_set_strict_mode(codec, OPJ_FALSE) &&
      opj_read_header(stream, codec, &image) && image && image->x1 > image->x0 && image->y1 > image->y0 &&
      image->x1 - image->x0 == header.width && image->y1 - image->y0 == header.height &&
      image->numcomps == header.components) {
    const bool decoded = opj_decode(codec, stream, image) != 0;
    opj_end_decompress(codec, stream);
    ok = ToImage(image, reduce, out);
    out.partial = ok && !decoded;
  }
  if (!ok) out.error = "JPEG 2000: not decodable";
  opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return ok;
}
