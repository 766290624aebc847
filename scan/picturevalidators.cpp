#include "scan/picturevalidators.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core/textutil.h"
#include "parsefilesystem/fsdefs.h"
#include "scan/carveread.h"
#include "scan/filedetail.h"

namespace {

inline WORD Get16(const BYTE* p, bool be) { return be ? Be16(p) : Le16(p); }
inline DWORD Get32(const BYTE* p, bool be) { return be ? Be32(p) : Le32(p); }

// TIFF 6.0 type sizes by type number (1-12).
constexpr BYTE kTiffTypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

DWORD Read(Candidate& c, const CarveView& v, UINT64 position, UINT64 length, BYTE* buf) {
  return ReadCarvePiece(c, v, position, length, buf);
}

// ---- JPEG ----

// The JPEG must end where a carving window started at its first block ends.
UINT64 JpgReadLimit(UINT64 start) { return CarveWindowLimit(start); }

CString ExifText(const BYTE* tiff, size_t length, UINT64 at, DWORD count) {
  if (at >= length) return CString();
  const size_t n = size_t(std::min<UINT64>(count, length - at));
  return BufAnsiToCString(tiff + at, DWORD(n), tiff + at, EXIF_TEXT_CHARS);
}

// `subWalked`: the Exif IFD is followed once, however many entries name it.
bool WalkExifIfd(const BYTE* tiff, size_t length, UINT64 ifd, DWORD budget, bool be, CString& make,
                 CString& model, CString& date, DWORD depth, bool& subWalked) {
  if (ifd > length || length - ifd < 2) return false;
  const DWORD n = Get16(tiff + ifd, be);
  for (DWORD i = 0; i < n; ++i) {
    const UINT64 e = ifd + 2 + UINT64(i) * 12;
    if (e + 12 > length) return false;
    const BYTE* entry = tiff + e;
    const WORD tag = Get16(entry, be), type = Get16(entry + 2, be);
    const DWORD count = Get32(entry + 4, be), value = Get32(entry + 8, be);
    if (type < 1 || type > 12) return false;
    const UINT64 at = UINT64(count) * kTiffTypeSize[type] > 4 ? value : e + 8;
    if (at > e + budget) return false;
    switch (tag) {
      case 0x010F:
        make = ExifText(tiff, length, at, count);
        break;
      case 0x0110:
      case 0x0131:
        model = ExifText(tiff, length, at, count);
        break;
      case 0x0132:
      case 0x9003:
        date = ExifText(tiff, length, at, count);
        break;
      case 0x9004:
        if (date.IsEmpty()) date = ExifText(tiff, length, at, count);
        break;
      case 0x8769:
        // A damaged Exif IFD leaves what the first IFD gave.
        if (depth + 1 < EXIF_IFD_DEPTH && !subWalked) {
          subWalked = true;
          WalkExifIfd(tiff, length, value, budget, be, make, model, date, depth + 1, subWalked);
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// An APP1 segment at p (its marker byte) of length L: an Exif block gives the detail. The walk
// stays inside the segment, so that many small segments cannot make it walk the piece again
// and again.
void ReadExifSegment(Candidate& c, const BYTE* b, size_t n, size_t p, size_t L) {
  const size_t seg = p + 3, segEnd = std::min(n, p + 1 + L);
  if (L < 32 || seg + 14 > segEnd || std::memcmp(b + seg, "Exif\0\0", 6) != 0) return;
  const BYTE* tiff = b + seg + 6;
  bool be;
  if (std::memcmp(tiff, "II\x2A\0\x08\0\0\0", 8) == 0)
    be = false;
  else if (std::memcmp(tiff, "MM\0\x2A\0\0\0\x08", 8) == 0)
    be = true;
  else
    return;
  CString make, model, date;
  ReadExifIfd(b + segEnd, tiff, tiff + 8, DWORD(L - 14), be, make, model, date);
  c.payload = MakeFileDetail(make, model, CString(), date);
}

// The file's first len bytes: in place when one block buffer holds them, else copied.
const BYTE* FirstBytes(Candidate& c, const CarveView& v, UINT64 len, std::unique_ptr<BYTE[]>& large,
                       DWORD* r) {
  const BYTE* bytes = nullptr;
  *r = 1;
  if (CarveSpanAt(c, v, 0, len, &bytes) == len) return bytes;
  BYTE* copy = PieceBuffer(len, large);
  *r = Read(c, v, 0, len, copy);
  return *r == 1 ? copy : nullptr;
}

// The marker walk over a first piece that grows until the start of scan lies in it.
DWORD JpgMarkers(Candidate& c, const CarveView& v, UINT64 avail, UINT64 limit) {
  std::unique_ptr<BYTE[]> large;
  for (;;) {
    const UINT64 want = std::min<UINT64>(c.state[3] ? c.state[3] : JPG_HEADER_PIECE, limit);
    const UINT64 len = avail ? std::min(want, avail) : want;
    DWORD r;
    const BYTE* buf = FirstBytes(c, v, len, large, &r);
    if (r != 1) return r;
    r = ValidJpgFile(c, buf, buf + len);
    if (r != VALID_GET_MORE) return r;
    if (len < avail) {
      c.state[3] = DWORD(std::min(len * 2, avail));
      continue;
    }
    if (len >= limit) return VALID_FAILED;
    c.state[3] = DWORD(std::min<UINT64>(len + JPG_READ_GROWTH, limit));
    return AskPastView(c, v, 0, c.state[3]);
  }
}

// Markers that may stand between the scans of a JPEG (tables, frame and scan headers, comments,
// application data): each opens a segment with its length.
bool JpgSegmentMarker(BYTE m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= 0xDA && m <= 0xDF) || (m >= 0xE0 && m <= 0xEF) ||
         m == 0xFE;
}

// Looks for FF D9 from the search position on: in place up to the end of each block buffer;
// only a marker that may straddle two blocks is looked for in a copy. A checked file is held to
// the scans' own rules: inside a scan FF is followed by a stuffed 00, a restart marker or fill,
// and a segment between scans is stepped over by its length; any other marker (a second start
// of image among them) breaks the file.
DWORD JpgEndMarker(Candidate& c, const CarveView& v, UINT64 avail, UINT64 limit) {
  std::unique_ptr<BYTE[]> large;
  const bool strict = c.checkedSize != 0;
  for (;;) {
    const UINT64 pos = c.state[2];
    if (pos + 2 > limit) return VALID_FAILED;
    if (avail < pos + 2)
      return AskPastView(c, v, pos, std::min(limit, std::max(avail, pos) + SCAN_BLOCK_BYTES) - pos);
    const BYTE* buf = nullptr;
    UINT64 len = CarveSpanAt(c, v, pos, avail - pos, &buf);
    if (len < 4 && avail - pos > len) {
      len = std::min<UINT64>(avail - pos, JPG_SEARCH_PIECE);
      BYTE* copy = PieceBuffer(len, large);
      const DWORD r = Read(c, v, pos, len, copy);
      if (r != 1) return r;
      buf = copy;
    }
    const BYTE* end = buf + len;
    // The last byte may be the FF of a marker split by the piece's end.
    UINT64 next = pos + len - 1;
    for (const BYTE* p = buf;
         (p = static_cast<const BYTE*>(std::memchr(p, 0xFF, size_t(end - p)))) && p + 1 < end; ++p) {
      const BYTE m = p[1];
      const UINT64 at = pos + UINT64(p - buf);
      if (m == 0xD9) {
        c.size = at + 2;
        return VALID_OK;
      }
      if (!strict || m == 0x00 || m == 0xFF || (m >= 0xD0 && m <= 0xD7)) continue;
      if (!JpgSegmentMarker(m)) return VALID_FAILED;
      if (p + 4 > end) {
        if (at + 4 > avail) return AskPastView(c, v, at, 4);
        next = at;  // the segment's length is read from the next piece
        break;
      }
      const UINT64 length = Be16(p + 2);
      if (length < 2) return VALID_FAILED;
      next = at + 2 + length;
      break;
    }
    c.state[2] = DWORD(next);
  }
}

// ---- TIFF ----

struct TiffWalk {
  TiffWalk(bool bigEndian, const BYTE* bytes, size_t size, UINT64 endSoFar = 0)
      : be(bigEndian), data(bytes), length(size), end(endSoFar) {}
  bool be;
  const BYTE* data;
  size_t length;
  UINT64 end;
  UINT64 need = 0;  // the furthest byte the walk wanted but found past the data
  DWORD ifds = 0;
  CString make, model, date;
};

DWORD TiffValueSize(WORD type) { return type == 13 ? 4 : type >= 1 && type <= 12 ? kTiffTypeSize[type] : 0; }

bool TiffValueAt(bool be, const BYTE* data, size_t length, UINT64 entry, DWORD index, DWORD& value) {
  if (entry + 12 > length) return false;
  const BYTE* p = data + entry;
  const WORD type = Get16(p + 2, be);
  const DWORD count = Get32(p + 4, be);
  const DWORD size = type == 3 ? 2 : type == 4 || type == 13 ? 4 : 0;
  if (size == 0 || index >= count) return false;
  const UINT64 at = (UINT64(count) * size > 4 ? Get32(p + 8, be) : entry + 8) + UINT64(index) * size;
  if (at + size > length) return false;
  value = size == 2 ? Get16(data + at, be) : Get32(data + at, be);
  return true;
}

CString TiffText(const TiffWalk& w, UINT64 at, DWORD count) { return ExifText(w.data, w.length, at, count); }

void WalkTiffChain(TiffWalk& w, UINT64 ifd, DWORD depth);

void WalkTiffEntries(TiffWalk& w, UINT64 entries, DWORD count, DWORD depth) {
  DWORD stripOffset = 0, stripIndex = 0, tileOffset = 0, value = 0, index = 0;
  bool haveStrip = false;
  for (DWORD i = 0; i < count; ++i) {
    const UINT64 e = entries + UINT64(i) * 12;
    if (e + 12 > w.length) {
      w.need = std::max(w.need, e + 12);
      return;
    }
    const BYTE* p = w.data + e;
    const WORD tag = Get16(p, w.be);
    const DWORD n = Get32(p + 4, w.be), raw = Get32(p + 8, w.be);
    const UINT64 bytes = UINT64(n) * TiffValueSize(Get16(p + 2, w.be));
    const UINT64 at = bytes > 4 ? raw : e + 8;
    if (bytes > 4) {
      if (raw + bytes > w.length) {
        w.need = std::max(w.need, raw + bytes);
        return;
      }
      w.end = std::max(w.end, raw + bytes);
    }
    switch (tag) {
      case 0x010F:
        w.make = TiffText(w, at, n);
        break;
      case 0x0110:
        w.model = TiffText(w, at, n);
        break;
      case 0x0132:
      case 0x9003:
        w.date = TiffText(w, at, n);
        break;
      case 0x0111:
      case 0x0201:
        haveStrip = GetTiffLastValue(w.be, w.data, w.length, e, stripOffset, stripIndex);
        break;
      case 0x0117:
      case 0x0202:
        if (haveStrip && GetTiffIndexedValue(w.be, w.data, w.length, e, value, stripIndex))
          w.end = std::max(w.end, UINT64(stripOffset) + value);
        break;
      case 0x0144:
        GetTiffLastValue(w.be, w.data, w.length, e, tileOffset, index);
        break;
      case 0x0145:
        if (GetTiffLastValue(w.be, w.data, w.length, e, value, index))
          w.end = std::max(w.end, UINT64(tileOffset) + value);
        break;
      case 0x014A:
      case 0x8769:
        if (n < 1 || n > TIFF_MAX_SUB_IFDS || depth + 1 >= TIFF_IFD_DEPTH) break;
        // Values past the data stay past it for every later index: stop at the first.
        for (DWORD k = 0; k < n && w.ifds < TIFF_IFD_BUDGET; ++k) {
          if (!GetTiffIndexedValue(w.be, w.data, w.length, e, value, k)) break;
          WalkTiffChain(w, value, depth + 1);
        }
        break;
      default:
        break;
    }
  }
}

void WalkTiffChain(TiffWalk& w, UINT64 ifd, DWORD depth) {
  while (w.ifds < TIFF_IFD_BUDGET) {
    ++w.ifds;
    if (ifd + 2 > w.length) {
      w.need = std::max(w.need, ifd + 2);
      return;
    }
    const DWORD n = Get16(w.data + ifd, w.be);
    if (n < 1 || n > TIFF_MAX_ENTRIES) return;
    const UINT64 entriesEnd = ifd + 2 + UINT64(n) * 12;
    w.end = std::max(w.end, entriesEnd);
    if (entriesEnd + 4 > w.length) {
      w.need = std::max(w.need, entriesEnd + 4);
      return;
    }
    WalkTiffEntries(w, ifd + 2, n, depth);
    const UINT64 next = Get32(w.data + entriesEnd, w.be);
    // Only forward: a chain that points back would never end.
    if (next == 0 || next <= entriesEnd) return;
    ifd = next;
  }
}

// The IFD walk over the first `length` bytes of the file.
TiffWalk WalkTiff(const BYTE* data, size_t length) {
  TiffWalk w(length >= 8 && data[0] == 'M' && data[1] == 'M', data, length);
  if (length >= 8) WalkTiffChain(w, Get32(data + 4, w.be), 0);
  return w;
}

// ---- MP3 ----

inline DWORD Synchsafe(const BYTE* p) {
  return DWORD(p[0]) << 21 | DWORD(p[1]) << 14 | DWORD(p[2]) << 7 | p[3];
}

UINT64 Mp3Offset(const Candidate& c) { return c.state[1] | UINT64(c.state[2]) << 32; }
void SetMp3Offset(Candidate& c, UINT64 offset) {
  c.state[1] = DWORD(offset);
  c.state[2] = DWORD(offset >> 32);
}

// Artist and title from the tag's text frames that lie in the piece read.
void ReadId3Frames(Candidate& c, const BYTE* b, DWORD tagSize) {
  const UINT64 tagEnd = UINT64(tagSize) + 10;
  const bool v4 = b[3] == 4;
  CString artist, title;
  for (UINT64 pos = 10; pos + 10 <= tagEnd && pos + ID3_FRAME_ROOM <= MP3_READ_BYTES;) {
    const BYTE* f = b + pos;
    // Version 4 frame sizes are synchsafe; some writers still put plain ones there.
    const bool safe = v4 && !((f[4] | f[5] | f[6] | f[7]) & 0x80);
    const DWORD size = safe ? Synchsafe(f + 4) : Be32(f + 4);
    if (size == 0) break;
    if (std::memcmp(f, "TPE1", 4) == 0)
      ReadId3Text(f + 10, size, artist);
    else if (std::memcmp(f, "TIT2", 4) == 0)
      ReadId3Text(f + 10, size, title);
    pos += 10 + UINT64(size);
  }
  if (!artist.IsEmpty() || !title.IsEmpty()) c.payload = MakeFileDetail(artist, CString(), title, CString());
}

// The first piece: the ID3v2 tag and where the frames begin; false when it is no MP3.
bool Mp3Start(Candidate& c, const BYTE* b, UINT64& offset) {
  if (std::memcmp(b, "ID3", 3) != 0) {
    // A stream without a tag: the matcher found its first frame header.
    DWORD length = 0;
    offset = 0;
    return GetMp3FrameLength(b, length);
  }
  if (b[3] < 2 || b[3] > 4 || ((b[6] | b[7] | b[8] | b[9]) & 0x80)) return false;
  const DWORD size = Synchsafe(b + 6);
  if (size > MP3_MAX_TAG_BYTES) return false;
  ReadId3Frames(c, b, size);
  const bool footer = b[3] == 4 && (b[5] & 0x10);
  offset = UINT64(size) + 10 + (footer ? 10 : 0);
  return true;
}

// The stream's length in bytes that an encoder's header in the first frame ("Xing", or "Info"
// for a constant rate) gives; 0 without one.
DWORD Mp3StreamBytes(const BYTE* frame) {
  DWORD length = 0;
  if (!GetMp3FrameLength(frame, length)) return 0;
  // The header follows the side information, at most 36 bytes into the frame.
  for (DWORD at = 4; at + 16 <= std::min<DWORD>(length, 48); ++at) {
    if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0) continue;
    const DWORD flags = Be32(frame + at + 4);
    if (!(flags & 2)) return 0;
    return Be32(frame + at + ((flags & 1) ? 12 : 8));
  }
  return 0;
}

// One step over what lies at `at`: a frame, an APE tag part or an ID3v1 tag; 0 at the end.
DWORD Mp3Step(Candidate& c, const BYTE* at) {
  if (std::memcmp(at, "APETAGEX", 8) == 0) {
    if (c.state[0] == 2) return 32;
    c.state[0] = 2;
    return Le32(at + 12);
  }
  if (std::memcmp(at, "TAG", 3) == 0) return 128;
  DWORD length = 0;
  return GetMp3FrameLength(at, length) ? length : 0;
}

}  // namespace

bool ReadExifIfd(const BYTE* end, const BYTE* tiff, const BYTE* ifd, DWORD budget, bool bigEndian,
                 CString& make, CString& model, CString& date) {
  if (!end || !tiff || !ifd || end < tiff || ifd < tiff) return false;
  bool subWalked = false;
  return WalkExifIfd(tiff, size_t(end - tiff), UINT64(ifd - tiff), budget, bigEndian, make, model, date, 0,
                     subWalked);
}

DWORD ValidJpgFile(Candidate& c, const BYTE* begin, const BYTE* end) {
  const size_t n = size_t(end - begin);
  size_t p = 0;
  while (p < n && begin[p] == 0xFF) {
    while (p < n && begin[p] == 0xFF) ++p;  // fill bytes
    if (p >= n) break;
    const BYTE marker = begin[p];
    if (marker == 0xDA) {
      c.state[1] = DWORD(p - 1);
      return VALID_OK;
    }
    if (marker == 0xD8) {
      ++p;
      continue;
    }
    if (n - p < 3) break;
    const size_t L = Be16(begin + p + 1);
    if (L == 0) break;
    if (marker == 0xE1) ReadExifSegment(c, begin, n, p, L);
    p += 1 + L;
  }
  if (p + 2 < n) return VALID_FAILED;
  return p <= n || p - n < JPG_OVERRUN_LIMIT ? VALID_GET_MORE : VALID_FAILED;
}

DWORD ValidJpgCandidate(Candidate& c, const CarveView& v) {
  const UINT64 limit = JpgReadLimit(c.start);
  const UINT64 avail = std::min(ViewBytesFrom(c, v), limit);
  if (c.state[0] == 0) {
    const DWORD r = JpgMarkers(c, v, avail, limit);
    if (r != VALID_OK) return r;
    c.state[0] = 1;
    c.state[2] = c.state[1];
  }
  return JpgEndMarker(c, v, avail, limit);
}

bool GetMp3FrameLength(const BYTE* h, DWORD& length) {
  length = 0;
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const DWORD version = (h[1] >> 3) & 3;  // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  const DWORD layer = (h[1] >> 1) & 3;    // 1 layer III, 2 layer II, 3 layer I, 0 reserved
  const DWORD bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || rateIndex == 3 || bitrateIndex == 0 || bitrateIndex == 15) return false;
  static constexpr WORD kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},  // MPEG 2 and 2.5 layers II, III
  };
  static constexpr DWORD kRates[3] = {44100, 48000, 32000};  // MPEG 1; halved for 2, quartered for 2.5
  const bool mpeg1 = version == 3;
  const DWORD rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const DWORD bitrate = DWORD(kKbps[mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4)][bitrateIndex]) * 1000;
  if (layer == 3)
    length = (12 * bitrate / rate + padding) * 4;
  else if (layer == 2 || mpeg1)
    length = 144 * bitrate / rate + padding;
  else
    length = 72 * bitrate / rate + padding;
  return length != 0;
}

