// A failed read done again: in pieces, a failed piece sector by sector.

#include <algorithm>

#include "sources/device.h"
#include "sources/imagemarks.h"

RereadOutcome RereadInPieces(DeviceHandle& h, BYTE* data, UINT64 first, DWORD count, bool untilUnreadable) {
  RereadOutcome out;
  bool broken = false;  // a sector failed: leadingRead counts no further
  const auto gone = [&](DWORD at) {
    out.deviceGone = true;
    out.goneAt = at;
    return out;
  };
  for (DWORD at = 0; at < count && first + at <= h.lastSector; at += REREAD_PIECE_SECTORS) {
    BYTE* piece = data + size_t(at) * 512;
    const DWORD n = std::min(REREAD_PIECE_SECTORS, count - at);
    size_t got = 0;
    const ReadResult whole = RereadSectors(h, piece, first + at, n, &got);
    if (whole == ReadResult::Read) {
      out.anyRead = true;
      if (!broken) out.leadingRead += n;
      continue;
    }
    if (whole == ReadResult::Gone) return gone(at);
    for (DWORD k = 0; k < n && first + at + k <= h.lastSector; ++k) {
      const ReadResult one = RereadSectors(h, piece + size_t(k) * 512, first + at + k, 1, &got);
      if (one == ReadResult::Read) {
        out.anyRead = true;
        if (!broken) ++out.leadingRead;
        continue;
      }
      if (one == ReadResult::Gone) return gone(at + k);
      ++out.unreadable;
      AddSectorSpan(out.unreadSpans, first + at + k, 1);
      broken = true;
      if (untilUnreadable) return out;
    }
  }
  // Past the source's end nothing can be read.
  if (h.pastEndUnreadable && count > 0 && first + count - 1 > h.lastSector) {
    const UINT64 from = std::max(first, h.lastSector + 1);
    const UINT64 past = first + count - from;
    out.unreadable += past;
    AddSectorSpan(out.unreadSpans, from, past);
  }
  return out;
}
