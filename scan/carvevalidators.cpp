/*
 * Each validator reads header bytes through Read and answers VALID_OK with c.size set, or
 * VALID_FAILED. When the bytes are not all in the view, it passes the read's own answer back
 * unchanged, so the candidate waits and is validated again. Read leaves c.position and
 * c.readLength at the last piece asked for. That is why the walking validators (RAR, FLV,
 * RealMedia, ASF) start their loop at c.position and keep counts in c.state: a repeated call walks
 * on from the piece that lacked data. The RIFF validator may also change c.type, and the exFAT one
 * attaches a payload.
 */
#include "scan/carvevalidators.h"

#include <cstring>
#include <vector>

#include "parsefilesystem/exfatrebuild.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parseexfat.h"
#include "scan/carveread.h"
#include "scan/exfatscan.h"
#include "scan/foundpayloads.h"
#include "scan/parserscancalls.h"
#include "sources/typecatalogue.h"

namespace {

// Reads readLength bytes at position into buf; anything but 1 is the validator's answer.
DWORD Read(Candidate& c, const CarveView& v, UINT64 position, DWORD length, BYTE* buf) {
  c.position = position;
  c.readLength = length;
  return ReadCandidateData(c, v, buf);
}

// Object GUIDs as stored (the first three parts little-endian).
constexpr BYTE kChmGuid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr BYTE kChmGuid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

}  // namespace