bool ReadId3Text(const BYTE* frame, DWORD size, CString& text) {
  text.Empty();
  if (!frame || size < ID3_TEXT_MIN || size > ID3_TEXT_MAX) return false;
  const BYTE* s = frame + 1;
  const size_t n = size - 1;
  switch (frame[0]) {
    case 0:
      text = AnsiToCString(
          std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), n))
              .c_str());
      break;
    case 1:
      if (n >= 2 && s[0] == 0xFF && s[1] == 0xFE) {
        std::u16string u;
        for (size_t i = 2; i + 1 < n && (s[i] | s[i + 1]); i += 2) u.push_back(char16_t(Le16(s + i)));
        text = CString(u);
      }
      break;
    case 3:
      text = Utf8ToCString(
          std::string(reinterpret_cast<const char*>(s), strnlen(reinterpret_cast<const char*>(s), n))
              .c_str());
      break;
    default:
      break;
  }
  return !text.IsEmpty();
}

void ScanTiffIfdChain(bool bigEndian, const BYTE* data, size_t length, UINT64 firstIfd, UINT64& end,
                      CString& make, CString& model, CString& date) {
  TiffWalk w(bigEndian, data, length, end);
  WalkTiffChain(w, firstIfd, 0);
  end = w.end;
  make = w.make;
  model = w.model;
  date = w.date;
}

