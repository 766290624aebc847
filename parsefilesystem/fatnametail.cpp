// Deleted long names cut by a cluster boundary. A deleted folder's chain is cleared, so each of
// its clusters is read on its own: a long name whose first stored pieces (the end of the name)
// close one cluster loses them when the next cluster is listed. The pieces left dangling at the
// end of a cluster are kept here, and the cluster that starts with the rest takes them back when
// no other cluster's pieces could complete it as well: folders of names alike (the same 8.3 name,
// so the same checksum) leave pieces that fit any of them.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "parsefilesystem/parsefat.h"

namespace {
constexpr BYTE ATTR_LFN = 0x0F;
constexpr BYTE DELETED_MARK = 0xE5;
constexpr size_t PIECE_CHARS = 13;

struct NameTail {
  BYTE checksum = 0;
  UINT64 next = 0;           // the sector right after the cluster that holds them; 0 unknown
  std::vector<BYTE> pieces;  // stored order, 32 bytes each
  bool taken = false;        // completes a name already: never noted or taken again
};

std::mutex& TailLock = *new std::mutex;
// Keyed by the first sector of the cluster whose end holds the pieces.
std::map<UINT64, NameTail>& Tails = *new std::map<UINT64, NameTail>;

bool IsDeletedPiece(const BYTE* e) { return e[0] == DELETED_MARK && e[11] == ATTR_LFN; }

// Whether a piece holds the name's terminator (a NUL, then 0xFFFF padding): only the last piece of
// a name, which is stored first, can.
bool HoldsNameEnd(const BYTE* e) {
  static const int offsets[PIECE_CHARS] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int at : offsets) {
    const WORD c = Le16(e + at);
    if (c == 0 || c == 0xFFFF) return true;
  }
  return false;
}

// The 8.3 name's first character as a system derives it from the long name: the first one that
// is not a dot or a blank, upper-cased.
BYTE DerivedFirstChar(const std::u16string& name) {
  for (char16_t c : name) {
    if (c == u'.' || c == u' ') continue;
    if (c >= u'a' && c <= u'z') return BYTE(c - 32);
    return c < 0x80 ? BYTE(c) : 0;
  }
  return 0;
}

bool ChecksumFits(const BYTE* shortEntry, BYTE firstChar, BYTE checksum) {
  if (firstChar == 0) return false;
  BYTE e[11];
  std::memcpy(e, shortEntry, sizeof e);
  e[0] = firstChar;
  return FatShortNameChecksum(e) == checksum;
}

}  // namespace

void ResetFatNameTails() {
  std::lock_guard<std::mutex> lock(TailLock);
  Tails.clear();
}

void NoteFatNameTail(UINT64 clusterSector, UINT64 nextSector, const BYTE* buffer, size_t bytes) {
  const size_t count = bytes / FAT_ENTRY_BYTES;
  if (count == 0 || !IsDeletedPiece(buffer + (count - 1) * FAT_ENTRY_BYTES)) return;
  const BYTE checksum = buffer[(count - 1) * FAT_ENTRY_BYTES + 13];
  size_t k = 0;
  while (k < count) {
    const BYTE* e = buffer + (count - 1 - k) * FAT_ENTRY_BYTES;
    if (!IsDeletedPiece(e) || e[13] != checksum) break;
    ++k;
  }
  if (k > FAT_LFN_ORDER_LIMIT) return;
  const size_t from = (count - k) * FAT_ENTRY_BYTES;
  // Only the first stored piece may end the name.
  for (size_t pos = from + FAT_ENTRY_BYTES; pos < count * FAT_ENTRY_BYTES; pos += FAT_ENTRY_BYTES)
    if (HoldsNameEnd(buffer + pos)) return;
  for (size_t s = from / SECTOR_BYTES * SECTOR_BYTES; s + SECTOR_BYTES <= bytes; s += SECTOR_BYTES)
    if (!IsFatDirSector(buffer + s, SECTOR_BYTES)) return;
  std::lock_guard<std::mutex> lock(TailLock);
  NameTail& tail = Tails[clusterSector];
  if (tail.taken) return;
  tail.checksum = checksum;
  tail.next = nextSector;
  tail.pieces.assign(buffer + from, buffer + count * FAT_ENTRY_BYTES);
}

FatNameLead TakeFatNameTail(UINT64 clusterSector, const BYTE* buffer, size_t bytes) {
  size_t n = 0;
  while (InBuffer(n * FAT_ENTRY_BYTES, FAT_ENTRY_BYTES, bytes) &&
         IsDeletedPiece(buffer + n * FAT_ENTRY_BYTES) && buffer[n * FAT_ENTRY_BYTES + 13] == buffer[13])
    ++n;
  const size_t shortAt = n * FAT_ENTRY_BYTES;
  if (!InBuffer(shortAt, FAT_ENTRY_BYTES, bytes) || buffer[shortAt] != DELETED_MARK) return {};
  if (buffer[shortAt + 11] == ATTR_LFN || n >= FAT_LFN_ORDER_LIMIT) return {};
  // A head that holds the name's end is a whole name.
  for (size_t k = 0; k < n; ++k)
    if (HoldsNameEnd(buffer + k * FAT_ENTRY_BYTES)) return {};
  std::lock_guard<std::mutex> lock(TailLock);
  // The tails that complete the name: their checksum is the head's, or, without pieces of its
  // own, the 8.3 entry's (with the first character the deletion mark took back).
  std::vector<UINT64> fitting, others;
  for (const auto& [key, tail] : Tails) {
    const size_t k = tail.pieces.size() / FAT_ENTRY_BYTES;
    if (tail.taken || k == 0 || key == clusterSector || (n > 0 && tail.checksum != buffer[13]) ||
        n + k > FAT_LFN_ORDER_LIMIT)
      continue;
    std::vector<BYTE> joined = tail.pieces;
    joined.insert(joined.end(), buffer, buffer + shortAt);
    const std::u16string name = AssembleDeletedFatName(joined.data(), n + k);
    if (name.empty()) continue;
    if (ChecksumFits(buffer + shortAt, DerivedFirstChar(name), tail.checksum))
      fitting.push_back(key);
    else if (n > 0)
      others.push_back(key);
  }
  const std::vector<UINT64>& candidates = fitting.empty() ? others : fitting;
  if (candidates.empty()) return {};
  // The cluster right before is the folder's own where the folder grew in place; elsewhere only
  // a single candidate on the volume is sure. Several leave the name cut: the 8.3 name stands.
  UINT64 pick = 0;
  for (UINT64 key : candidates)
    if (Tails[key].next == clusterSector) pick = key;
  if (pick == 0 && candidates.size() == 1) pick = candidates[0];
  if (pick == 0) return {{}, n > 0};
  NameTail& tail = Tails[pick];
  tail.taken = true;
  return {std::move(tail.pieces), false};
}