DWORD ValidChm(Candidate& c, const CarveView& v) {
  BYTE h[256];
  DWORD r = Read(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  // Two object GUIDs at bytes 24 and 40 must both match. The size is then the 32-bit little-endian
  // field at byte 104, taken as it stands.
  if (std::memcmp(h + 24, kChmGuid1, 16) != 0 || std::memcmp(h + 40, kChmGuid2, 16) != 0) return VALID_FAILED;
  c.size = Le32(h + 104);
  return VALID_OK;
}

DWORD ValidHlp(Candidate& c, const CarveView& v) {
  BYTE h[256];
  DWORD r = Read(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  // The field at byte 12 is the file size; the one at byte 4 must not exceed it, and sizes under
  // 512 are refused. For example, f 4096 and d 16 pass with size 4096.
  DWORD f = Le32(h + 12), d = Le32(h + 4);
  if (f < 512 || f < d) return VALID_FAILED;
  c.size = f;
  return VALID_OK;
}

DWORD ValidBmp(Candidate& c, const CarveView& v) {
  BYTE h[256];
  DWORD r = Read(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  DWORD header = Le32(h + 14);
  // The header sizes of the core, Windows 3 and the two later versions, as the matcher takes them.
  if (Le16(h + 6) != 0 || Le16(h + 8) != 0 ||
      (header != 12 && header != 40 && header != 108 && header != 124))
    return VALID_FAILED;
  // Both 16-bit words at bytes 6 and 8 were zero, so the 32-bit field at byte 2 is taken as the
  // size.
  c.size = Le32(h + 2);
  return VALID_OK;
}

DWORD ValidRar(Candidate& c, const CarveView& v) {
  BYTE h[16];
  // On a first call this is where the walk starts; after a read answered 3 it is that block's
  // position, so no earlier block is read twice.
  UINT64 pos = c.position;
  for (;;) {
    DWORD r = Read(c, v, pos, sizeof(h), h);
    if (r != 1) return r;
    BYTE type = h[2];
    WORD headerSize = Le16(h + 5);
    if (type == 0x7B && headerSize == 7) {
      // The size includes the end block's 7 bytes.
      c.size = pos + 7;
      return VALID_OK;
    }
    if (type != 0x72 && type != 0x73 && type != 0x74 && type != 0x7A && type != 0x7B) return VALID_FAILED;
    // When bit 15 of the flags word at byte 3 is set, the 32-bit field at byte 7 adds a data area
    // after the header. For example, header 32 and data 1000 move pos on by 1032.
    if (Le16(h + 3) & 0x8000) pos += Le32(h + 7);
    // A zero header size would never move pos, so it fails the candidate rather than looping.
    if (headerSize == 0) return VALID_FAILED;
    pos += headerSize;
  }
}

// State words: 0 header seen, 1 expected previous-tag size, 2 tags read.
DWORD ValidFlv(Candidate& c, const CarveView& v) {
  BYTE h[15];
  UINT64 pos = c.position;
  for (;;) {
    DWORD r = Read(c, v, pos, sizeof(h), h);
    if (r != 1) return r;
    if (!c.state[0]) {
      if (std::memcmp(h, "FLV", 3) != 0) return VALID_FAILED;
      c.state[0] = 1;
      // The big-endian field at byte 5 of the file header is the offset of the first previous-tag
      // field.
      pos += Be32(h + 5);
      continue;
    }
    // Each step reads a 4-byte previous-tag size and an 11-byte tag header. From the third tag on,
    // a mismatch means the last tag read is not the file's. For example, a tag at P+4 with data
    // 100 sets state[1] to 111 and pos to P+115; a mismatch there gives size P+4, where that tag
    // began.
    if (c.state[2] > 1 && Be32(h) != c.state[1]) {
      c.size = pos - c.state[1];
      return VALID_OK;
    }
    BYTE tag = h[4];
    if (tag == 8 || tag == 9 || tag == 18) {
      DWORD d = Be24(h + 5);
      c.state[1] = d + 11;
      pos += UINT64(d) + 15;
      ++c.state[2];
      continue;
    }
    // An unknown tag after two or more tags ends the stream, with its preceding 4-byte
    // previous-size field counted in; before that, it fails the candidate.
    if (c.state[2] < 2) return VALID_FAILED;
    c.size = pos + 4;
    return VALID_OK;
  }
}

// State word 0: chunks from the "DATA" chunk on.
DWORD ValidRealMedia(Candidate& c, const CarveView& v) {
  BYTE h[8];
  UINT64 pos = c.position;
  // Any other id, or a zero chunk size, ends the walk at pos, and that chunk is not counted in the
  // size.
  static const char* const kIds[] = {".RMF", "PROP", "CONT", "MDPR", "DATA", "INDX"};
  for (;;) {
    DWORD r = Read(c, v, pos, sizeof(h), h);
    if (r != 1) return r;
    DWORD size = Be32(h + 4);
    bool known = false;
    for (const char* id : kIds) known = known || std::memcmp(h, id, 4) == 0;
    if (size == 0 || !known) break;
    // At DATA, state[0] becomes 1 and then counts each chunk after it, so the candidate passes
    // only when a known chunk follows DATA. A second DATA sets it back to 1.
    if (std::memcmp(h, "DATA", 4) == 0)
      c.state[0] = 1;
    else if (c.state[0])
      ++c.state[0];
    // The big-endian size at byte 4 includes the 8-byte chunk header.
    pos += size;
  }
  if (c.state[0] <= 1) return VALID_FAILED;
  c.size = pos;
  return VALID_OK;
}

namespace {

// The macro G lays each GUID out in stored byte order: the first three parts little-endian, the
// last eight bytes as listed.
constexpr BYTE kAsfGuids[30][16] = {
#define G(a, b, c, d0, d1, d2, d3, d4, d5, d6, d7)                                                         \
  {                                                                                                        \
    BYTE(a), BYTE(a >> 8), BYTE(a >> 16), BYTE(a >> 24), BYTE(b), BYTE(b >> 8), BYTE(c), BYTE(c >> 8), d0, \
        d1, d2, d3, d4, d5, d6, d7                                                                         \
  }
    G(0xB7DC0791u, 0xA9B7, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
    G(0x75B22636u, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
    G(0x8CABDCA1u, 0xA947, 0x11CF, 0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
    G(0x75B22630u, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
    G(0x20FB5700u, 0x5B55, 0x11CF, 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B),
    G(0x75B22633u, 0x668E, 0x11CF, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C),
    G(0x86D15240u, 0x311D, 0x11D0, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6),
    G(0x86D15241u, 0x311D, 0x11D0, 0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6),
    G(0x33000890u, 0xE5B1, 0x11CF, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB),
    G(0xD6E229D3u, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE),
    G(0x5FBF03B5u, 0xA92E, 0x11CF, 0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
    G(0xABD3D211u, 0xA9BA, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
    G(0x1806D474u, 0xCADF, 0x4509, 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8),
    G(0x7BF875CEu, 0x468D, 0x11D1, 0x8D, 0x82, 0x00, 0x60, 0x97, 0xC9, 0xA2, 0xB2),
    G(0xD2D0A440u, 0xE307, 0x11D2, 0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50),
    G(0xD6E229DCu, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE),
    G(0x7C4346A9u, 0xEFE0, 0x4BFC, 0xB2, 0x29, 0x39, 0x3E, 0xDE, 0x41, 0x5C, 0x85),
    G(0xC5F8CBEAu, 0x5BAF, 0x4877, 0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA),
    G(0x14E6A5CBu, 0xC672, 0x4332, 0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A),
    G(0x26F18B5Du, 0x4584, 0x47EC, 0x9F, 0x5F, 0x0E, 0x65, 0x1F, 0x04, 0x52, 0xC9),
    G(0xD9AADE20u, 0x7C17, 0x4F9C, 0xBC, 0x28, 0x85, 0x55, 0xDD, 0x98, 0xE2, 0xA2),
    G(0xD6E229DFu, 0x35DA, 0x11D1, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE),
    G(0xA08649CFu, 0x4775, 0x4670, 0x8A, 0x16, 0x6E, 0x35, 0x35, 0x75, 0x66, 0xCD),
    G(0xD4FED15Bu, 0x88D3, 0x454F, 0x81, 0xF0, 0xED, 0x5C, 0x45, 0x99, 0x9E, 0x24),
    G(0x2211B3FBu, 0xBD23, 0x11D2, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E),
    G(0x298AE614u, 0x2622, 0x4C17, 0xB9, 0x35, 0xDA, 0xE0, 0x7E, 0xE9, 0x28, 0x9C),
    G(0x2211B3FCu, 0xBD23, 0x11D2, 0xB4, 0xB7, 0x00, 0xA0, 0xC9, 0x55, 0xFC, 0x6E),
    G(0x1EFB1A30u, 0x0B62, 0x11D0, 0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6),
    G(0xF487CD01u, 0xA951, 0x11CF, 0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65),
    G(0x9A04F079u, 0x9840, 0x4286, 0xAB, 0x92, 0xE6, 0x5B, 0xE0, 0x88, 0x5F, 0x95),
#undef G
};

}  // namespace

// State word 0: objects walked.
DWORD ValidAsf(Candidate& c, const CarveView& v) {
  BYTE h[512];
  UINT64 pos = c.position;
  for (;;) {
    // Each object needs 512 readable bytes at its start, though only 24 are looked at, so an
    // object near the view's end asks for more data.
    DWORD r = Read(c, v, pos, sizeof(h), h);
    if (r != 1) return r;
    bool known = false;
    for (const auto& g : kAsfGuids) known = known || std::memcmp(h, g, 16) == 0;
    // An object whose first 16 bytes match no table entry ends the walk, and c.size stops before
    // it.
    if (!known) break;
    // The whole 64-bit object size: a WMV above 4 GiB keeps its true size.
    UINT64 size = Le64(h + 16);
    if (size == 0) break;
    ++c.state[0];
    pos += size;
  }
  // At least two objects must have been walked, counted across repeated calls.
  if (c.state[0] <= 1) return VALID_FAILED;
  c.size = pos;
  return VALID_OK;
}

DWORD ValidEps(Candidate& c, const CarveView& v) {
  BYTE h[512];
  DWORD r = Read(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  if (std::memcmp(h + 28, "\xFF\xFF\x25\x21", 4) == 0 || std::memcmp(h + 28, "\xFF\xFF\x00\x00", 4) == 0) {
    // The sum runs in 64 bits, so four 32-bit fields cannot wrap. For example, 30, 1000, 0 and 0
    // give 1030.
    c.size = UINT64(Le32(h + 12)) + Le32(h + 16) + Le32(h + 20) + Le32(h + 24);
    return VALID_OK;
  }
  if (std::memcmp(h + 28, "\xFF\xFF\x49\x49", 4) == 0) {
    c.size = UINT64(Le32(h + 4)) + Le32(h + 8);
    return VALID_OK;
  }
  return VALID_FAILED;
}

DWORD ValidRiff(Candidate& c, const CarveView& v) {
  BYTE h[32];
  DWORD r = Read(c, v, 0, sizeof(h), h);
  if (r != 1) return r;
  // The size field counts the bytes after the 8-byte chunk header.
  c.size = UINT64(Le32(h + 4)) + 8;
  // A form that matches none of these keeps the candidate's type and still passes with the
  // header's size.
  if (std::memcmp(h + 8, "WAVE", 4) == 0 && std::memcmp(h + 12, "fmt ", 4) == 0)
    c.type = FT_WAV;
  else if (std::memcmp(h + 8, "AVI ", 4) == 0 && std::memcmp(h + 12, "LIST", 4) == 0)
    c.type = FT_AVI;
  else if (std::memcmp(h + 8, "ACON", 4) == 0)
    c.type = FT_ANI;
  else if (std::memcmp(h + 8, "CDR", 3) == 0)
    c.type = FT_CDR;
  return VALID_OK;
}

DWORD ValidFat32(Candidate& c, const CarveView& v) {
  // Both are absolute byte offsets, so rest is what the view holds from the table's first byte.
  UINT64 windowEnd = (v.LastSector() + 1) * 512;
  UINT64 startByte = c.start * 512;
  if (v.count == 0 || windowEnd <= startByte) return VALID_GET_MORE;
  UINT64 rest = windowEnd - startByte;
  // A readLength that already reaches rest means an earlier call saw all the view holds, so the
  // candidate waits for more.
  if (c.readLength >= rest) return VALID_GET_MORE;
  UINT64 tableBytes = 0;
  // The walk decides on a prefix as it would on the whole: most tables end inside the first
  // block, read in place; only a longer one is gathered from the window's blocks.
  const BYTE* first = nullptr;
  // Only a rest within the read limit is tried in place, and only a span of at least one sector is
  // walked.
  const UINT64 span = rest <= CARVE_READ_LIMIT ? CarveSpanAt(c, v, 0, rest, &first) : 0;
  if (span >= 512) {
    const DWORD early = ValidFat32Table(first, size_t(span), &tableBytes);
    if (early != VALID_GET_MORE) {
      // Recording rest makes a repeated call with the same view answer 3 at the check above.
      c.readLength = DWORD(rest);
      if (early == VALID_OK) c.size = tableBytes;
      return early;
    }
  }
  // The first block alone left the walk undecided, so the whole rest is copied from the window's
  // blocks and walked.
  std::vector<BYTE> buf(rest);
  DWORD r = Read(c, v, 0, DWORD(rest), buf.data());
  if (r != 1) return r;
  DWORD result = ValidFat32Table(buf.data(), buf.size(), &tableBytes);
  if (result == VALID_GET_MORE) {
    // Ask for one more block: this records the needed range past the window.
    c.readLength += 0x7FFE00;
    // The piece now runs past the view, so the read answers 3 with the needed range set and copies
    // nothing into buf.
    return ReadCandidateData(c, v, buf.data());
  }
  if (result == VALID_OK) c.size = tableBytes;
  return result;
}

DWORD ValidExfatEntries(Candidate& c, const CarveView& v) {
  // A first call reads 4096 bytes; a repeated one starts at the length whose read last answered 3.
  DWORD length = c.readLength ? c.readLength : 4096;
  for (;;) {
    std::vector<BYTE> buf(length);
    DWORD r = Read(c, v, 0, length, buf.data());
    if (r != 1) return r;
    const BYTE* last = buf.data() + length - 512;
    // The last 512 bytes read decide. When they no longer check as entry sets, or their final
    // 32-byte entry begins with a zero byte, the sets end within what was read.
    if (!CheckExfatEntrySets(last, 0) || last[512 - 32] == 0) {
      c.payload = ExfatEntrySetPayload(buf.data(), buf.size());
      if (auto* sets = static_cast<ExfatEntrySetBytes*>(c.payload.get()))
        SetPackedExfatSetFirstSector(sets->data(), c.start);
      return VALID_OK;
    }
    // Otherwise the read grows by 4096 and is tried again. A read past the view returns 3 from
    // inside the loop.
    length += 4096;
  }
}
