// The summary of a found run of exFAT entry sets, and its payload layout.
#include <algorithm>
#include <string>

#include "parsefilesystem/exfatrebuild.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parseexfat.h"
#include "sources/filetype.h"

namespace {
constexpr size_t ENTRY = 32;
constexpr size_t ENTRY_AT = 36;  // recorded entries in the payload, 13 bytes each
constexpr size_t ENTRY_BYTES = 13;
// The entry count sits after the last recorded slot; the static_assert ties this layout to
// EXFAT_SET_BYTES.
constexpr size_t COUNT_AT = ENTRY_AT + EXFAT_SET_RECORDED_MAX * ENTRY_BYTES;
static_assert(COUNT_AT + 4 == EXFAT_SET_BYTES);

// Only files whose extension maps to one of these types are recorded; other files still add to the
// summary.
constexpr DWORD MATCH_TYPES[] = {FT_JPG, FT_BMP, FT_DOCX, FT_XLSX, FT_PPTX,
                                 FT_ZIP, FT_RAR, FT_WAV,  FT_MKV,  FT_CHM};

// Each test takes the type byte with its 0x80 bit set or clear. For a file entry, the clear form
// is what the walk counts as deleted.
bool IsFile(BYTE t) { return t == 0x85 || t == 0x05; }
bool IsStream(BYTE t) { return t == 0xC0 || t == 0x40; }
bool IsName(BYTE t) { return t == 0xC1 || t == 0x41; }
bool IsLabel(BYTE t) { return t == 0x83 || t == 0x03; }
// 0x81 and 0x82 are walked only in their set form; the walk stops at the first byte that none of
// these tests accepts.
bool Walkable(BYTE t) {
  return IsFile(t) || IsStream(t) || IsName(t) || IsLabel(t) || t == 0x81 || t == 0x82;
}

// Kind 1 is a label, 0x81 and 0x82 entry in the first three slots, which the rebuild takes for a
// root folder. Kind 2 is a file, stream and name set. Buffers under 96 bytes give 0.
DWORD SectorKind(const BYTE* d, size_t length) {
  if (length < 3 * ENTRY) return 0;
  if (IsLabel(d[0]) && d[ENTRY] == 0x81 && d[2 * ENTRY] == 0x82) return 1;
  if (IsFile(d[0]) && IsStream(d[ENTRY]) && IsName(d[2 * ENTRY])) return 2;
  return 0;
}

// 512 x 2^k bytes, k up to the limit: the sizes a directory of whole clusters can have.
bool IsDirSize(DWORD size) {
  // For example, k = 3 gives 4096 bytes.
  for (DWORD k = 0; k <= EXFAT_DIR_SIZE_SHIFT_MAX; ++k)
    if (size == (512u << k)) return true;
  return false;
}
}  // namespace

bool IsExfatMatchType(DWORD typeId) {
  return std::find(std::begin(MATCH_TYPES), std::end(MATCH_TYPES), typeId) != std::end(MATCH_TYPES);
}

