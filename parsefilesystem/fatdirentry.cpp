// FAT directory entries: long and short names into records, and the directory-sector test.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/pathutil.h"
#include "parsefilesystem/analysiscounts.h"
#include "parsefilesystem/fsdefs.h"
#include "parsefilesystem/parsefat.h"

namespace {
constexpr BYTE ATTR_LFN = 0x0F;
constexpr BYTE ATTR_LABEL = 0x08;
constexpr BYTE ATTR_DIR = 0x10;
constexpr BYTE DELETED_MARK = 0xE5;

bool IsLfn(const BYTE* e) { return e[11] == ATTR_LFN; }

// The 13 characters of a long-name piece.
void CopyPiece(const BYTE* e, char16_t* out) {
  static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int k = 0; k < 13; ++k) out[k] = char16_t(Le16(e + offsets[k]));
}

// The name up to its first NUL (the padding after it is 0xFFFF).
std::u16string NameUpToNul(const char16_t* chars, size_t length) {
  size_t n = 0;
  while (n < length && chars[n] != 0) ++n;
  return std::u16string(chars, n);
}

// Byte 12 carries the case of names that fit 8.3 in lower case (0x08 base, 0x10 extension);
// without it a name written as "notes.txt" would be listed as "NOTES.TXT".
char16_t ShortNameChar(BYTE b, bool lower) { return char16_t(lower && b >= 'A' && b <= 'Z' ? b + 32 : b); }

std::u16string ShortName(const BYTE* e) {
  std::u16string name;
  for (int i = 0; i < 8 && e[i] != ' '; ++i) name += ShortNameChar(e[i], (e[12] & 0x08) != 0);
  if (e[8] != ' ') {
    name += u'.';
    for (int i = 8; i < 11 && e[i] != ' '; ++i) name += ShortNameChar(e[i], (e[12] & 0x10) != 0);
  }
  // The deletion mark took the first character's place.
  if (!name.empty() && e[0] == DELETED_MARK) name[0] = u'!';
  return name;
}

bool IsValidFatTime(WORD t) {
  return t == 0 || ((t >> 11) < 24 && ((t >> 5) & 0x3F) < 60 && (t & 0x1F) < 30);
}

bool IsValidFatDate(WORD d) {
  const DWORD month = (d >> 5) & 0x0F;
  return d == 0 || (month >= 1 && month <= 12 && (d & 0x1F) != 0);
}

PackedTime FatTime(WORD date, WORD time) {
  if (date == 0) return 0;
  return MakePackedTime(date >> 9, (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                        (time & 0x1F) * 2);
}

}  // namespace

BYTE FatShortNameChecksum(const BYTE* e) {
  BYTE sum = 0;
  for (int i = 0; i < 11; ++i) sum = BYTE(((sum & 1) << 7) + (sum >> 1) + e[i]);
  return sum;
}

// Its pieces lost their order bytes, so the stored order places them.
std::u16string AssembleDeletedFatName(const BYTE* first, size_t pieces) {
  char16_t chars[FAT_NAME_CHARS] = {};
  for (size_t k = 0; k < pieces; ++k) {
    const size_t position = (pieces - 1 - k) * 13;
    if (position >= FAT_DELETED_LFN_LIMIT) continue;
    CopyPiece(first + k * FAT_ENTRY_BYTES, chars + position);
  }
  return NameUpToNul(chars, std::min<size_t>(pieces * 13, FAT_NAME_CHARS));
}

BOOL ReadLongNameChain(const BYTE* buffer, size_t bytes, size_t entry, std::u16string& name, DWORD& pieces) {
  name.clear();
  pieces = 1;
  if (!InBuffer(entry, FAT_ENTRY_BYTES, bytes)) return FALSE;
  const BYTE* e = buffer + entry;
  const DWORD firstOrder = e[0] & ~0x40u;
  if (!(e[0] & 0x40) || firstOrder < 1 || firstOrder > FAT_LFN_ORDER_LIMIT) return FALSE;
  const BYTE checksum = e[13];
  char16_t chars[FAT_LFN_ORDER_LIMIT * 13] = {};
  CopyPiece(e, chars + (firstOrder - 1) * 13);
  DWORD order = firstOrder;
  size_t pos = entry;
  while (order > 1) {
    pos += FAT_ENTRY_BYTES;
    if (!InBuffer(pos, FAT_ENTRY_BYTES, bytes)) return FALSE;
    const BYTE* p = buffer + pos;
    if (!IsLfn(p) || p[0] != order - 1 || p[13] != checksum) return FALSE;
    --order;
    ++pieces;
    CopyPiece(p, chars + (order - 1) * 13);
  }
  pos += FAT_ENTRY_BYTES;
  if (!InBuffer(pos, FAT_ENTRY_BYTES, bytes)) return FALSE;
  const BYTE* s = buffer + pos;
  if (IsLfn(s) || s[0] == 0 || s[0] == DELETED_MARK || (s[11] & ATTR_LABEL)) return FALSE;
  if (FatShortNameChecksum(s) != checksum) return FALSE;
  name = NameUpToNul(chars, size_t(firstOrder) * 13);
  return TRUE;
}

