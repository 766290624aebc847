// GIF, BMP, ICO and what the installed Qt image plugins read (WebP, MNG, ...): Qt's
// own readers, with the size checked before the pixels are allocated.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cstring>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

const char* QtFormatName(int format) {
  switch (format) {
    case PICTURE_BMP:
      return "bmp";
    case PICTURE_GIF:
      return "gif";
    case PICTURE_ICO:
      return "ico";
    case PICTURE_MNG:
      return "mng";
    case PICTURE_WEBP:
      return "webp";
    default:
      return nullptr;
  }
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The MNG reader sets aside a buffer for every image object by that object's own header, not
// by the frame size Qt reports: each must be within the caps, and all of them together within
// the decode budget. Objects whose size comes from other objects (clones, pastes, magnified
// copies) cannot be bounded here, so a file that makes them is not read.
bool MngObjectsAllowed(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  for (size_t pos = 8; pos + 8 <= size;) {
    const uint32_t length = Be32(data + pos);
    const size_t present = std::min<size_t>(length, size - pos - 8);  // a last chunk may be cut short
    const uint8_t* type = data + pos + 4;
    const uint8_t* body = data + pos + 8;
    auto is = [&](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (is("MAGN") || is("CLON") || is("PAST")) return false;
    uint64_t w = 0, h = 0;
    if ((is("MHDR") || is("IHDR") || is("JHDR") || is("BASI")) && present >= 8) {
      w = Be32(body), h = Be32(body + 4);
    } else if (is("DHDR") && present >= 12) {
      w = Be32(body + 4), h = Be32(body + 8);  // the block a delta image covers
    }
    if (w || h) {
      if (!PictureSizeAllowed(w, h)) return false;
      if (!is("MHDR")) total += w * h;
      if (total > PICTURE_DECODE_MAX_PIXELS) return false;
    }
    if (present < length || size - pos - 8 - present < 4) break;
    pos += 12 + present;
  }
  return true;
}

}  // namespace

bool DecodeQtPicture(const BYTE* data, size_t size, int format, PictureResult& out) {
  if (size > size_t(INT32_MAX)) return false;
  const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  const char* name = QtFormatName(format);
  QImageReader reader(&buffer, name ? QByteArray(name) : QByteArray());
  reader.setDecideFormatFromContent(name == nullptr);
  reader.setAllocationLimit(int(PICTURE_DECODE_MAX_PIXELS * 4 >> 20));
  // The declared size, against the caps, the decode budget (these readers read whole) and what
  // the bytes present can make.
  const QSize s = reader.size();
  if (s.isValid() && (!PictureSizeAllowed(uint64_t(s.width()), uint64_t(s.height())) ||
                      uint64_t(s.width()) * uint64_t(s.height()) > PICTURE_DECODE_MAX_PIXELS ||
                      PictureRowsPresent(size, PICTURE_MAX_EXPANSION, uint64_t(s.width()),
                                         uint32_t(s.height())) < uint32_t(s.height()))) {
    out.error = "size refused";
    return false;
  }
  // Qt's JPEG reader has no work limit of its own and reads whole: a multi-scan JPEG whose
  // coefficients and picture together would be over the budget ours keeps is left to ours,
  // which refuses it or reads it scaled down.
  JpegWork jpeg;
  if ((reader.format() == "jpeg" || (size >= 2 && data[0] == 0xFF && data[1] == 0xD8)) &&
      (!MeasureJpegWork(data, size, jpeg) ||
       (jpeg.multiScan && (jpeg.coefficientBytes > uint64_t(PICTURE_JPEG_MAX_WORK_BYTES) ||
                           uint64_t(jpeg.width) * jpeg.height > PICTURE_JPEG_MULTISCAN_MAX_PIXELS)))) {
    out.error = "JPEG: over the work budget of a whole read";
    return false;
  }
  const bool mng =
      size >= 4 && (std::memcmp(data, "\x8AMNG", 4) == 0 || std::memcmp(data, "\x8BJNG", 4) == 0);
  if ((mng || reader.format() == "mng" || reader.format() == "jng") && !MngObjectsAllowed(data, size)) {
    out.error = "MNG: image objects refused";
    return false;
  }
  QImage image;
  if (!reader.read(&image) || image.isNull()) {
    out.error = reader.errorString().toStdString();
    return false;
  }
  out.image = std::move(image);
  return true;
}
