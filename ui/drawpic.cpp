/*
 * Decodes in-memory skin pictures and BMP blocks into QImages. DecodePicture sends blocks starting
 * with "BM" through LoadBmpFromMem, which bounds-checks headers and rows in BmpFitsBlock before Qt
 * reads them, and leaves other data to Qt's format detection. DrawPic paints the result through a
 * temporary CDC, LoadSkinCImage resolves a path through the replaceable lookup and premultiplies
 * alpha, and LoadPngResource caches one process-wide image.
 */
#include "ui/drawpic.h"

#include <cstring>

#include "core/trace.h"
#include "platform/byteorder.h"
#include "ui/respictures.h"

namespace {

SkinImageLookup g_lookup = nullptr;
QImage g_pngResource;

constexpr DWORD kFileHeader = 14;
constexpr DWORD kCoreHeader = 12;

// Checks that the headers and the uncompressed pixel rows the header promises lie inside the block.
bool BmpFitsBlock(const BYTE* bmp, DWORD size) {
  // Needs the 14-byte file header plus the 4-byte size field of the info header.
  if (size < kFileHeader + 4) return false;
  const DWORD infoSize = Le32(bmp + kFileHeader);
  if (infoSize < kCoreHeader || infoSize > size - kFileHeader) return false;
  const DWORD offBits = Le32(bmp + 10);
  // Pixel data must start after both headers and no later than the block's end.
  if (offBits < kFileHeader + infoSize || offBits > size) return false;
  if (infoSize == kCoreHeader) return true;  // old header: Qt checks the rest
  // Width, height and bit count sit within the first 16 bytes of the info header; compression
  // counts as 0 when the header ends before it.
  if (infoSize < 16) return false;
  const int64_t width = int32_t(Le32(bmp + kFileHeader + 4));
  const int64_t height = int32_t(Le32(bmp + kFileHeader + 8));
  const int bpp = Le16(bmp + kFileHeader + 14);
  const DWORD compression = infoSize >= 20 ? Le32(bmp + kFileHeader + 16) : 0;
  if (width <= 0 || height == 0 || width > 32768 || (height < 0 ? -height : height) > 32768) return false;
  // Only compression 0 and bit-field data (3) have a fixed row size that can be checked here.
  if (compression != 0 && compression != 3) return true;  // run-length data: Qt bounds its reads
  // Rows pad to whole 32-bit words: width 10 at 24 bits gives (240 + 31) / 32 * 4 = 32 bytes, so
  // 10 rows need 320 bytes after offBits. A negative height counts by its magnitude.
  const int64_t stride = (width * bpp + 31) / 32 * 4;
  const int64_t rows = height < 0 ? -height : height;
  return stride * rows <= int64_t(size - offBits);
}

bool DecodePicture(const SkinImage* picture, QImage& out) {
  if (!picture || !picture->data || picture->size == 0) return false;
  if (picture->size >= 2 && picture->data[0] == 'B' && picture->data[1] == 'M')
    return LoadBmpFromMem(out, picture->data, picture->size);
  return out.loadFromData(picture->data, int(picture->size));
}

}  // namespace

SkinImageLookup SetSkinImageLookup(SkinImageLookup lookup) {
  SkinImageLookup old = g_lookup;
  g_lookup = lookup;
  return old;
}

const SkinImage* FindSkinImage(const CString& relativePath) {
  // With no lookup installed, the configuration archive's table answers.
  return g_lookup ? g_lookup(relativePath) : GetSkinImage(relativePath);
}

BOOL LoadBmpFromMem(QImage& bitmap, const BYTE* bmpFile, DWORD size) {
  if (!bmpFile || size < 15 || bmpFile[0] != 'B' || bmpFile[1] != 'M') return FALSE;
  if (!BmpFitsBlock(bmpFile, size)) return FALSE;
  QImage img;
  if (!img.loadFromData(bmpFile, int(size), "BMP") || img.isNull()) return FALSE;
  bitmap = img.convertToFormat(QImage::Format_RGB32);
  return TRUE;
}

void DrawPic(CDC* dc, const SkinImage* picture, int x, int y) {
  if (!dc) return;
  QImage img;
  // A null picture returns silently; only a non-null one that fails to decode is traced.
  if (!DecodePicture(picture, img)) {
    if (picture)
      TracePointerError(u"DrawPic Pointer error ********************************", u"base/drawpic", 122);
    return;
  }
  CDC src;
  src.SetImage(img);
  dc->BitBlt(x, y, img.width(), img.height(), &src, 0, 0);
}

BOOL LoadSkinCImage(const CString& relativePath, QImage& image) {
  QImage img;
  if (!DecodePicture(FindSkinImage(relativePath), img)) return FALSE;
  // Without an alpha channel every pixel is opaque, so a plain conversion needs no multiplying.
  if (!img.hasAlphaChannel()) {
    image = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return TRUE;
  }
  // The loop edits unpremultiplied ARGB32 in place; the result is then re-wrapped under the
  // premultiplied format and copied, because the wrapper only borrows img's bits.
  img = img.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const QRgb p = line[x];
      const int a = qAlpha(p);
      // Truncating integer premultiply: (200, 100, 50) at alpha 128 becomes (100, 50, 25).
      line[x] = qRgba(qRed(p) * a / 255, qGreen(p) * a / 255, qBlue(p) * a / 255, a);
    }
  }
  // The channels are premultiplied already: relabel the bits without converting again.
  image = QImage(img.constBits(), img.width(), img.height(), img.bytesPerLine(),
                 QImage::Format_ARGB32_Premultiplied)
              .copy();
  return TRUE;
}

BOOL LoadPngResource() {
  QImage img;
  // On failure the cached image keeps its previous content.
  if (!LoadResIcon(IDR_PNG_PANE, img)) return FALSE;
  g_pngResource = img;
  return TRUE;
}

const QImage& GetPngResourceImage() { return g_pngResource; }
