// Camera raw through LibRaw: the embedded preview first (a JPEG or a bitmap, fast and what
// the camera showed), a half-size decode of the sensor data only when there is none.
#include <libraw/libraw.h>

#include <memory>

#include "ui/picturecodecs.h"

namespace {

// Passed to LibRaw as max_raw_memory_mb before open_buffer, so the library refuses raw data
// needing more than this many megabytes for one file.
constexpr unsigned RAW_MAX_MEMORY_MB = 512;

// Accepts only 8-bit bitmaps of three colours or one, and checks that the buffer holds
// width*height*colors bytes before reading any. Each pixel becomes opaque RGB32, and a one-colour
// sample is repeated into all three channels. For example, 4000x3000 with 3 colours needs
// 36,000,000 bytes.
bool BitmapToImage(const libraw_processed_image_t* p, PictureResult& out) {
  if (!p || p->type != LIBRAW_IMAGE_BITMAP || p->bits != 8 || (p->colors != 3 && p->colors != 1))
    return false;
  if (!PictureSizeAllowed(p->width, p->height)) return false;
  const size_t need = size_t(p->width) * p->height * p->colors;
  if (p->data_size < need) return false;
  QImage image(int(p->width), int(p->height), QImage::Format_RGB32);
  if (image.isNull()) return false;
  const unsigned char* src = p->data;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x, src += p->colors)
      line[x] = p->colors == 3 ? qRgb(src[0], src[1], src[2]) : qRgb(src[0], src[0], src[0]);
  }
  out.image = std::move(image);
  return true;
}

// A JPEG preview goes to the shared JPEG reader, which may decode smaller for minSide. Any other
// preview goes through BitmapToImage, which refuses anything but an 8-bit bitmap. Once the preview
// buffer has been made, it is freed on every path.
bool FromThumbnail(LibRaw& raw, int minSide, PictureResult& out) {
  if (raw.unpack_thumb() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* thumb = raw.dcraw_make_mem_thumb(&err);
  if (!thumb) return false;
  bool ok = false;
  if (thumb->type == LIBRAW_IMAGE_JPEG)
    ok = DecodeJpegPicture(thumb->data, thumb->data_size, minSide, out);
  else
    ok = BitmapToImage(thumb, out);
  LibRaw::dcraw_clear_mem(thumb);
  return ok;
}

bool FromSensor(LibRaw& raw, PictureResult& out) {
  // Both settings must be in place before dcraw_process runs. half_size gives half of each side,
  // and the white balance is the camera's own.
  raw.imgdata.params.half_size = 1;
  raw.imgdata.params.use_camera_wb = 1;
  if (raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS) return false;
  int err = 0;
  libraw_processed_image_t* image = raw.dcraw_make_mem_image(&err);
  if (!image) return false;
  const bool ok = BitmapToImage(image, out);
  LibRaw::dcraw_clear_mem(image);
  return ok;
}

}  // namespace

bool DecodeRawPicture(const uint8_t* data, size_t size, int minSide, PictureResult& out) {
  // Below 64 bytes the buffer is refused before any LibRaw object is built.
  if (size < 64) {
    out.error = "raw: too short";
    return false;
  }
  // LibRaw is large: keep it off the stack of the thread that decodes.
  auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  raw->imgdata.params.max_raw_memory_mb = RAW_MAX_MEMORY_MB;
  if (raw->open_buffer(const_cast<uint8_t*>(data), size) != LIBRAW_SUCCESS) {
    out.error = "raw: not a camera raw file";
    return false;
  }
  const auto& s = raw->imgdata.sizes;
  // Checked on the full sensor size right after open_buffer, before either the preview or the
  // sensor data is unpacked.
  if (!PictureSizeAllowed(s.raw_width, s.raw_height)) {
    out.error = "raw: size refused";
    return false;
  }
  if (FromThumbnail(*raw, minSide, out)) return true;
  // A failed preview may have left an error or an image in out, so out is reset before the sensor
  // decode fills it.
  out = PictureResult{};
  if (FromSensor(*raw, out)) return true;
  out.error = "raw: neither preview nor sensor data decodable";
  return false;
}
