/*
 * Chooses a reader for bytes in memory and keeps the decoded picture in CPicture.
 * GetImageFormatFromHeader checks the signature table in its order, then the icon, PNM, ANI, WebP
 * and TGA tests, and DecodeAs sends a format code to its reader, which fills a PictureResult.
 * Decode either keeps to the caller's format or tries the sniffed format first and then each other
 * reader in PictureTryOrder. Each try gets a fresh result, and the winning image passes through
 * SetImage, which drops a picture outside the size caps.
 */
#include "ui/picture.h"

#include <cstring>

#include "ui/metafilechild.h"
#include "ui/picturecodecs.h"

namespace {

// False instead of reading past size when the mark would run beyond the bytes.
bool Has(const BYTE* data, size_t size, size_t at, const char* magic, size_t n) {
  return at + n <= size && std::memcmp(data + at, magic, n) == 0;
}

// One row per sniffed format; the first match wins, in the table's order.
struct SniffRow {
  size_t at;
  const char* magic;
  size_t length;
  int format;
};

// Order matters: the first matching row decides the format. The enhanced metafile mark lies at
// byte 41, not at the start.
const SniffRow kSniff[] = {
    {0, "\xFF\xD8", 2, PICTURE_JPEG},
    {0, "BM", 2, PICTURE_BMP},
    {0, "\x89PNG", 4, PICTURE_PNG},
    {0, "GIF8", 4, PICTURE_GIF},
    {0, "II*\0", 4, PICTURE_TIFF},
    {0, "MM\0*", 4, PICTURE_TIFF},
    {0, "8BPS", 4, PICTURE_PSD},
    {0, "\xD7\xCD\xC6\x9A", 4, PICTURE_WMF},
    {0, "\x01\x00\x09\x00", 4, PICTURE_WMF},
    {0, "\x02\x00\x09\x00", 4, PICTURE_WMF},
    {41, "EMF", 3, PICTURE_WMF},
    {0, "\x00\x00\x00\x0CjP  ", 8, PICTURE_JP2},
    {0, "\xFF\x4F\xFF\x51", 4, PICTURE_JP2},
    {0, "\x59\xA6\x6A\x95", 4, PICTURE_RAS},
    {0, "\x8AMNG", 4, PICTURE_MNG},
};

// The first test wants 0,0,1,0 at the start with byte 5 zero. The second wants the run 0,0,1,0
// from byte 3.
bool IsIcon(const BYTE* d, size_t size) {
  if (size >= 6 && d[0] == 0 && d[1] == 0 && d[2] == 1 && d[3] == 0 && d[5] == 0) return true;
  return size >= 7 && d[3] == 0 && d[4] == 0 && d[5] == 1 && d[6] == 0;
}

// Also needs a blank or '#' after the digit, which DecodePnmPicture itself does not require.
bool IsPnm(const BYTE* d, size_t size) {
  return size >= 3 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6' &&
         (d[2] == ' ' || d[2] == '\n' || d[2] == '\r' || d[2] == '\t' || d[2] == '#');
}

bool IsAni(const BYTE* d, size_t size) { return Has(d, size, 0, "RIFF", 4) && Has(d, size, 8, "ACON", 4); }
bool IsWebp(const BYTE* d, size_t size) { return Has(d, size, 0, "RIFF", 4) && Has(d, size, 8, "WEBP", 4); }

}  // namespace

int GetImageFormatFromHeader(const BYTE* data, size_t size) {
  if (!data) return PICTURE_UNKNOWN;
  for (const SniffRow& row : kSniff) {
    // Only input that matched none of the start-of-file marks above reaches this test. An icon is
    // then named before its byte 41 can be read as "EMF".
    if (row.format == PICTURE_WMF && row.at == 41) {
      // The icon forms come before the enhanced metafile's mark at byte 41.
      if (IsIcon(data, size)) return PICTURE_ICO;
    }
    if (Has(data, size, row.at, row.magic, row.length)) return row.format;
  }
  if (IsIcon(data, size)) return PICTURE_ICO;
  if (IsPnm(data, size)) return PICTURE_PNM;
  if (IsAni(data, size)) return PICTURE_ANI;
  if (IsWebp(data, size)) return PICTURE_WEBP;
  // TGA comes last because it has no fixed mark, only a header plausibility test.
  if (LooksLikeTga(data, size)) return PICTURE_TGA;
  return PICTURE_UNKNOWN;
}

// Built once on first call and shared afterwards.
const std::vector<int>& PictureTryOrder() {
  static const std::vector<int> order = {PICTURE_JPEG, PICTURE_PNG, PICTURE_BMP, PICTURE_GIF,  PICTURE_TIFF,
                                         PICTURE_ICO,  PICTURE_PSD, PICTURE_TGA, PICTURE_JP2,  PICTURE_PNM,
                                         PICTURE_RAS,  PICTURE_ANI, PICTURE_MNG, PICTURE_WEBP, PICTURE_RAW};
  return order;
}