// Walks 32-byte entries from the buffer's start until a type byte that is not walkable or the
// buffer's end. A file entry opens a set, and each stream or name entry counts down its secondary
// count. When the count reaches zero, `complete` folds the set into the summary.
void ParseExfatEntrySets(const BYTE* data, size_t length, UINT64 firstSector, ExfatEntrySet& out) {
  out = ExfatEntrySet();
  out.firstSector = firstSector;
  out.sectorKind = SectorKind(data, length);
  // This sentinel keeps std::min working. It becomes 0 at the end when no set named a nonzero
  // cluster.
  out.lowestCluster = 0xFFFFFFFF;
  bool open = false, folder = false, deleted = false;
  int remaining = 0;
  PackedTime created = 0;
  DWORD size = 0, cluster = 0;
  std::u16string name;
  auto complete = [&]() {
    open = false;
    if (created != 0 && (out.earliest == 0 || created < out.earliest)) out.earliest = created;
    // Cluster 0 is an empty file's: it says nothing about where the volume's clusters lie.
    if (cluster != 0) out.lowestCluster = std::min(out.lowestCluster, cluster);
    out.highestCluster = std::max(out.highestCluster, cluster);
    // Times and clusters are summarised for every completed set, but entries are recorded only up
    // to the slot limit.
    if (out.entryCount >= EXFAT_SET_RECORDED_MAX) return;
    DWORD type = 0;
    if (folder) {
      if (!IsDirSize(size)) return;
      type = EXFAT_DIR_TYPE_ID;
      if (out.smallestDirSize == 0 || size < out.smallestDirSize) {
        out.smallestDirSize = size;
        out.smallestDirCount = 1;
      } else if (size == out.smallestDirSize) {
        ++out.smallestDirCount;
      }
    } else {
      // Files share entryCount with folders but stop earlier: deleted ones at
      // EXFAT_SET_DELETED_MAX, others at EXFAT_SET_FILES_MAX.
      if (out.entryCount >= (deleted ? EXFAT_SET_DELETED_MAX : EXFAT_SET_FILES_MAX)) return;
      type = GetFileTypeByExt(name.c_str());
      if (!IsExfatMatchType(type)) return;
    }
    out.entries[out.entryCount++] = {BYTE(type), cluster, size, created};
  };
  size_t walked = 0;
  for (size_t pos = 0; InBuffer(pos, ENTRY, length); pos += ENTRY, ++walked) {
    const BYTE* e = data + pos;
    const BYTE t = e[0];
    if (!Walkable(t)) break;
    if (IsFile(t)) {
      open = true;
      // This is the set's secondary count, which each stream or name entry decrements.
      remaining = e[1];
      folder = (Le16(e + 4) & 0x10) != 0;
      deleted = t == 0x05;
      const WORD time = Le16(e + 8), date = Le16(e + 10);
      // Date bits 9-15 hold the years since 1980, bits 5-8 the month and bits 0-4 the day. The
      // time's bits hold hour, minute and seconds halved.
      created = date == 0 ? 0
                          : MakePackedTime(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F, time >> 11,
                                           (time >> 5) & 0x3F, (time & 0x1F) * 2);
      size = cluster = 0;
      name.clear();
    } else if (open && IsStream(t)) {
      size = Le32(e + 8);
      cluster = Le32(e + 20);
      if (--remaining <= 0) complete();
    } else if (open && IsName(t)) {
      std::u16string piece;
      for (size_t k = 0; k < 15; ++k) {
        const char16_t ch = char16_t(Le16(e + 2 + 2 * k));
        if (ch == 0) break;
        piece += ch;
      }
      // An over-long name closes the set with the name gathered so far. The set's later name
      // entries are then skipped because `open` is false.
      if (name.size() + piece.size() > EXFAT_NAME_CHARS) {
        complete();
        continue;
      }
      name += piece;
      if (--remaining <= 0) complete();
    }
  }
  if (out.lowestCluster == 0xFFFFFFFF) out.lowestCluster = 0;
  // Each 512-byte sector holds 16 entries, so this rounds up. For example, 17 walked entries give
  // 2 sectors.
  out.sectors = DWORD((walked + 15) / 16);
}

// All EXFAT_SET_RECORDED_MAX slots are written whatever entryCount is. The header takes bytes
// 0-35, little-endian.
void PackExfatEntrySet(const ExfatEntrySet& s, BYTE* out) {
  std::fill(out, out + EXFAT_SET_BYTES, BYTE(0));
  PutLe32(out, s.sectorKind);
  PutLe64(out + 4, s.firstSector);
  PutLe32(out + 12, s.sectors);
  PutLe32(out + 16, s.earliest);
  PutLe32(out + 20, s.lowestCluster);
  PutLe32(out + 24, s.highestCluster);
  PutLe32(out + 28, s.smallestDirSize);
  PutLe32(out + 32, s.smallestDirCount);
  for (DWORD i = 0; i < EXFAT_SET_RECORDED_MAX; ++i) {
    BYTE* e = out + ENTRY_AT + i * ENTRY_BYTES;
    e[0] = s.entries[i].typeId;
    PutLe32(e + 1, s.entries[i].firstCluster);
    PutLe32(e + 5, s.entries[i].size);
    PutLe32(e + 9, s.entries[i].created);
  }
  PutLe32(out + COUNT_AT, s.entryCount);
}

bool UnpackExfatEntrySet(const BYTE* d, size_t length, ExfatEntrySet& s) {
  s = ExfatEntrySet();
  if (!d || length < EXFAT_SET_BYTES) return false;
  s.sectorKind = Le32(d);
  s.firstSector = Le64(d + 4);
  s.sectors = Le32(d + 12);
  s.earliest = Le32(d + 16);
  s.lowestCluster = Le32(d + 20);
  s.highestCluster = Le32(d + 24);
  s.smallestDirSize = Le32(d + 28);
  s.smallestDirCount = Le32(d + 32);
  // A saved scan is outside input: never more entries than the record holds.
  s.entryCount = std::min(Le32(d + COUNT_AT), EXFAT_SET_RECORDED_MAX);
  for (DWORD i = 0; i < EXFAT_SET_RECORDED_MAX; ++i) {
    const BYTE* e = d + ENTRY_AT + i * ENTRY_BYTES;
    s.entries[i] = {e[0], Le32(e + 1), Le32(e + 5), Le32(e + 9)};
  }
  return true;
}

// Offset 4 matches where PackExfatEntrySet stores firstSector, so a packed record can be moved
// without unpacking it.
void SetPackedExfatSetFirstSector(BYTE* packed, UINT64 firstSector) { PutLe64(packed + 4, firstSector); }
