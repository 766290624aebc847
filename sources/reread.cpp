// A failed read done again. A failing stretch is stepped over with ever longer steps and then
// closed in on from its edges, so a disk that fails everywhere costs a few reads per block
// instead of one read per sector, and the readable sectors around a bad stretch are still read.

#include <algorithm>
#include <cstring>
#include <vector>

#include "sources/device.h"
#include "sources/imagemarks.h"

namespace {

// What is known of each sector of the range.
enum : uint8_t { kUntried = 0, kRead = 1, kBad = 2 };

class Reread {
 public:
  Reread(DeviceHandle& h, BYTE* data, UINT64 first, DWORD limit)
      : m_h(h), m_data(data), m_first(first), m_state(limit, kUntried) {}

  bool Gone() const { return m_gone; }
  const std::vector<uint8_t>& State() const { return m_state; }

  // Reads [at, at + n); false when it did not read whole (or the medium went). The whole sectors
  // read before a failure are kept; *readBytes: the bytes read before it.
  bool Piece(DWORD at, DWORD n, size_t* readBytes = nullptr) {
    size_t got = 0;
    if (readBytes) *readBytes = 0;
    if (m_gone) return false;
    const ReadResult r = RereadSectors(m_h, m_data + size_t(at) * 512, m_first + at, n, &got);
    if (r == ReadResult::Gone) m_gone = true;
    if (r == ReadResult::Read) got = size_t(n) * 512;
    std::fill_n(m_state.begin() + at, std::min<size_t>(got / 512, n), kRead);
    if (readBytes) *readBytes = got;
    return r == ReadResult::Read;
  }
  bool Sector(DWORD at) {
    if (Piece(at, 1)) return true;
    if (!m_gone) m_state[at] = kBad;
    return false;
  }

  // Every piece in order, a failed one sector by sector; atFirstBad: up to the first sector that
  // does not read. Where failed sectors lie among readable ones all the way (an image's sectors of
  // zeros, each of which fails), stepping over would pass them by.
  void InOrder(bool atFirstBad) {
    const DWORD limit = DWORD(m_state.size());
    for (DWORD at = 0; at < limit && !m_gone; at += REREAD_PIECE_SECTORS) {
      const DWORD n = std::min(REREAD_PIECE_SECTORS, limit - at);
      size_t got = 0;
      if (Piece(at, n, &got)) continue;
      for (DWORD k = at + DWORD(got / 512); k < at + n && !m_gone; ++k)
        if (!Sector(k) && atFirstBad) return;
    }
  }

  // The whole range: a pass in pieces, then each stretch it left unread from its edges inward.
  void Whole() {
    const DWORD limit = DWORD(m_state.size());
    Pass(0, limit);
    Settle(0, limit);
  }

 private:
  // Forward over [a, b) in pieces. Past a piece that fails the next is tried a step further on, the
  // step doubling while pieces fail in a row: a failing stretch costs reads by its length's
  // logarithm. A piece that read part of its way before it failed names the sector it failed at,
  // which is read on its own at once. True when anything read.
  bool Pass(DWORD a, DWORD b) {
    bool any = false;
    UINT64 step = 0;
    for (DWORD at = a; at < b && !m_gone;) {
      const DWORD n = std::min(REREAD_PIECE_SECTORS, b - at);
      size_t got = 0;
      if (Piece(at, n, &got)) {
        any = true;
        step = 0;
        at += n;
        continue;
      }
      DWORD failed = at + n;  // past the piece: where the step is taken from
      if (got > 0) {
        const DWORD bad = at + DWORD(got / 512);
        any = any || got >= 512;
        if (bad < b && Sector(bad)) {
          any = true;
          at = bad + 1;
          continue;
        }
        failed = bad + 1;
      }
      step = step ? step * 2 : REREAD_PIECE_SECTORS;
      at = UINT64(b - failed) > step ? DWORD(failed + step) : b;
    }
    return any;
  }

  // Each stretch of [a, b) not read yet, closed in on from its edges.
  void Settle(DWORD a, DWORD b) {
    for (DWORD at = a; at < b && !m_gone;) {
      if (m_state[at] != kUntried) {
        ++at;
        continue;
      }
      DWORD end = at;
      while (end < b && m_state[end] == kUntried) ++end;
      Edges(at, end);
      at = end;
    }
  }

  // A stretch [x, y) nothing of which read yet. Its far end is read in pieces backward (the pass
  // stepped over those sectors untried), then sector by sector from each end until one fails. What
  // lies between two failed sectors is read one by one when it is short; a longer stretch gets a
  // pass of its own, and is closed in on again only when something in it read.
  void Edges(DWORD x, DWORD y) {
    while (y > x && !m_gone) {
      const DWORD n = std::min(REREAD_PIECE_SECTORS, y - x);
      if (!Piece(y - n, n)) break;
      y -= n;
    }
    while (y > x && !m_gone && Sector(y - 1)) --y;
    if (y <= x || m_gone) return;
    const DWORD bad = y - 1;  // failed on its own
    while (x < bad && !m_gone && Sector(x)) ++x;
    if (x >= bad || m_gone) return;
    const DWORD from = x + 1, to = bad;  // between two failed sectors
    if (to - from <= REREAD_SCRAPE_SECTORS) {
      for (DWORD k = from; k < to && !m_gone; ++k) Sector(k);
    } else if (Pass(from, to)) {
      Settle(from, to);
    }
  }

  DeviceHandle& m_h;
  BYTE* m_data;
  UINT64 m_first;
  std::vector<uint8_t> m_state;
  bool m_gone = false;
};

}  // namespace

RereadOutcome RereadInPieces(DeviceHandle& h, BYTE* data, UINT64 first, DWORD count, bool untilUnreadable) {
  RereadOutcome out;
  const DWORD limit = first > h.lastSector ? 0 : DWORD(std::min<UINT64>(count, h.lastSector - first + 1));
  Reread reread(h, data, first, limit);
  if (untilUnreadable || ImageUnreadState(h.handle.get()) == ImageUnread::Unknown)
    reread.InOrder(untilUnreadable);
  else
    reread.Whole();
  const std::vector<uint8_t>& state = reread.State();
  // Sectors never read on their own count as unreadable where the whole range was wanted, and are
  // zeros like the rest of what did not read. A medium that went counts only what failed before
  // the first sector never tried.
  const DWORD tried = DWORD(std::find(state.begin(), state.end(), kUntried) - state.begin());
  const DWORD upTo = reread.Gone() ? tried : limit;
  const bool untriedUnread = !untilUnreadable && !reread.Gone();
  bool broken = false;
  for (DWORD k = 0; k < upTo; ++k) {
    const bool unread = state[k] == kBad || (state[k] == kUntried && untriedUnread);
    if (state[k] == kRead) out.anyRead = true;
    if (state[k] != kRead) broken = true;
    if (!broken) ++out.leadingRead;
    if (!unread) continue;
    if (state[k] == kUntried) std::memset(data + size_t(k) * 512, 0, 512);
    ++out.unreadable;
    AddSectorSpan(out.unreadSpans, first + k, 1);
  }
  if (reread.Gone()) {
    out.deviceGone = true;
    out.goneAt = tried;
    return out;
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
