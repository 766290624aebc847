#include "scan/endmarkvalidators.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byteorder.h"
#include "scan/carveread.h"
#include "scan/scanrange.h"

namespace {

bool ChunkTypeOk(const BYTE* t) {
  return std::all_of(t, t + 4, [](BYTE b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); });
}

// A PDF header at a sector start after the file's own: another file begins there.
bool PdfHeaderAt(const BYTE* p, const BYTE* end) { return end - p >= 7 && std::memcmp(p, "%PDF-1.", 7) == 0; }

}  // namespace

DWORD ValidPngFile(Candidate& c, const CarveView& v) {
  UINT64 pos = c.position;
  BYTE h[8];
  if (pos == 0) {
    BYTE head[33];
    const DWORD r = ReadCarvePiece(c, v, 0, sizeof(head), head);
    if (r != 1) return r;
    // The first chunk is the 13-byte header.
    if (Be32(head + 8) != PNG_IHDR_LENGTH || std::memcmp(head + 12, "IHDR", 4) != 0) return VALID_FAILED;
    pos = 8;
  }
  const UINT64 limit = CarveWindowLimit(c.start);
  for (;;) {
    if (pos + 12 > limit) return VALID_FAILED;
    const DWORD r = ReadCarvePiece(c, v, pos, sizeof(h), h);
    if (r != 1) return r;
    const UINT64 length = Be32(h);
    if (length > PNG_MAX_CHUNK || !ChunkTypeOk(h + 4)) return VALID_FAILED;
    pos += 12 + length;  // length, type, data, CRC
    if (std::memcmp(h + 4, "IEND", 4) == 0) {
      c.size = pos;
      return VALID_OK;
    }
  }
}

DWORD ValidGifFile(Candidate& c, const CarveView& v) {
  UINT64 pos = c.position;
  if (pos == 0) {
    BYTE head[GIF_HEADER_BYTES];
    const DWORD r = ReadCarvePiece(c, v, 0, sizeof(head), head);
    if (r != 1) return r;
    if (Le16(head + 6) == 0 || Le16(head + 8) == 0) return VALID_FAILED;
    pos = GIF_HEADER_BYTES + ((head[10] & 0x80) ? 3u << ((head[10] & 7) + 1) : 0);
    c.state[0] = 0;
  }
  const UINT64 limit = CarveWindowLimit(c.start);
  BYTE b[10];
  for (;;) {
    if (pos + 1 > limit) return VALID_FAILED;
    if (c.state[0] == 1) {
      // Data sub-blocks: a length byte and that many bytes, up to a zero length.
      const DWORD r = ReadCarvePiece(c, v, pos, 1, b);
      if (r != 1) return r;
      pos += 1 + b[0];
      if (b[0] == 0) c.state[0] = 0;
      continue;
    }
    const DWORD r = ReadCarvePiece(c, v, pos, 1, b);
    if (r != 1) return r;
    if (b[0] == 0x3B) {
      c.size = pos + 1;
      return VALID_OK;
    }
    if (b[0] == 0x21) {
      pos += 2;  // introducer and label, then the extension's sub-blocks
    } else if (b[0] == 0x2C) {
      const DWORD d = ReadCarvePiece(c, v, pos, sizeof(b), b);
      if (d != 1) return d;
      // The image descriptor, its local colour table, the LZW code size, then the data.
      pos += sizeof(b) + ((b[9] & 0x80) ? 3u << ((b[9] & 7) + 1) : 0) + 1;
    } else {
      return VALID_FAILED;
    }
    c.state[0] = 1;
  }
}

DWORD ValidPdfFile(Candidate& c, const CarveView& v) {
  UINT64 limit = CarveWindowLimit(c.start);
  // Nothing past the scanned source will come: the search ends with it.
  const UINT64 sourceEnd = ScannedDataEnd();
  if (sourceEnd > c.start) limit = std::min(limit, (sourceEnd - c.start) * 512);
  const UINT64 avail = std::min(ViewBytesFrom(c, v), limit);
  std::unique_ptr<BYTE[]> large;
  for (;;) {
    const UINT64 pos = std::max<UINT64>(c.state[2], 1);
    // The bound: the last "%%EOF" counts; without one, the file is cut at the bound.
    if (pos + 5 > limit) {
      c.size = c.state[3] ? c.state[3] : limit;
      return VALID_OK;
    }
    if (avail < pos + 5)
      return AskPastView(c, v, pos, std::min(limit, std::max(avail, pos) + SCAN_BLOCK_BYTES) - pos);
    const UINT64 len = std::min<UINT64>(avail - pos, CARVE_SEARCH_PIECE);
    BYTE* buf = PieceBuffer(len, large);
    const DWORD r = ReadCarvePiece(c, v, pos, len, buf);
    if (r != 1) return r;
    const BYTE* end = buf + len;
    for (const BYTE* p = buf; (p = static_cast<const BYTE*>(std::memchr(p, '%', size_t(end - p)))); ++p) {
      const UINT64 at = pos + UINT64(p - buf);
      if (at % 512 == 0 && PdfHeaderAt(p, end)) {
        c.size = c.state[3] ? c.state[3] : at;
        return VALID_OK;
      }
      if (end - p < 5 || std::memcmp(p, "%%EOF", 5) != 0) continue;
      const BYTE* q = p + 5;
      if (q < end && *q == '\r') ++q;
      if (q < end && *q == '\n') ++q;
      c.state[3] = DWORD(pos + UINT64(q - buf));
    }
    // A marker split by the piece's end is found whole in the next piece.
    c.state[2] = DWORD(pos + len - 6);
    if (len <= 6) c.state[2] = DWORD(pos + len);
  }
}
