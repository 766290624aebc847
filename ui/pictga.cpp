// Our own reader for TGA pictures: true-colour, grey and colour-mapped, raw or run-length coded,
// at either corner. A big one is read whole but kept scaled down by a whole factor, row by row,
// so it never needs more than the picture it gives.
#include <cstring>
#include <vector>

#include "platform/byteorder.h"
#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

constexpr size_t TGA_HEADER_BYTES = 18;
constexpr size_t TGA_FOOTER_BYTES = 26;
// A run-length packet of n pixels takes at least 1 + n/128 of their bytes: no more than this
// many decoded bytes come from one input byte.
constexpr uint64_t TGA_RLE_MAX_EXPANSION = 128;

enum : BYTE { TGA_MAPPED = 1, TGA_TRUE_COLOUR = 2, TGA_GREY = 3, TGA_RLE = 8 };

struct TgaHeader {
  uint32_t idLength, mapType, kind, mapFirst, mapLength, mapBits, width, height, depth, descriptor;
  bool rle() const { return kind & TGA_RLE; }
  uint32_t base() const { return kind & ~uint32_t(TGA_RLE); }
};

TgaHeader ReadHeader(const BYTE* d) {
  return {d[0], d[1], d[2], Le16(d + 3), Le16(d + 5), d[7], Le16(d + 12), Le16(d + 14), d[16], d[17]};
}

bool IsEntryBits(uint32_t bits) { return bits == 15 || bits == 16 || bits == 24 || bits == 32; }

// What the header says is one of the kinds this reader knows.
bool HeaderValid(const TgaHeader& t) {
  if (t.width == 0 || t.height == 0 || (t.descriptor & 0xC0) != 0 || t.mapType > 1) return false;
  if (t.mapType == 1 && (t.mapLength == 0 || !IsEntryBits(t.mapBits))) return false;
  switch (t.base()) {
    case TGA_MAPPED:
      return t.mapType == 1 && (t.depth == 8 || t.depth == 16);
    case TGA_TRUE_COLOUR:
      return IsEntryBits(t.depth);
    case TGA_GREY:
      return t.depth == 8 || t.depth == 16;
    default:
      return false;
  }
}

QRgb ColourOf(const BYTE* p, uint32_t bits, bool alpha) {
  if (bits == 15 || bits == 16) {
    const uint32_t v = Le16(p);
    auto five = [](uint32_t c) { return int((c & 31) * 255 / 31); };
    return qRgb(five(v >> 10), five(v >> 5), five(v));
  }
  return qRgba(p[2], p[1], p[0], bits == 32 && alpha ? p[3] : 255);
}

// Turns the pixels of one file row into colours.
struct PixelReader {
  const TgaHeader& t;
  const BYTE* map;  // the colour map's entries, mapLength of them
  size_t entryBytes;
  bool alpha;

  QRgb Pixel(const BYTE* p) const {
    switch (t.base()) {
      case TGA_GREY:
        return qRgb(p[0], p[0], p[0]);
      case TGA_MAPPED: {
        const uint32_t index = t.depth == 16 ? Le16(p) : p[0];
        if (index < t.mapFirst || index - t.mapFirst >= t.mapLength) return qRgb(0, 0, 0);
        return ColourOf(map + size_t(index - t.mapFirst) * entryBytes, t.mapBits, false);
      }
      default:
        return ColourOf(p, t.depth, alpha);
    }
  }
};

// The pixel bytes of the file, run-length packets unpacked, one row of `rowBytes` at a time.
class RowSource {
 public:
  RowSource(const BYTE* p, size_t n, bool rle, size_t pixelBytes)
      : m_p(p), m_n(n), m_rle(rle), m_px(pixelBytes) {}

  bool Next(std::vector<BYTE>& row) {
    if (!m_rle) {
      if (m_n - m_at < row.size()) return false;
      std::memcpy(row.data(), m_p + m_at, row.size());
      m_at += row.size();
      return true;
    }
    // Packets may run on from one row into the next.
    for (size_t filled = 0; filled < row.size(); filled += m_px) {
      if (m_left == 0 && !Packet()) return false;
      if (!m_run) {
        if (m_n - m_at < m_px) return false;
        m_at += m_px;
      }
      std::memcpy(row.data() + filled, m_p + m_at - m_px, m_px);
      --m_left;
    }
    return true;
  }