DWORD AddFatDirEntry(PartInfo& part, const std::u16string& name, DWORD parent, const BYTE* entry, BOOL link) {
  FatGeometry g;
  GetFatGeometry(part, g);
  FileInfo record;
  record.parent = parent;
  record.size = Le32(entry + 28);
  record.created = FatTime(Le16(entry + 16), Le16(entry + 14));
  record.modified = FatTime(Le16(entry + 24), Le16(entry + 22));
  // Only the creation time has finer steps; a value past two seconds is not one.
  if (record.created && entry[13] < 200) record.made10ms = entry[13];
  DWORD cluster = (DWORD(Le16(entry + 20)) << 16) | Le16(entry + 26);
  cluster = part.fsCode == FS_FAT16 ? (cluster & 0xFFFF) : (cluster & FAT32_CLUSTER_MASK);
  record.extraLength = cluster;
  record.firstLba = FatRecordFirstLba(g, cluster);
  const bool deleted = entry[0] == DELETED_MARK;
  const bool folder = (entry[11] & ATTR_DIR) != 0;
  record.SetKind(deleted ? (folder ? KIND_DELETED_FOLDER : KIND_DELETED_FILE)
                         : (folder ? KIND_FOLDER : KIND_FILE));
  if (folder) {
    record.typeId = KEY_FAT_DIR;
    record.size = 0;
  }
  record.name = DuplicateFileName(name.c_str(), name.size());
  const DWORD index = part.AddFile(record, link);
  if (index == 0) {
    FreeFileInfo(&record);
    return 0;
  }
  if (const FileInfo* stored = part.GetFile(index, TRUE)) CountListedEntry(*stored);
  return index;
}

void ParseFatDirEntries(PartInfo& part, const BYTE* buffer, size_t bytes, DWORD parent, BOOL link,
                        BOOL checkEntries, const FatNameLead& lead) {
  size_t pos = 0;
  while (InBuffer(pos, FAT_ENTRY_BYTES, bytes) && buffer[pos] != 0) {
    const BYTE* e = buffer + pos;
    if (e[11] == ATTR_LABEL) {
      pos += FAT_ENTRY_BYTES;
      continue;
    }
    std::u16string longName;
    if (pos == 0 && (!lead.pieces.empty() || lead.cut) && e[0] == DELETED_MARK) {
      // The name began in another cluster: its pieces come first, then this buffer's own. A cut
      // name whose beginning is not sure is no name: the 8.3 entry names the file.
      size_t n = 0;
      while (InBuffer(n * FAT_ENTRY_BYTES, FAT_ENTRY_BYTES, bytes) &&
             buffer[n * FAT_ENTRY_BYTES] == DELETED_MARK && IsLfn(buffer + n * FAT_ENTRY_BYTES))
        ++n;
      if (!InBuffer(n * FAT_ENTRY_BYTES, FAT_ENTRY_BYTES, bytes)) return;
      if (!lead.pieces.empty()) {
        std::vector<BYTE> joined = lead.pieces;
        joined.insert(joined.end(), buffer, buffer + n * FAT_ENTRY_BYTES);
        longName = AssembleDeletedFatName(joined.data(), joined.size() / FAT_ENTRY_BYTES);
      }
      pos = n * FAT_ENTRY_BYTES;
      e = buffer + pos;
    } else if (IsLfn(e) && e[0] == DELETED_MARK) {
      size_t n = 0;
      while (InBuffer(pos + n * FAT_ENTRY_BYTES, FAT_ENTRY_BYTES, bytes) &&
             buffer[pos + n * FAT_ENTRY_BYTES] == DELETED_MARK && IsLfn(buffer + pos + n * FAT_ENTRY_BYTES))
        ++n;
      const size_t shortAt = pos + n * FAT_ENTRY_BYTES;
      // The 8.3 entry must still be the deleted one; a reused slot ends this buffer.
      if (n == 0 || !InBuffer(shortAt, FAT_ENTRY_BYTES, bytes) || buffer[shortAt] != DELETED_MARK) return;
      longName = AssembleDeletedFatName(e, n);
      pos = shortAt;
      e = buffer + pos;
    } else if (IsLfn(e)) {
      DWORD pieces = 0;
      const BOOL valid = ReadLongNameChain(buffer, bytes, pos, longName, pieces);
      if (pieces == 0) return;
      pos += size_t(pieces) * FAT_ENTRY_BYTES;
      if (!InBuffer(pos, FAT_ENTRY_BYTES, bytes)) return;
      e = buffer + pos;
      if (!valid) {
        longName.clear();
        // A short entry behind a long name that does not belong to it is still a file: the
        // system lists it by its 8.3 name, and so do we.
        if (IsLfn(e) || e[0] == 0) {
          pos += FAT_ENTRY_BYTES;
          continue;
        }
      }
    }
    const std::u16string name = longName.empty() ? ShortName(e) : longName;
    // Only a folder's own "." and ".." entries are skipped, and they never carry a long name: a
    // file whose long name is "." or ".." is listed, and written under a safe name like any other.
    const bool dotEntry = longName.empty() && (name == u"." || name == u"..");
    if (!name.empty() && !dotEntry && !IsLfn(e) && (!checkEntries || IsValidFatShortEntry(e)))
      AddFatDirEntry(part, name, parent, e, link);
    pos += FAT_ENTRY_BYTES;
  }
}