void ScanTiffIfdEntries(bool bigEndian, const BYTE* data, size_t length, UINT64 entries, UINT64& end,
                        DWORD count, CString& make, CString& model, CString& date) {
  TiffWalk w(bigEndian, data, length, end);
  WalkTiffEntries(w, entries, count, 0);
  end = w.end;
  make = w.make;
  model = w.model;
  date = w.date;
}

bool GetTiffLastValue(bool bigEndian, const BYTE* data, size_t length, UINT64 entry, DWORD& value,
                      DWORD& index) {
  if (entry + 12 > length) return false;
  const DWORD count = Get32(data + entry + 4, bigEndian);
  if (count == 0 || !TiffValueAt(bigEndian, data, length, entry, count - 1, value)) return false;
  index = count - 1;
  return true;
}

bool GetTiffIndexedValue(bool bigEndian, const BYTE* data, size_t length, UINT64 entry, DWORD& value,
                         DWORD index) {
  return TiffValueAt(bigEndian, data, length, entry, index, value);
}

void SetRawTypeByMaker(Candidate& c, const CString& make) {
  struct Maker {
    const char16_t* name;
    DWORD type;
  };
  static constexpr Maker kMakers[] = {{u"Canon", FT_CR2},      {u"NIKON", FT_NEF},   {u"PENTAX", FT_PEF},
                                      {u"SONY", FT_SR2},       {u"OLYMPUS", FT_ORF}, {u"Panasonic", FT_RAW},
                                      {u"Hasselblad", FT_RAW}, {u"SAMSUNG", FT_DNG}, {u"Mamiya", FT_MEF}};
  // A scanner or an editor writes no camera make: its file is a plain TIFF.
  if (make.IsEmpty()) return;
  c.type = FT_RAW;
  for (const Maker& m : kMakers) {
    if (make.Find(m.name) >= 0) {
      c.type = m.type;
      return;
    }
  }
}

