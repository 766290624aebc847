#include "ui/picjp2header.h"

#include <cstring>

#include "ui/picturelimits.h"

namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t Be32(const uint8_t* p) { return uint32_t(Be16(p)) << 16 | Be16(p + 2); }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

constexpr uint16_t SOC = 0xFF4F, SIZ = 0xFF51, COD = 0xFF52, COC = 0xFF53, SOT = 0xFF90;

// Where the codestream starts: at 0 for a bare one, inside the "jp2c" box of a JP2 file.
bool FindCodestream(const uint8_t* d, size_t size, size_t& at) {
  if (size >= 4 && Be16(d) == SOC && Be16(d + 2) == SIZ) return at = 0, true;
  for (size_t pos = 0; size - pos >= 8;) {
    uint64_t length = Be32(d + pos);
    size_t head = 8;
    if (length == 1) {
      if (size - pos < 16) return false;
      length = Be64(d + pos + 8);
      head = 16;
    } else if (length == 0) {
      length = size - pos;  // the last box runs to the end
    }
    if (length < head || length > size - pos) return false;
    if (std::memcmp(d + pos + 4, "jp2c", 4) == 0) return at = pos + head, true;
    pos += size_t(length);
  }
  return false;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// The coding style of the main header: the fewest decomposition levels and the smallest
// code-block of the COD and COC markers before the first tile.
struct Coding {
  uint32_t levels = 0;
  uint32_t blockShift = 12;  // log2 of the code-block's area
};

Coding MainHeaderCoding(const uint8_t* d, size_t size, size_t pos, uint32_t components) {
  Coding coding{32, 12};
  bool seen = false;
  while (size - pos >= 4 && d[pos] == 0xFF) {
    const uint16_t marker = Be16(d + pos), length = Be16(d + pos + 2);
    if (marker == SOT || length < 2 || length > size - pos - 2) break;
    const uint8_t* body = d + pos + 4;
    const size_t n = length - 2;
    // SPcod and SPcoc: levels, code-block width and height exponents (less 2).
    const size_t at = marker == COD ? 5 : (components < 257 ? 1 : 2) + 1;
    if ((marker == COD || marker == COC) && n >= at + 3) {
      coding.levels = std::min<uint32_t>(coding.levels, body[at]);
      coding.blockShift =
          std::min<uint32_t>(coding.blockShift, (body[at + 1] & 0x0F) + (body[at + 2] & 0x0F) + 4u);
      seen = true;
    }
    pos += 2 + size_t(length);
  }
  return seen ? coding : Coding{};
}

}  // namespace

bool ReadJp2Header(const uint8_t* d, size_t size, Jp2Header& header, std::string& why) {
  size_t at = 0;
  if (!FindCodestream(d, size, at) || size - at < 4 || Be16(d + at) != SOC || Be16(d + at + 2) != SIZ) {
    why = "JPEG 2000: no codestream";
    return false;
  }
  const uint8_t* siz = d + at + 4;
  const size_t left = size - at - 4;
  if (left < 40 || Be16(siz) < 41 || Be16(siz) > left) {
    why = "JPEG 2000: SIZ cut short";
    return false;
  }
  const uint32_t x1 = Be32(siz + 4), y1 = Be32(siz + 8), x0 = Be32(siz + 12), y0 = Be32(siz + 16);
  const uint32_t tw = Be32(siz + 20), th = Be32(siz + 24), tx0 = Be32(siz + 28), ty0 = Be32(siz + 32);
  const uint32_t components = Be16(siz + 36);
  if (x1 <= x0 || y1 <= y0 || tw == 0 || th == 0 || tx0 > x0 || ty0 > y0 || components == 0 ||
      components > 4 || Be16(siz) < 38 + 3 * components) {
    why = "JPEG 2000: SIZ damaged";
    return false;
  }
  header.width = x1 - x0;
  header.height = y1 - y0;
  header.components = components;
  header.tiles = CeilDiv(x1 - tx0, tw) * CeilDiv(y1 - ty0, th);
  if (!PictureSizeAllowed(header.width, header.height) || header.tiles > PICTURE_JP2_MAX_TILES) {
    why = "JPEG 2000: size refused";
    return false;
  }
  const Coding coding = MainHeaderCoding(d, size, at + 4 + Be16(siz), components);
  header.levels = coding.levels;
  // OpenJPEG sets up every code-block of every resolution, decoded or not: about a third more
  // than the full resolution has, plus the part-blocks at tile edges.
  uint64_t blocks = 0;
  for (uint32_t c = 0; c < components; ++c) {
    const uint32_t dx = siz[39 + 3 * c], dy = siz[40 + 3 * c];
    if (dx == 0 || dy == 0) {
      why = "JPEG 2000: component subsampling 0";
      return false;
    }
    const uint64_t area = CeilDiv(header.width, dx) * CeilDiv(header.height, dy);
    blocks += (area >> coding.blockShift) * 4 / 3 + header.tiles * (3 * uint64_t(coding.levels) + 1);
  }
  if (blocks > PICTURE_JP2_MAX_CODE_BLOCKS || blocks > uint64_t(size) * PICTURE_JP2_CODE_BLOCKS_PER_BYTE) {
    why = "JPEG 2000: more code-blocks than its bytes can fill";
    return false;
  }
  return true;
}

bool Jp2ReduceFactor(const Jp2Header& header, uint64_t present, int minSide, uint32_t& reduce) {
  auto side = [](uint32_t v, uint32_t r) { return (uint64_t(v) + (uint64_t(1) << r) - 1) >> r; };
  auto pixels = [&](uint32_t r) { return side(header.width, r) * side(header.height, r); };
  // OpenJPEG's tile, picture and wavelet buffers take about 24 bytes a sample (measured),
  // then our picture 4 bytes a pixel.
  const uint64_t perPixel = uint64_t(header.components) * 24 + 4;
  const uint64_t samples =
      present > UINT64_MAX / PICTURE_MAX_EXPANSION ? UINT64_MAX : present * PICTURE_MAX_EXPANSION;
  auto fits = [&](uint32_t r) {
    return pixels(r) * perPixel <= PICTURE_MAX_DECODE_BYTES && pixels(r) * header.components <= samples;
  };
  uint32_t r = 0;
  if (minSide > 0) {
    while (r < header.levels && side(header.width, r + 1) >= uint64_t(minSide) &&
           side(header.height, r + 1) >= uint64_t(minSide))
      ++r;
  }
  while (r < header.levels && !fits(r)) ++r;
  reduce = r;
  return fits(r);
}
