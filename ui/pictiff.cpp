// TIFF through libtiff over the bytes in memory; libtiff's RGBA reader handles the colour
// spaces and compressions, and with stop-on-error off it keeps what it could read.
#include <tiffio.h>

#include <cstring>
#include <mutex>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

struct TiffSource {
  const BYTE* data;
  toff_t size;
  toff_t pos;
};

tsize_t TiffRead(thandle_t h, tdata_t buffer, tsize_t count) {
  auto* src = static_cast<TiffSource*>(h);
  if (count <= 0 || src->pos >= src->size) return 0;
  const toff_t n = std::min<toff_t>(toff_t(count), src->size - src->pos);
  std::memcpy(buffer, src->data + src->pos, size_t(n));
  src->pos += n;
  return tsize_t(n);
}

tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }

toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* src = static_cast<TiffSource*>(h);
  toff_t base = whence == SEEK_CUR ? src->pos : whence == SEEK_END ? src->size : 0;
  if (offset > ~toff_t(0) - base) return toff_t(-1);
  src->pos = base + offset;
  return src->pos;
}

int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->size; }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

bool HasNonWhitePixel(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (row[x] != 0xFFFFFFFFu) return true;
  }
  return false;
}

int TiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Decoded bytes per stored byte at most: raw data makes itself, a PackBits run 128 bytes out
// of 2; the other codecs get the general bound.
uint64_t TiffExpansion(uint16_t compression) {
  if (compression == COMPRESSION_NONE) return 1;
  if (compression == COMPRESSION_PACKBITS) return 64;
  return PICTURE_MAX_EXPANSION;
}

// The stored bytes of the strips (or tiles) that lie inside the file; overlapping ones count
// once at most, as the whole file.
uint64_t TiffBytesPresent(TIFF* tif, uint64_t fileSize) {
  const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint64_t present = 0;
  for (uint32_t i = 0; i < count && present < fileSize; ++i) {
    const uint64_t at = TIFFGetStrileOffset(tif, i), length = TIFFGetStrileByteCount(tif, i);
    if (at < fileSize) present += std::min(length, fileSize - at);
  }
  return std::min(present, fileSize);
}

// The rows worth a raster: those the stored bytes can make. Zero when a strip or tile alone
// would decode to more than the bytes can make, since libtiff sets aside a whole one at once.
uint32_t TiffRowsPresent(TIFF* tif, uint64_t fileSize, uint32_t height) {
  uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  const uint64_t expansion = TiffExpansion(compression);
  const uint64_t present = TiffBytesPresent(tif, fileSize);
  const uint64_t piece = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  if (present == 0 || (compression != COMPRESSION_NONE && piece / expansion > present)) return 0;
  const uint64_t rowBytes = TIFFScanlineSize64(tif) * (planar == PLANARCONFIG_SEPARATE ? samples : 1);
  return PictureRowsPresent(present, expansion, rowBytes, height);
}

}  // namespace

bool DecodeTiffPicture(const BYTE* data, size_t size, PictureResult& out) {
  if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    out.error = "TIFF: no byte-order mark";
    return false;
  }
  TiffSource src{data, toff_t(size), 0};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(PICTURE_MAX_PIXELS * 4));
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffQuiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffQuiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("memory", "rm", &src, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) {
    out.error = "TIFF: unreadable header";
    return false;
  }
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  bool ok = false;
  const uint32_t rows = PictureSizeAllowed(width, height) ? TiffRowsPresent(tif, size, height) : 0;
  if (!PictureSizeAllowed(width, height)) {
    out.error = "TIFF: size refused";
  } else if (rows == 0) {
    out.error = "TIFF: no pixel data";
  } else if (!PictureDecodeFits(width, rows)) {
    out.error = "TIFF: over the decode budget";
  } else {
    QImage image(int(width), int(rows), QImage::Format_RGBA8888);
    if (!image.isNull()) {
      image.fill(Qt::white);
      // The RGBA reader writes whole 32-bit pixels, R in the lowest byte: RGBA8888 here.
      char message[1024] = {};
      TIFFRGBAImage reader;
      if (TIFFRGBAImageOK(tif, message) && TIFFRGBAImageBegin(&reader, tif, 0, message)) {
        reader.req_orientation = ORIENTATION_TOPLEFT;
        ok = TIFFRGBAImageGet(&reader, reinterpret_cast<uint32_t*>(image.bits()), width, rows) != 0;
        TIFFRGBAImageEnd(&reader);
        // A strip that failed leaves white rows; the rest is worth showing, when there is any.
        if (!ok) out.partial = ok = HasNonWhitePixel(image);
        out.partial = out.partial || rows < height;
      } else {
        out.error = std::string("TIFF: ") + message;
      }
      if (ok) out.image = image.bytesPerLine() == int(width) * 4 ? std::move(image) : QImage();
      ok = ok && !out.image.isNull();
    }
  }
  TIFFClose(tif);
  return ok;
}
