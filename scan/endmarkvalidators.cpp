#include "scan/endmarkvalidators.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byteorder.h"
#include "scan/carveread.h"
#include "scan/scanrange.h"
#include "sources/filetype.h"

namespace {

bool ChunkTypeOk(const BYTE* t) {
  return std::all_of(t, t + 4, [](BYTE b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); });
}

// A PDF header at a sector start after the file's own: another file begins there.
bool PdfHeaderAt(const BYTE* p, const BYTE* end) { return end - p >= 7 && std::memcmp(p, "%PDF-1.", 7) == 0; }

constexpr UINT64 SEVENZIP_START_HEADER = 32;
constexpr UINT64 SEVENZIP_MAX_HEADER = 0x4000000;  // 64 MiB of file list
constexpr DWORD CAB_HEADER_BYTES = 36;
constexpr DWORD MIDI_HEADER_BYTES = 14;
constexpr DWORD OGG_PAGE_HEADER = 27;
constexpr DWORD OGG_MIN_PAGES = 2;     // a real stream has its header pages at least
constexpr BYTE OGG_END_OF_STREAM = 4;  // header type flag of a stream's last page
constexpr DWORD OGG_STATE_LAST_ENDS = 1;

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
  if (sourceEnd > c.start && !c.checkedSize) limit = std::min(limit, (sourceEnd - c.start) * 512);
  // A checked file's last "%%EOF" lies inside its size: without one the file never ends.
  if (c.checkedSize) limit = std::min(limit, c.checkedSize);
  const UINT64 avail = std::min(ViewBytesFrom(c, v), limit);
  std::unique_ptr<BYTE[]> large;
  for (;;) {
    const UINT64 pos = std::max<UINT64>(c.state[2], 1);
    // The bound: the last "%%EOF" counts; without one, the file is cut at the bound.
    if (pos + 5 > limit) {
      if (c.checkedSize && !c.state[3]) return VALID_FAILED;
      c.size = c.state[3] ? c.state[3] : limit;
      return VALID_OK;
    }
    if (avail < pos + 5)
      return AskPastView(c, v, pos, std::min(limit, std::max(avail, pos) + SCAN_BLOCK_BYTES) - pos);
    const UINT64 len = std::min<UINT64>(avail - pos, CARVE_SEARCH_PIECE);
    // In place when one block buffer holds the piece; copied only across a block's end.
    const BYTE* buf = nullptr;
    if (CarveSpanAt(c, v, pos, len, &buf) < len) {
      BYTE* copy = PieceBuffer(len, large);
      const DWORD r = ReadCarvePiece(c, v, pos, len, copy);
      if (r != 1) return r;
      buf = copy;
    }
    const BYTE* end = buf + len;
    for (const BYTE* p = buf; (p = static_cast<const BYTE*>(std::memchr(p, '%', size_t(end - p)))); ++p) {
      const UINT64 at = pos + UINT64(p - buf);
      if (at % 512 == 0 && PdfHeaderAt(p, end)) {
        if (c.checkedSize && !c.state[3]) return VALID_FAILED;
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

DWORD Valid7zFile(Candidate& c, const CarveView& v) {
  BYTE h[SEVENZIP_START_HEADER];
  const DWORD r = ReadCarvePiece(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  // Version 0.x; the closing header lies after the packed streams it describes.
  const UINT64 offset = Le64(h + 12), length = Le64(h + 20);
  if (h[5] != 0x1C || h[6] != 0 || length == 0 || length > SEVENZIP_MAX_HEADER ||
      offset > CarveSizeCapBytes(FT_7Z) - SEVENZIP_START_HEADER - length)
    return VALID_FAILED;
  c.size = SEVENZIP_START_HEADER + offset + length;
  return VALID_OK;
}

DWORD ValidCabFile(Candidate& c, const CarveView& v) {
  BYTE h[CAB_HEADER_BYTES];
  const DWORD r = ReadCarvePiece(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  if (std::memcmp(h, "MSCF", 4) != 0) {
    c.size = 0;  // no size of its own: measured to the next hit, within the type's cap
    return VALID_OK;
  }
  const DWORD size = Le32(h + 8), firstFile = Le32(h + 16);
  // Format 1.3, at least one folder and one file, the file list inside the cabinet.
  if (h[24] != 3 || h[25] != 1 || Le16(h + 26) == 0 || Le16(h + 28) == 0 || firstFile < CAB_HEADER_BYTES ||
      firstFile >= size)
    return VALID_FAILED;
  c.size = size;
  return VALID_OK;
}

DWORD ValidMidiFile(Candidate& c, const CarveView& v) {
  UINT64 pos = c.position;
  BYTE h[MIDI_HEADER_BYTES];
  if (pos == 0) {
    const DWORD r = ReadCarvePiece(c, v, 0, sizeof(h), h);
    if (r != 1) return r;
    if (Be32(h + 4) != 6 || Be16(h + 8) > 2 || Be16(h + 10) == 0) return VALID_FAILED;
    c.state[0] = Be16(h + 10);
    pos = MIDI_HEADER_BYTES;
  }
  // Every track is a chunk; other chunk kinds may stand between them and count as the file's.
  while (c.state[0] != 0) {
    if (pos + 8 > CarveWindowLimit(c.start)) return VALID_FAILED;
    const DWORD r = ReadCarvePiece(c, v, pos, 8, h);
    if (r != 1) return r;
    if (!ChunkTypeOk(h)) return VALID_FAILED;
    if (std::memcmp(h, "MTrk", 4) == 0) --c.state[0];
    pos += 8 + UINT64(Be32(h + 4));
  }
  c.size = pos;
  return VALID_OK;
}

DWORD ValidOggFile(Candidate& c, const CarveView& v) {
  UINT64 pos = c.position;
  const UINT64 limit = CarveWindowLimit(c.start);
  BYTE h[OGG_PAGE_HEADER + 255];
  for (;;) {
    // The walk ends where the pages end; the data limit is a walk that never ends.
    if (pos + OGG_PAGE_HEADER > limit) return VALID_FAILED;
    DWORD r = ReadCarvePiece(c, v, pos, OGG_PAGE_HEADER, h);
    if (r != 1) return r;
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) {
      if (c.state[0] < OGG_MIN_PAGES) return VALID_FAILED;
      // A checked file's pages run to one that ends its stream.
      if (c.checkedSize && !c.state[OGG_STATE_LAST_ENDS]) return VALID_FAILED;
      c.size = pos;
      return VALID_OK;
    }
    const DWORD segments = h[26];
    r = ReadCarvePiece(c, v, pos, OGG_PAGE_HEADER + segments, h);
    if (r != 1) return r;
    UINT64 body = 0;
    for (DWORD i = 0; i < segments; ++i) body += h[OGG_PAGE_HEADER + i];
    pos += OGG_PAGE_HEADER + segments + body;
    ++c.state[0];
    c.state[OGG_STATE_LAST_ENDS] = (h[5] & OGG_END_OF_STREAM) != 0;
  }
}