// ---- the directory-sector test ----

BOOL IsValidFatDates(const BYTE* e) {
  return IsValidFatDate(Le16(e + 16)) && IsValidFatDate(Le16(e + 18)) && IsValidFatDate(Le16(e + 24)) &&
         IsValidFatTime(Le16(e + 14)) && IsValidFatTime(Le16(e + 22));
}

BOOL IsValidFatShortEntry(const BYTE* e) {
  if (IsLfn(e)) return FALSE;
  if (e[0] != DELETED_MARK) {
    const DWORD cluster = ((DWORD(Le16(e + 20)) << 16) | Le16(e + 26)) & FAT32_CLUSTER_MASK;
    if ((e[11] & ATTR_DIR) && Le32(e + 28) != 0) return FALSE;
    if (!(e[11] & ATTR_DIR) && Le32(e + 28) != 0 && cluster == 0) return FALSE;
  }
  // Bits 0x40 and 0x80 are reserved: no 8.3 entry sets them.
  if (e[11] & 0xC0) return FALSE;
  if (!IsValidShortExt(e + 8) || !IsValidFatDates(e) || !IsValidShortName(e, 8)) return FALSE;
  return std::all_of(e + 1, e + 16, [&](BYTE b) { return b == e[0]; }) ? FALSE : TRUE;
}

BOOL IsValidFatLabelEntry(const BYTE* e) {
  if (e[11] != 0x08 && e[11] != 0x28) return FALSE;
  if (std::any_of(e, e + 11, [](BYTE b) { return b == 0; })) return FALSE;
  return IsValidShortName(e, 11) && !(e[11] & 0x02);
}

BOOL IsFatDirSector(const BYTE* buffer, size_t bytes) {
  enum { SHORT, LIVE_LFN, DELETED_LFN } mode = SHORT;
  BYTE checksum = 0;
  DWORD previousOrder = 0;
  bool firstPiece = false;
  const size_t count = bytes / FAT_ENTRY_BYTES;
  for (size_t i = 0; i < count; ++i) {
    const BYTE* e = buffer + i * FAT_ENTRY_BYTES;
    if (mode == SHORT) {
      if (e[0] == 0) return std::all_of(e, buffer + bytes, [](BYTE b) { return b == 0; }) ? TRUE : FALSE;
      if (e[11] == 0x08 || e[11] == 0x28) {
        if (!IsValidFatLabelEntry(e)) return FALSE;
        continue;
      }
      if (!IsLfn(e)) {
        if (!IsValidFatShortEntry(e)) return FALSE;
        continue;
      }
      checksum = e[13];
      mode = e[0] == DELETED_MARK ? DELETED_LFN : LIVE_LFN;
      firstPiece = true;
    }
    if (mode == LIVE_LFN) {
      if (!IsLfn(e) || e[13] != checksum) return FALSE;
      if (e[0] == DELETED_MARK) {
        mode = DELETED_LFN;
      } else {
        if (e[0] > 0x0F && (e[0] & 0xF0) != 0x40) return FALSE;
        const DWORD order = e[0] & 0x0F;
        if (!firstPiece && order + 1 != previousOrder) return FALSE;
        firstPiece = false;
        previousOrder = order;
        if (order <= 1) {
          // The short entry follows.
          ++i;
          if (i >= count) return TRUE;
          if (!IsValidFatShortEntry(buffer + i * FAT_ENTRY_BYTES)) return FALSE;
          mode = SHORT;
        }
        continue;
      }
    }
    // A deleted run: every entry starts with the mark, pieces share the checksum, and the first
    // other entry is its short entry.
    if (e[0] != DELETED_MARK) return FALSE;
    if (IsLfn(e)) {
      if (e[13] != checksum) return FALSE;
      continue;
    }
    if (!IsValidFatShortEntry(e)) return FALSE;
    mode = SHORT;
  }
  return TRUE;
}

BOOL IsFatDirSector(const BYTE* sector) { return IsFatDirSector(sector, SECTOR_BYTES); }

BOOL IsFatSubDirStart(const BYTE* s) {
  const BYTE* dot = s;
  const BYTE* dotDot = s + FAT_ENTRY_BYTES;
  if (std::memcmp(dot, ".          ", 11) != 0 || std::memcmp(dotDot, "..         ", 11) != 0) return FALSE;
  if (!(dot[11] & ATTR_DIR) || !(dotDot[11] & ATTR_DIR)) return FALSE;
  if (!IsValidFatShortEntry(dot) || !IsValidFatShortEntry(dotDot)) return FALSE;
  const DWORD self = ((DWORD(Le16(dot + 20)) << 16) | Le16(dot + 26)) & FAT32_CLUSTER_MASK;
  return self >= 2 ? TRUE : FALSE;
}