DWORD ValidTiffFile(Candidate& c, const CarveView& v) {
  const UINT64 avail = std::min<UINT64>(ViewBytesFrom(c, v), TIFF_READ_BYTES);
  UINT64 len = c.state[0] ? c.state[0] : std::min<UINT64>(avail, TIFF_FIRST_PIECE);
  if (len < 8) len = TIFF_FIRST_PIECE;  // nothing at hand yet: ask for a first piece
  for (;;) {
    if (len > avail) {
      c.state[0] = DWORD(len);
      return AskPastView(c, v, 0, len);
    }
    std::unique_ptr<BYTE[]> copy;
    DWORD r;
    const BYTE* buf = FirstBytes(c, v, len, copy, &r);
    if (r != 1) return r;
    const TiffWalk w = WalkTiff(buf, size_t(len));
    if (w.need > len && len < TIFF_READ_BYTES) {
      // Read on as far as the IFDs lie, at least twice as much while the view holds it.
      len = std::min<UINT64>(TIFF_READ_BYTES, std::max(w.need, std::min(avail, 2 * len)));
      continue;
    }
    c.payload = MakeFileDetail(w.make, w.model, CString(), w.date);
    // A carved hit this small is taken for a stray header; a checked file only needs its IFDs.
    if (c.checkedSize ? w.end <= 8 : w.end < TIFF_MIN_SIZE) return VALID_FAILED;
    c.size = w.end;
    SetRawTypeByMaker(c, w.make);
    return VALID_OK;
  }
}

