// LZNT1 decompression.
#include "parsefilesystem/lznt1.h"

#include <algorithm>
#include <cstring>

#include "platform/byteorder.h"

namespace {

constexpr WORD CHUNK_SIZE_MASK = 0x0FFF;  // stored bytes after the header, minus one
constexpr WORD CHUNK_SIGNATURE = 0x3000;  // bits 12-14 of every header hold 3
constexpr WORD CHUNK_COMPRESSED = 0x8000;

// One compressed chunk's groups from in (n bytes) into out (room bytes, the chunk's share).
bool DecodeChunk(const BYTE* in, size_t n, BYTE* out, size_t room) {
  size_t at = 0, pos = 0;
  while (at < n) {
    const BYTE flags = in[at++];
    for (int bit = 0; bit < 8 && at < n; ++bit) {
      if (!(flags & (1 << bit))) {
        if (pos >= room) return false;
        out[pos++] = in[at++];
        continue;
      }
      if (!InBuffer(at, 2, n)) return false;
      const WORD token = Le16(in + at);
      at += 2;
      // The further into the chunk, the more bits the offset takes from the length.
      unsigned lengthBits = 12;
      for (size_t p = pos == 0 ? 0 : pos - 1; p >= 0x10; p >>= 1) --lengthBits;
      const size_t offset = size_t(token >> lengthBits) + 1;
      const size_t length = size_t(token & ((1u << lengthBits) - 1)) + 3;
      if (offset > pos || length > room - pos) return false;
      // Byte by byte: a reference may overlap what it writes.
      for (size_t k = 0; k < length; ++k, ++pos) out[pos] = out[pos - offset];
    }
  }
  return true;
}

}  // namespace

bool Lznt1Decompress(const BYTE* src, size_t srcBytes, BYTE* dst, size_t dstBytes) {
  if (!dst) return false;
  std::memset(dst, 0, dstBytes);
  if (!src) return true;
  size_t at = 0, out = 0;
  while (InBuffer(at, 2, srcBytes) && out < dstBytes) {
    const WORD header = Le16(src + at);
    if (header == 0) break;
    if ((header & 0x7000) != CHUNK_SIGNATURE) return false;
    const size_t stored = size_t(header & CHUNK_SIZE_MASK) + 1;
    if (!InBuffer(at + 2, stored, srcBytes)) return false;
    const BYTE* body = src + at + 2;
    const size_t room = std::min(LZNT1_CHUNK_BYTES, dstBytes - out);
    if (header & CHUNK_COMPRESSED) {
      // The chunk decodes into a scratch slot of its own size: a unit cut short by dst still
      // rejects a chunk that is damaged past the cut.
      BYTE slot[LZNT1_CHUNK_BYTES] = {};
      if (!DecodeChunk(body, stored, slot, LZNT1_CHUNK_BYTES)) return false;
      std::memcpy(dst + out, slot, room);
    } else {
      std::memcpy(dst + out, body, std::min(stored, room));
    }
    out += room;
    at += 2 + stored;
  }
  return true;
}