namespace {

// TIFF, PNM, Sun raster, PSD and ANI ignore minSide. BMP, GIF, ICO, MNG and WebP share one reader,
// which is told the format code.
bool DecodeAs(int format, const BYTE* data, size_t size, int minSide, PictureResult& out) {
  switch (format) {
    case PICTURE_JPEG:
      return DecodeJpegPicture(data, size, minSide, out);
    case PICTURE_PNG:
      return DecodePngPicture(data, size, minSide, out);
    case PICTURE_TIFF:
      return DecodeTiffPicture(data, size, out);
    case PICTURE_JP2:
      return DecodeJp2Picture(data, size, minSide, out);
    case PICTURE_RAW:
      return DecodeRawPicture(data, size, minSide, out);
    case PICTURE_PNM:
      return DecodePnmPicture(data, size, out);
    case PICTURE_RAS:
      return DecodeSunRasterPicture(data, size, out);
    case PICTURE_PSD:
      return DecodePsdPicture(data, size, out);
    case PICTURE_ANI:
      return DecodeAniPicture(data, size, out);
    case PICTURE_TGA:
      return DecodeTgaPicture(data, size, minSide, out);
    case PICTURE_BMP:
    case PICTURE_GIF:
    case PICTURE_ICO:
    case PICTURE_MNG:
    case PICTURE_WEBP:
      return DecodeQtPicture(data, size, format, out);
    case PICTURE_WMF:
      return DrawMetafileBounded(data, size, minSide, out);
    default:
      out.error = "Decode: Unknown or wrong format";
      return false;
  }
}

}  // namespace

bool CPicture::Decode(const BYTE* data, size_t size, int format) {
  return Decode(data, size, format, Options{});
}

bool CPicture::Decode(const BYTE* data, size_t size, int format, const Options& options) {
  Clear();
  if (!data || size == 0) {
    m_error = "no bytes";
    return false;
  }
  if (size > PICTURE_MAX_INPUT) {
    m_error = "input too large";
    return false;
  }
  PictureResult result;
  if (format != PICTURE_UNKNOWN) {
    // With an explicit format nothing else is tried. The generic error is used only when the
    // reader gave none.
    if (!DecodeAs(format, data, size, options.minSide, result)) {
      m_error = result.error.empty() ? "Decode: Unknown or wrong format" : result.error;
      m_noteKey = result.noteKey;
      return false;
    }
  } else {
    const int sniffed = GetImageFormatFromHeader(data, size);
    bool done = sniffed != PICTURE_UNKNOWN && DecodeAs(sniffed, data, size, options.minSide, result);
    m_noteKey = done ? nullptr : result.noteKey;  // the format the bytes name, when it told
    for (int f : PictureTryOrder()) {
      if (done) break;
      if (f == sniffed) continue;
      // A fresh result, so the error, partial flag or image of a failed try cannot carry over.
      result = PictureResult{};
      done = DecodeAs(f, data, size, options.minSide, result);
    }
    if (!done) {
      m_error = "Decode: Unknown or wrong format";
      return false;
    }
    m_noteKey = nullptr;
  }
  SetImage(std::move(result.image), result.partial);
  // False when SetImage dropped an image outside the caps.
  return IsValid();
}

bool CPicture::IsGrayScale() const {
  if (m_image.isNull()) return false;
  if (m_image.format() == QImage::Format_Grayscale8 || m_image.format() == QImage::Format_Grayscale16)
    return true;
  // Palette and mono pictures count only when every colour is grey. An RGB32 picture never counts,
  // even when it is all grey.
  if (m_image.format() == QImage::Format_Indexed8 || m_image.format() == QImage::Format_Mono ||
      m_image.format() == QImage::Format_MonoLSB)
    return m_image.allGray();
  return false;
}

void CPicture::IncreaseBpp24() {
  // Deep pictures and grey ones are left as they are.
  if (m_image.isNull() || m_image.depth() >= 24 || IsGrayScale()) return;
  m_image = m_image.convertToFormat(QImage::Format_RGB32);
}

bool CPicture::Resample(int width, int height) {
  if (m_image.isNull() || width <= 0 || height <= 0) return false;
  // The given size is taken exactly, and the aspect ratio may change.
  QImage scaled = m_image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  if (scaled.isNull()) return false;
  m_image = std::move(scaled);
  return true;
}

bool CPicture::EncodeJpeg(std::vector<BYTE>& out, int quality) const {
  // out is emptied even when encoding is refused.
  out.clear();
  return !m_image.isNull() && EncodeJpegPicture(m_image, quality, out);
}

void CPicture::SetImage(QImage image, bool partial) {
  // An image beyond the size caps is replaced by a null one.
  if (!image.isNull() && !PictureSizeAllowed(uint64_t(image.width()), uint64_t(image.height())))
    image = QImage();
  m_image = std::move(image);
  // The partial flag is never set without an image.
  m_partial = partial && !m_image.isNull();
}

void CPicture::Clear() {
  m_image = QImage();
  m_partial = false;
  m_error.clear();
  m_noteKey = nullptr;
}
