// Our own readers for two simple formats no library we link reads: the portable any-map
// family (P1-P6) and Sun raster files.
#include <cstring>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

// A cursor over the bytes for the text header of a PNM file.
struct PnmCursor {
  // The whole input; size bounds every read.
  const BYTE* d;
  size_t size;
  // The next byte to read; it starts after the two-byte signature.
  size_t pos = 0;

  // A '#' comment runs to the end of its line. The loop stops at the first other character, or at
  // the end with pos == size.
  void SkipBlanks() {
    while (pos < size) {
      if (d[pos] == '#') {
        while (pos < size && d[pos] != '\n' && d[pos] != '\r') ++pos;
      } else if (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r') {
        ++pos;
      } else {
        break;
      }
    }
  }
  // False when no digit is at pos or when the value passes max. The check runs after each digit,
  // so the 64-bit v never holds more than max*10+9.
  bool Number(uint32_t& value, uint32_t max) {
    SkipBlanks();
    if (pos >= size || d[pos] < '0' || d[pos] > '9') return false;
    uint64_t v = 0;
    while (pos < size && d[pos] >= '0' && d[pos] <= '9') {
      v = v * 10 + uint64_t(d[pos++] - '0');
      if (v > max) return false;
    }
    value = uint32_t(v);
    return true;
  }
};

// Values above maxval are clamped first, then mapped to 0..255. For example, v=512 with
// maxval=1023 gives 127. maxval must not be 0: the header rejects 0, and bitmaps pass 1.
uchar Scale(uint32_t v, uint32_t maxval) { return uchar(std::min<uint32_t>(v, maxval) * 255u / maxval); }

}  // namespace