// A tag read with no frame after it vouches for none of its bytes: they may be another file's.
UINT64 Mp3FramesEnd(const Candidate& c) { return c.state[3] != 0 ? Mp3Offset(c) : 0; }

bool Mp3StreamLengthKnown(const Candidate& c) { return c.state[MP3_STATE_STREAM_BYTES] != 0; }

DWORD ValidMp3File(Candidate& c, const CarveView& v) {
  std::unique_ptr<BYTE[]> unused;
  BYTE* buf = PieceBuffer(MP3_READ_BYTES, unused);
  if (c.state[0] == 0) {
    const DWORD r = Read(c, v, 0, MP3_READ_BYTES, buf);
    if (r != 1) return r;
    UINT64 offset = 0;
    if (!Mp3Start(c, buf, offset)) return VALID_FAILED;
    SetMp3Offset(c, offset);
    c.state[MP3_STATE_STREAM_START] = DWORD(offset);
    c.state[0] = 1;
  }
  for (;;) {
    UINT64 offset = Mp3Offset(c);
    const DWORD r = Read(c, v, offset, MP3_READ_BYTES, buf);
    if (r != 1) return r;
    if (c.state[3] == 0 && c.checkedSize) c.state[MP3_STATE_STREAM_BYTES] = Mp3StreamBytes(buf);
    // Each header needs at most 16 bytes; a step whose header would cross the piece's end is
    // taken from the next piece.
    for (size_t at = 0; at + 16 <= MP3_READ_BYTES;) {
      const DWORD step = Mp3Step(c, buf + at);
      if (step == 0) {
        SetMp3Offset(c, offset);
        if (c.state[3] <= MP3_MIN_FRAMES && !c.checkedSize) return VALID_FAILED;
        // A file of its own needs an audio frame: a tag alone, or an encoder's header alone, is none.
        if (c.state[3] == 0 || (Mp3StreamLengthKnown(c) && c.state[3] < 2)) return VALID_FAILED;
        // The frames stop short of the length their first frame gives, counted from that frame:
        // they lost sync (a large tag in front would otherwise hide the shortfall).
        if (offset < UINT64(c.state[MP3_STATE_STREAM_START]) + c.state[MP3_STATE_STREAM_BYTES])
          return VALID_FAILED;
        c.size = offset;
        return VALID_OK;
      }
      ++c.state[3];
      offset += step;
      at += step;
    }
    SetMp3Offset(c, offset);
  }
}
