// GIF, BMP, ICO and what the installed Qt image plugins read (TGA, WebP, MNG, ...): Qt's
// own readers, with the size checked before the pixels are allocated.
#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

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
    case PICTURE_TGA:
      return "tga";
    case PICTURE_MNG:
      return "mng";
    case PICTURE_WEBP:
      return "webp";
    default:
      return nullptr;
  }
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
  reader.setAllocationLimit(int(PICTURE_MAX_PIXELS * 4 >> 20));
  // The declared size, against the caps and against what the bytes present can make.
  const QSize s = reader.size();
  if (s.isValid() && (!PictureSizeAllowed(uint64_t(s.width()), uint64_t(s.height())) ||
                      PictureRowsPresent(size, PICTURE_MAX_EXPANSION, uint64_t(s.width()),
                                         uint32_t(s.height())) < uint32_t(s.height()))) {
    out.error = "size refused";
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