bool DecodePnmPicture(const BYTE* data, size_t size, PictureResult& out) {
  if (size < 3 || data[0] != 'P' || data[1] < '1' || data[1] > '6') {
    out.error = "PNM: no signature";
    return false;
  }
  const int kind = data[1] - '0';
  // P1 and P4 are bitmaps with no maxval, P1 to P3 are text, and P3 and P6 have three channels.
  const bool bitmap = kind == 1 || kind == 4, ascii = kind <= 3;
  const int channels = (kind == 3 || kind == 6) ? 3 : 1;
  PnmCursor c{data, size, 2};
  uint32_t w = 0, h = 0, maxval = 1;
  // For bitmaps maxval stays 1, so the header holds only two numbers.
  if (!c.Number(w, PICTURE_MAX_SIDE) || !c.Number(h, PICTURE_MAX_SIDE) ||
      (!bitmap && (!c.Number(maxval, 65535) || maxval == 0)) || !PictureSizeAllowed(w, h)) {
    out.error = "PNM: bad header";
    return false;
  }
  // Binary rasters start right after exactly one byte following the last header number.
  if (!ascii) ++c.pos;  // the single blank before the raster
  const size_t sampleBytes = maxval > 255 ? 2 : 1;
  // P4 packs 8 pixels per byte and pads each row to a whole byte, so w=10 takes 2 bytes.
  const size_t rowBytes = kind == 4 ? (w + 7) / 8 : size_t(w) * channels * sampleBytes;
  // Only the rows the bytes can hold get pixels: a plain bit takes a byte, a plain sample a
  // digit and a blank (the last one without).
  const size_t avail = c.pos < size ? size - c.pos : 0;
  // Text grey with w=100 and 399 bytes left gives (399+1)/2 = 200 samples, which is 2 rows.
  const uint32_t rowsFit = !ascii   ? PictureRowsPresent(avail, 1, rowBytes, h)
                           : bitmap ? PictureRowsPresent(avail, 1, w, h)
                                    : PictureRowsPresent((avail + 1) / 2, 1, size_t(w) * channels, h);
  if (rowsFit == 0) {
    out.error = "PNM: no pixel data";
    return false;
  }
  if (!PictureDecodeFits(w, rowsFit)) {
    out.error = "PNM: over the decode budget";
    return false;
  }
  QImage image(int(w), int(rowsFit), QImage::Format_RGB32);
  if (image.isNull()) return false;
  uint32_t rowsDone = 0;
  for (uint32_t y = 0; y < rowsFit; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    // Stops before a binary row that the bytes cannot fully hold.
    if (!ascii && (c.pos > size || size - c.pos < rowBytes)) break;
    bool rowOk = true;
    for (uint32_t x = 0; x < w && rowOk; ++x) {
      uint32_t s[3] = {0, 0, 0};
      for (int k = 0; k < channels; ++k) {
        if (ascii) {
          if (bitmap) {
            c.SkipBlanks();
            if (c.pos >= size || (data[c.pos] != '0' && data[c.pos] != '1'))
              rowOk = false;
            else
              s[k] = data[c.pos++] == '1' ? 0 : 1;
          } else {
            // A text sample above 65535 fails the row. One above maxval is clamped by Scale.
            rowOk = rowOk && c.Number(s[k], 65535);
          }
        } else if (kind == 4) {
          // Bits are read from the row start at c.pos, highest bit first.
          s[k] = ((data[c.pos + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
        } else {
          const BYTE* p = data + c.pos + (size_t(x) * channels + k) * sampleBytes;
          // 16-bit samples are big-endian.
          s[k] = sampleBytes == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
        }
      }
      // A bad sample ends decoding. Only the rows already finished are kept.
      if (!rowOk) break;
      const uint32_t m = bitmap ? 1 : maxval;
      line[x] = channels == 3 ? qRgb(Scale(s[0], m), Scale(s[1], m), Scale(s[2], m))
                              : qRgb(Scale(s[0], m), Scale(s[0], m), Scale(s[0], m));
    }
    if (!rowOk) break;
    if (!ascii) c.pos += rowBytes;
    rowsDone = y + 1;
  }
  if (rowsDone == 0) {
    out.error = "PNM: no pixel data";
    return false;
  }
  // A picture with fewer rows than the header declares is marked partial, and the image is cut to
  // the finished rows.
  out.partial = rowsDone < h;
  out.image = rowsDone < rowsFit ? image.copy(0, 0, int(w), int(rowsDone)) : std::move(image);
  return true;
}

namespace {

// Big-endian 32-bit read; the caller makes sure 4 bytes exist.
uint32_t Be32(const BYTE* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Of these, only RAS_BYTE_ENCODED and RAS_FORMAT_RGB change decoding.
constexpr uint32_t RAS_OLD = 0, RAS_STANDARD = 1, RAS_BYTE_ENCODED = 2, RAS_FORMAT_RGB = 3;

// The raster's bytes, unpacked from the byte-encoded form (0x80 n v: n+1 copies of v; 0x80 0:
// one 0x80), at most `want` bytes.
std::vector<BYTE> RasterBytes(const BYTE* p, size_t n, uint32_t type, size_t want) {
  // Any type but byte-encoded is used as stored, up to want bytes.
  if (type != RAS_BYTE_ENCODED) return std::vector<BYTE>(p, p + std::min(n, want));
  std::vector<BYTE> out;
  out.reserve(std::min(want, n * 4));
  for (size_t i = 0; i < n && out.size() < want;) {
    if (p[i] != 0x80) {
      out.push_back(p[i++]);
    } else if (i + 1 < n && p[i + 1] == 0) {
      out.push_back(0x80);
      i += 2;
    } else if (i + 2 < n) {
      out.insert(out.end(), std::min<size_t>(size_t(p[i + 1]) + 1, want - out.size()), p[i + 2]);
      i += 3;
    } else {
      // An escape cut off at the end of the input ends the raster there.
      break;
    }
  }
  return out;
}

}  // namespace

bool DecodeSunRasterPicture(const BYTE* data, size_t size, PictureResult& out) {
  if (size < 32 || Be32(data) != 0x59A66A95u) {
    out.error = "Sun raster: no signature";
    return false;
  }
  const uint32_t w = Be32(data + 4), h = Be32(data + 8), depth = Be32(data + 12), type = Be32(data + 20);
  const uint32_t mapType = Be32(data + 24), mapLength = Be32(data + 28);
  // mapLength is compared with size-32, which cannot wrap because size >= 32 was already checked.
  if (!PictureSizeAllowed(w, h) || (depth != 1 && depth != 8 && depth != 24 && depth != 32) ||
      type > RAS_FORMAT_RGB || mapLength > size - 32 || (mapType != 0 && mapType != 1) ||
      (mapType == 1 && mapLength % 3 != 0)) {
    out.error = "Sun raster: bad header";
    return false;
  }
  const BYTE* map = data + 32;
  const uint32_t colours = mapType == 1 ? mapLength / 3 : 0;
  // For w=10 at depth 1, (10+15)/16*2 = 2 bytes. For w=3 at depth 24, 72 bits round up to 10
  // bytes.
  const size_t rowBytes = ((size_t(w) * depth + 15) / 16) * 2;  // rows pad to 16 bits
  const std::vector<BYTE> raster =
      RasterBytes(data + 32 + mapLength, size - 32 - mapLength, type, rowBytes * h);
  // Only complete rows count; a trailing part-row is dropped.
  const uint32_t rows = uint32_t(std::min<size_t>(h, raster.size() / rowBytes));
  if (rows == 0) {
    out.error = "Sun raster: no pixel data";
    return false;
  }
  if (!PictureDecodeFits(w, rows)) {
    out.error = "Sun raster: over the decode budget";
    return false;
  }
  QImage image(int(w), int(rows), QImage::Format_RGB32);
  if (image.isNull()) return false;
  const bool rgbOrder = type == RAS_FORMAT_RGB;
  for (uint32_t y = 0; y < rows; ++y) {
    const BYTE* r = raster.data() + y * rowBytes;
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (uint32_t x = 0; x < w; ++x) {
      if (depth == 1) {
        const bool set = (r[x / 8] >> (7 - x % 8)) & 1;
        line[x] = set ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
      } else if (depth == 8) {
        const BYTE v = r[x];
        // The map stores every red, then every green, then every blue. An index past the map gives
        // grey v,v,v.
        line[x] = v < colours ? qRgb(map[v], map[colours + v], map[2 * colours + v]) : qRgb(v, v, v);
      } else {
        // At depth 32 the first byte of each pixel is skipped. Any type other than RAS_FORMAT_RGB
        // stores blue first.
        const BYTE* p = r + size_t(x) * (depth / 8) + (depth == 32 ? 1 : 0);
        line[x] = rgbOrder ? qRgb(p[0], p[1], p[2]) : qRgb(p[2], p[1], p[0]);
      }
    }
  }
  (void)RAS_OLD;
  (void)RAS_STANDARD;
  out.partial = rows < h;
  out.image = std::move(image);
  return true;
}