 private:
  bool Packet() {
    if (m_at >= m_n) return false;
    const BYTE head = m_p[m_at++];
    m_left = (head & 0x7F) + 1u;
    m_run = (head & 0x80) != 0;
    if (m_run) {
      if (m_n - m_at < m_px) return false;
      m_at += m_px;  // the run's pixel lies just before m_at
    }
    return true;
  }

  const BYTE* m_p;
  size_t m_n, m_at = 0;
  bool m_rle;
  size_t m_px;
  uint32_t m_left = 0;
  bool m_run = false;
};

}  // namespace

bool LooksLikeTga(const BYTE* data, size_t size) {
  if (!data || size < TGA_HEADER_BYTES) return false;
  if (size >= TGA_HEADER_BYTES + TGA_FOOTER_BYTES &&
      std::memcmp(data + size - 18, "TRUEVISION-XFILE.\0", 18) == 0)
    return HeaderValid(ReadHeader(data));
  // Without the footer only a strict header counts: no colour-map fields without a map.
  const TgaHeader t = ReadHeader(data);
  return HeaderValid(t) && (t.mapType == 1 || (t.mapFirst == 0 && t.mapLength == 0 && t.mapBits == 0));
}

bool DecodeTgaPicture(const BYTE* data, size_t size, int minSide, PictureResult& out) {
  if (!data || size < TGA_HEADER_BYTES || !HeaderValid(ReadHeader(data))) {
    out.error = "TGA: bad header";
    return false;
  }
  const TgaHeader t = ReadHeader(data);
  const size_t entryBytes = (t.mapBits + 7) / 8, pixelBytes = (t.depth + 7) / 8;
  const size_t mapAt = TGA_HEADER_BYTES + t.idLength,
               pixelsAt = mapAt + (t.mapType ? t.mapLength * entryBytes : 0);
  if (pixelsAt >= size || !PictureSizeAllowed(t.width, t.height)) {
    out.error = "TGA: no pixel data";
    return false;
  }
  const size_t rowBytes = size_t(t.width) * pixelBytes;
  const uint32_t rowsFit =
      PictureRowsPresent(size - pixelsAt, t.rle() ? TGA_RLE_MAX_EXPANSION : 1, rowBytes, t.height);
  const uint32_t f = PictureScaleFactor(t.width, t.height, minSide);
  const uint32_t outW = (t.width + f - 1) / f, outH = (rowsFit + f - 1) / f;
  if (rowsFit == 0 || !PictureDecodeFits(outW, outH)) {
    out.error = "TGA: no pixel data";
    return false;
  }
  const bool alpha = t.depth == 32 && (t.descriptor & 0x0F) == 8;
  QImage image(int(outW), int(outH), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return false;
  image.fill(0xFF808080u);
  const PixelReader pixels{t, data + mapAt, entryBytes, alpha};
  RowSource source(data + pixelsAt, size - pixelsAt, t.rle(), pixelBytes);
  const bool topDown = t.descriptor & 0x20, rightToLeft = t.descriptor & 0x10;
  std::vector<BYTE> row(rowBytes);
  uint32_t rowsDone = 0;
  for (uint32_t y = 0; y < rowsFit && source.Next(row); ++y, ++rowsDone) {
    if (y % f != 0) continue;
    // Rows stored from the bottom up fill the picture from its last present row.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(topDown ? y / f : outH - 1 - y / f)));
    for (uint32_t x = 0; x < outW; ++x) {
      const uint32_t at = rightToLeft ? t.width - 1 - x * f : x * f;
      line[x] = pixels.Pixel(row.data() + size_t(at) * pixelBytes);
    }
  }
  if (rowsDone == 0) {
    out.error = "TGA: no pixel data";
    return false;
  }
  out.partial = rowsDone < t.height;
  out.image = std::move(image);
  return true;
}
