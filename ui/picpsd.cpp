// Our own reader for the composite picture that a layered picture file stores after its
// layers (8 or 16 bits per channel; grey, RGB or CMYK; raw or PackBits rows). The layers
// themselves are skipped: the composite is what the user saw.
#include <cstring>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

uint16_t Be16(const BYTE* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const BYTE* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

enum : uint16_t { PSD_BITMAP = 0, PSD_GRAY = 1, PSD_INDEXED = 2, PSD_RGB = 3, PSD_CMYK = 4 };

// Skips a section that starts with its 32-bit length; false when it runs past the end.
bool SkipSection(const BYTE* d, size_t size, size_t& pos) {
  if (size - pos < 4) return false;
  const uint32_t n = Be32(d + pos);
  pos += 4;
  if (n > size - pos) return false;
  pos += n;
  return true;
}

// One PackBits row into `out` (rowBytes long); false for a row that is cut or overruns.
bool UnpackRow(const BYTE* p, size_t n, BYTE* out, size_t rowBytes) {
  size_t i = 0, o = 0;
  while (o < rowBytes && i < n) {
    const int8_t c = int8_t(p[i++]);
    if (c >= 0) {
      const size_t count = size_t(c) + 1;
      if (count > n - i || count > rowBytes - o) return false;
      std::memcpy(out + o, p + i, count);
      i += count, o += count;
    } else if (c != -128) {
      const size_t count = size_t(1 - c);
      if (i >= n || count > rowBytes - o) return false;
      std::memset(out + o, p[i++], count);
      o += count;
    }
  }
  return o == rowBytes;
}

}  // namespace

bool DecodePsdPicture(const BYTE* data, size_t size, PictureResult& out) {
  if (size < 26 || std::memcmp(data, "8BPS", 4) != 0 || Be16(data + 4) != 1) {
    out.error = "PSD: no signature";
    return false;
  }
  const uint16_t channels = Be16(data + 12), depth = Be16(data + 22), mode = Be16(data + 24);
  const uint32_t h = Be32(data + 14), w = Be32(data + 18);
  if (channels == 0 || channels > 56 || (depth != 8 && depth != 16) || !PictureSizeAllowed(w, h) ||
      (mode != PSD_GRAY && mode != PSD_RGB && mode != PSD_CMYK && mode != PSD_INDEXED)) {
    out.error = "PSD: unsupported header";
    return false;
  }
  size_t pos = 26;
  const size_t colourData = pos;
  if (!SkipSection(data, size, pos) || !SkipSection(data, size, pos) || !SkipSection(data, size, pos) ||
      size - pos < 2) {
    out.error = "PSD: sections run past the end";
    return false;
  }
  const uint16_t compression = Be16(data + pos);
  pos += 2;
  if (compression > 1) {
    out.error = "PSD: unsupported compression";
    return false;
  }
  const int used = mode == PSD_RGB ? 3 : mode == PSD_CMYK ? 4 : 1;
  if (channels < used) return false;
  const size_t rowBytes = size_t(w) * (depth / 8);
  // Where each plane starts and how many of its rows the bytes present hold, found before
  // anything is allocated: the planes get only those rows.
  std::vector<size_t> start(used, 0);
  size_t rowsFit = h;
  if (compression == 0) {
    for (size_t c = 0; c < size_t(used); ++c) {
      start[c] = pos + c * rowBytes * h;
      rowsFit = std::min<size_t>(rowsFit,
                                 PictureRowsPresent(start[c] < size ? size - start[c] : 0, 1, rowBytes, h));
    }
  } else {
    const size_t counts = size_t(channels) * h * 2;
    if (counts > size - pos) {
      out.error = "PSD: row lengths run past the end";
      return false;
    }
    // A PackBits run makes at most 128 bytes out of 2.
    const size_t leastRow = (rowBytes + 127) / 128 * 2;
    size_t at = pos + counts;
    for (size_t c = 0; c < size_t(used); ++c) {
      start[c] = at;
      size_t rows = 0;
      for (size_t y = 0; y < h; ++y) {
        const size_t n = Be16(data + pos + (c * h + y) * 2);
        if (n > size - at || n < leastRow) break;
        at += n;
        rows = y + 1;
      }
      rowsFit = std::min(rowsFit, rows);
      if (rows == h) continue;
      if (c + 1 < size_t(used)) rowsFit = 0;  // the planes after a cut one have no rows at all
      break;
    }
  }
  if (rowsFit == 0) {
    out.error = "PSD: no pixel data";
    return false;
  }
  if (!PictureDecodeFits(w, rowsFit)) {
    out.error = "PSD: over the decode budget";
    return false;
  }
  // Rows that fail to unpack stay 0xFF: white (CMYK is stored inverted).
  std::vector<std::vector<BYTE>> plane(size_t(used), std::vector<BYTE>(rowBytes * rowsFit, 0xFF));
  size_t rowsDone = rowsFit;
  for (size_t c = 0; c < size_t(used); ++c) {
    size_t at = start[c];
    for (size_t y = 0; y < rowsFit; ++y) {
      BYTE* row = plane[c].data() + y * rowBytes;
      if (compression == 0) {
        std::memcpy(row, data + at, rowBytes);
        at += rowBytes;
        continue;
      }
      const size_t n = Be16(data + pos + (c * h + y) * 2);
      if (!UnpackRow(data + at, n, row, rowBytes)) {
        rowsDone = std::min(rowsDone, y);
        break;
      }
      at += n;
    }
  }
  if (rowsDone == 0) {
    out.error = "PSD: no pixel data";
    return false;
  }
  const BYTE* palette =
      mode == PSD_INDEXED && Be32(data + colourData) >= 768 ? data + colourData + 4 : nullptr;
  QImage image(int(w), int(rowsDone), QImage::Format_RGB32);
  if (image.isNull()) return false;
  const size_t step = depth / 8;  // 16-bit samples: the high byte
  for (uint32_t y = 0; y < rowsDone; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
    for (uint32_t x = 0; x < w; ++x) {
      const size_t i = size_t(y) * rowBytes + size_t(x) * step;
      const int a = plane[0][i];
      if (mode == PSD_RGB) {
        line[x] = qRgb(a, plane[1][i], plane[2][i]);
      } else if (mode == PSD_CMYK) {
        const int k = plane[3][i];
        line[x] = qRgb(a * k / 255, plane[1][i] * k / 255, plane[2][i] * k / 255);
      } else if (palette) {
        line[x] = qRgb(palette[a], palette[256 + a], palette[512 + a]);
      } else {
        line[x] = qRgb(a, a, a);
      }
    }
  }
  out.partial = rowsDone < h;
  out.image = std::move(image);
  return true;
}
