// Animated cursors: a RIFF "ACON" file whose frames are icons in "icon" chunks; the first
// frame is the picture.
#include <cstring>

#include "ui/picture.h"
#include "ui/picturecodecs.h"

namespace {

uint32_t Le32(const BYTE* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The first "icon" chunk inside [pos, end), looking into LIST chunks; depth-bounded.
bool FindIcon(const BYTE* d, size_t pos, size_t end, int depth, size_t& at, size_t& length) {
  while (end - pos >= 8) {
    const uint32_t n = Le32(d + pos + 4);
    const size_t body = pos + 8;
    const size_t avail = end - body;
    if (std::memcmp(d + pos, "icon", 4) == 0) {
      at = body;
      length = std::min<size_t>(n, avail);  // a cut file keeps what it has
      return length > 0;
    }
    if (n > avail) return false;
    if (depth < 4 && std::memcmp(d + pos, "LIST", 4) == 0 && n >= 4 &&
        FindIcon(d, body + 4, body + n, depth + 1, at, length))
      return true;
    pos = body + n + (n & 1);
    if (pos > end) return false;
  }
  return false;
}

}  // namespace

bool DecodeAniPicture(const BYTE* data, size_t size, PictureResult& out) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "ACON", 4) != 0) {
    out.error = "ANI: no signature";
    return false;
  }
  size_t at = 0, length = 0;
  if (!FindIcon(data, 12, size, 0, at, length)) {
    out.error = "ANI: no frame";
    return false;
  }
  return DecodeQtPicture(data + at, length, PICTURE_ICO, out);
}
