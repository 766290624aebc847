/*
 * Reads a compound file held in memory from its 512-byte header up to an end pointer, never
 * reading past that pointer. OpenCompoundFile fixes the order of calls: ReadDifat gathers the list
 * of FAT sectors, ReadFat loads the FAT from them, and then the mini-FAT, directory and root mini
 * stream are each read as FAT chains through ReadChainStream. ReadChainStream pairs GetSectorChain
 * with CopyChainSectors. ReadCompoundStream looks up an entry in the opened directory and follows
 * the FAT or the mini-FAT, depending on the entry's size. ReadWordPieceText and TidyWordText work
 * on streams already pulled out.
 */
#include "scan/compoundfile.h"

#include <algorithm>
#include <cstring>

#include "parsefilesystem/fsdefs.h"

namespace {

// Header fields.
constexpr size_t HDR_FAT_SECTORS = 44;
constexpr size_t HDR_FIRST_DIR_SECTOR = 48;
constexpr size_t HDR_FIRST_MINIFAT_SECTOR = 60;
constexpr size_t HDR_MINIFAT_SECTORS = 64;
constexpr size_t HDR_FIRST_DIFAT_SECTOR = 68;
constexpr size_t HDR_DIFAT_SECTORS = 72;
constexpr size_t HDR_DIFAT = 76;

// Directory entry fields.
constexpr size_t DIR_NAME_LENGTH = 64;
constexpr size_t DIR_START_SECTOR = 116;
constexpr size_t DIR_STREAM_SIZE = 120;
constexpr size_t DIR_NAME_CHARS = 32;

// 512 / 4 - 1 = 127 FAT-sector numbers per DIFAT sector, since the 128th word links to the next
// DIFAT sector.
constexpr DWORD DIFAT_ENTRIES_PER_SECTOR = CFB_SECTOR_BYTES / 4 - 1;  // the last names the next one

// The four marks 0xFFFFFFFC to 0xFFFFFFFF: DIFAT sector, FAT sector, end of chain and free.
// IsNegative is wider and takes any value with the top bit set as the end of a chain.
bool IsSpecial(DWORD v) { return v >= CFB_DIFAT_SECTOR; }  // -4 to -1
bool IsNegative(DWORD v) { return v >= 0x80000000u; }

// Gives 0 when end does not lie after base, so every bounds test that follows refuses all sectors.
size_t Length(const BYTE* base, const BYTE* end) { return end > base ? size_t(end - base) : 0; }

// The byte offset of sector n of the file.
UINT64 SectorOffset(DWORD n) { return (UINT64(n) + 1) * CFB_SECTOR_BYTES; }

// Each link is a table index or a special value, and no index is linked to twice. A zero link
// is let through without being counted.
bool CheckLinks(const std::vector<DWORD>& table) {
  // Each non-special, non-zero target is marked once. For example, {1, 2, end} passes, while {1,
  // 1} fails on the second 1 because two chains would merge.
  std::vector<BYTE> used(table.size(), 0);
  for (DWORD v : table) {
    if (IsSpecial(v) || v == 0) continue;
    if (v >= table.size() || used[v]) return false;
    used[v] = 1;
  }
  return true;
}

// Piece table of a Word document: the offset of the CLX in the table stream sits in the FIB.
constexpr size_t FIB_FC_CLX = 418;
// When this bit is set in a piece's fc, the piece holds 8-bit characters at half the masked
// offset; when it is clear, it holds UTF-16 characters at the offset itself.
constexpr DWORD PIECE_COMPRESSED = 0x40000000;
constexpr DWORD PIECE_FC_MASK = 0x3FFFFFFF;

}  // namespace

bool IsValidDirName(const BYTE* entry) {
  // The length counts bytes including the closing NUL, so a name of n characters needs (n + 1) *
  // 2. At most 31 characters are scanned.
  const WORD length = Le16(entry + DIR_NAME_LENGTH);
  if (length < 1 || length > 64) return false;
  size_t n = 0;
  while (n < DIR_NAME_CHARS - 1 && Le16(entry + 2 * n) != 0) ++n;  // the 32nd character ends it
  if (length != (n + 1) * 2) return false;
  for (size_t i = 0; i < n; ++i) {
    const WORD ch = Le16(entry + 2 * i);
    if (ch != 5 && (ch < 32 || ch > 126)) return false;
  }
  return true;
}

bool IsRootEntry(const BYTE* entry) {
  // 22 is (10 + 1) * 2 for the ten characters of "Root Entry".
  return Le16(entry + DIR_NAME_LENGTH) == 22 && DirEntryName(entry) == u"Root Entry";
}

std::u16string DirEntryName(const BYTE* entry) {
  std::u16string name;
  for (size_t i = 0; i < DIR_NAME_CHARS - 1; ++i) {
    const char16_t ch = char16_t(Le16(entry + 2 * i));
    if (ch == 0) break;
    name += ch;
  }
  return name;
}

bool GetSectorChain(const std::vector<DWORD>& table, DWORD start, std::vector<DWORD>& chain,
                    DWORD maxLength) {
  chain.clear();
  // Any negative start is also refused here, because it can never be below the table's size.
  if (start >= table.size()) return false;
  // A proper chain meets each sector once; one that comes round again would never end.
  std::vector<bool> seen(table.size(), false);
  DWORD current = start;
  chain.push_back(current);
  seen[current] = true;
  // Reaching maxLength ends the chain with success, cut short. A negative link ends it normally.
  while (chain.size() < maxLength) {
    const DWORD next = table[current];
    if (IsNegative(next)) break;
    if (next >= table.size() || seen[next] || chain.size() >= CFB_MAX_CHAIN - 1) return false;
    chain.push_back(next);
    seen[next] = true;
    current = next;
  }
  return true;
}

DWORD CopyChainSectors(const BYTE* base, const BYTE* end, const std::vector<DWORD>& chain,
                       std::vector<BYTE>& dest, DWORD sectorSize) {
  const size_t length = Length(base, end);
  for (size_t i = 0; i < chain.size(); ++i) {
    const UINT64 offset =
        sectorSize == CFB_SECTOR_BYTES ? SectorOffset(chain[i]) : UINT64(chain[i]) * sectorSize;
    // An offset beyond the limit is a failure (5). A sector that runs past end gives 3, because
    // more data may bring it. Mini sectors have no header, so sector n of the mini stream starts
    // at n * 64.
    if (offset > CFB_MAX_CHAIN_OFFSET) return 5;
    if (offset + sectorSize > length) return 3;
    const size_t at = i * sectorSize;
    // Sectors beyond dest are still bounds-checked but not copied. The last copied sector may be
    // cut: with a 100-byte dest and 64-byte sectors, the second sector gives 36 bytes.
    if (at >= dest.size()) continue;
    std::memcpy(dest.data() + at, base + offset, std::min<size_t>(sectorSize, dest.size() - at));
  }
  return 4;
}

DWORD ReadDifat(const BYTE* header, const BYTE* end, std::vector<DWORD>& fatSectors) {
  fatSectors.clear();
  // The header's 109 slots are read until the first negative value.
  for (DWORD i = 0; i < CFB_HEADER_DIFAT_ENTRIES; ++i) {
    const DWORD v = Le32(header + HDR_DIFAT + 4 * i);
    if (IsNegative(v)) break;
    fatSectors.push_back(v);
  }
  const DWORD count = Le32(header + HDR_DIFAT_SECTORS);
  if (count > CFB_MAX_DIFAT_SECTORS) return 5;
  DWORD next = Le32(header + HDR_FIRST_DIFAT_SECTOR);
  const size_t length = Length(header, end);
  // count is capped before the loop, so a looping DIFAT chain stops after at most
  // CFB_MAX_DIFAT_SECTORS steps. Free entries are skipped rather than ending the list.
  for (DWORD k = 0; k < count; ++k) {
    if (IsNegative(next) || SectorOffset(next) > CFB_MAX_TABLE_OFFSET) return 5;
    if (SectorOffset(next) + CFB_SECTOR_BYTES > length) return 3;
    const BYTE* s = header + SectorOffset(next);
    for (DWORD j = 0; j < DIFAT_ENTRIES_PER_SECTOR; ++j) {
      const DWORD v = Le32(s + 4 * j);
      if (v == CFB_FREE) continue;
      fatSectors.push_back(v);
      if (fatSectors.size() > CFB_MAX_FAT_SECTORS) return 5;
    }
    next = Le32(s + 4 * DIFAT_ENTRIES_PER_SECTOR);
  }
  // A FAT sector listed twice fails the file; the sort finds the repeat as two equal neighbours.
  std::vector<DWORD> sorted;
  for (DWORD v : fatSectors)
    if (!IsNegative(v)) sorted.push_back(v);
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return 5;
  return 4;
}

DWORD ReadFat(const BYTE* header, const BYTE* end, const std::vector<DWORD>& fatSectors,
              std::vector<DWORD>& fat) {
  fat.clear();
  const UINT64 entries = UINT64(fatSectors.size()) * (CFB_SECTOR_BYTES / 4);
  // The list from the DIFAT must match the header's count of FAT sectors. Each sector gives 128
  // entries, so 3 sectors give 384.
  if (entries > CFB_MAX_FAT_ENTRIES || fatSectors.size() != Le32(header + HDR_FAT_SECTORS)) return 5;
  const size_t length = Length(header, end);
  fat.resize(size_t(entries));
  for (size_t k = 0; k < fatSectors.size(); ++k) {
    const UINT64 offset = SectorOffset(fatSectors[k]);
    if (offset > CFB_MAX_TABLE_OFFSET) return 5;
    if (offset + CFB_SECTOR_BYTES > length) return 3;
    for (DWORD j = 0; j < CFB_SECTOR_BYTES / 4; ++j)
      fat[k * (CFB_SECTOR_BYTES / 4) + j] = Le32(header + offset + 4 * j);
  }
  // An empty FAT, or one where a sector is linked twice, is a failure.
  if (fat.empty() || !CheckLinks(fat)) return 5;
  return 4;
}

DWORD ReadChainStream(const BYTE* header, const BYTE* end, const std::vector<DWORD>& fat, DWORD start,
                      DWORD maxSectors, std::vector<BYTE>& data) {
  data.clear();
  // 0 or a value over the cap both mean CFB_MAX_CHAIN.
  if (maxSectors == 0 || maxSectors > CFB_MAX_CHAIN) maxSectors = CFB_MAX_CHAIN;
  std::vector<DWORD> chain;
  if (!GetSectorChain(fat, start, chain, maxSectors)) return 5;
  // Distinct sectors that all lie inside the file cannot add up to more than the file.
  if (UINT64(chain.size()) * CFB_SECTOR_BYTES > Length(header, end)) return 5;
  data.resize(chain.size() * CFB_SECTOR_BYTES);
  if (CopyChainSectors(header, end, chain, data, CFB_SECTOR_BYTES) != 4) {
    data.clear();
    return 5;
  }
  return 4;
}

bool OpenCompoundFile(const BYTE* header, const BYTE* end, CompoundFile& cf) {
  cf = CompoundFile();
  CompoundFile f;
  f.base = header;
  f.end = end;
  if (ReadDifat(header, end, f.fatSectors) != 4 || ReadFat(header, end, f.fatSectors, f.fat) != 4)
    return false;
  const DWORD miniFatSectors = Le32(header + HDR_MINIFAT_SECTORS);
  if (miniFatSectors != 0) {
    std::vector<BYTE> bytes;
    if (ReadChainStream(header, end, f.fat, Le32(header + HDR_FIRST_MINIFAT_SECTOR), miniFatSectors, bytes) !=
        4)
      return false;
    // A mini-FAT longer than CFB_MAX_FAT_ENTRIES is cut rather than refused.
    f.miniFat.resize(std::min<size_t>(bytes.size() / 4, CFB_MAX_FAT_ENTRIES));
    for (size_t i = 0; i < f.miniFat.size(); ++i) f.miniFat[i] = Le32(bytes.data() + 4 * i);
    if (!CheckLinks(f.miniFat)) return false;
  }
  if (ReadChainStream(header, end, f.fat, Le32(header + HDR_FIRST_DIR_SECTOR), 0, f.directory) != 4)
    return false;
  // A root without a stream (size 0, start "end of chain") has no mini stream; sector 0 is a
  // sector like any other.
  const BYTE* root = f.directory.data();
  if (IsRootEntry(root) && Le32(root + DIR_STREAM_SIZE) != 0 && !IsNegative(Le32(root + DIR_START_SECTOR))) {
    if (ReadChainStream(header, end, f.fat, Le32(root + DIR_START_SECTOR), Le32(root + DIR_STREAM_SIZE),
                        f.miniStream) != 4)
      return false;
  }
  // f is filled separately and moved in only here, so any earlier return leaves cf as the empty
  // object set at the top.
  cf = std::move(f);
  return true;
}

bool ReadCompoundStream(const CompoundFile& cf, std::u16string_view name, std::vector<BYTE>& data) {
  data.clear();
  const std::vector<BYTE>& dir = cf.directory;
  if (dir.size() < CFB_DIR_ENTRY_BYTES || !IsRootEntry(dir.data())) return false;
  for (size_t at = 0; at + CFB_DIR_ENTRY_BYTES <= dir.size(); at += CFB_DIR_ENTRY_BYTES) {
    const BYTE* e = dir.data() + at;
    // The name is matched as a substring, so "Table" matches "1Table". The first matching entry
    // decides: if its chain fails, no later entry is tried.
    if (!IsValidDirName(e) || DirEntryName(e).find(name) == std::u16string::npos) continue;
    const DWORD size = Le32(e + DIR_STREAM_SIZE), start = Le32(e + DIR_START_SECTOR);
    // A stream of 4096 bytes or more is read from the file in 512-byte sectors; a smaller one
    // comes from the mini stream. For example, a 100-byte stream takes 2 mini sectors, so 128
    // bytes are returned.
    const bool inFat = size >= CFB_MINI_STREAM_CUTOFF;
    const DWORD sectorSize = inFat ? CFB_SECTOR_BYTES : CFB_MINI_SECTOR_BYTES;
    const DWORD sectors = DWORD((UINT64(size) + sectorSize - 1) / sectorSize);
    std::vector<DWORD> chain;
    if (!GetSectorChain(inFat ? cf.fat : cf.miniFat, start, chain, std::min(sectors, CFB_MAX_CHAIN)))
      return false;
    const BYTE* base = inFat ? cf.base : cf.miniStream.data();
    const BYTE* end = inFat ? cf.end : cf.miniStream.data() + cf.miniStream.size();
    if (UINT64(chain.size()) * sectorSize > Length(base, end)) return false;
    data.resize(chain.size() * sectorSize);
    if (CopyChainSectors(base, end, chain, data, sectorSize) != 4) {
      data.clear();
      return false;
    }
    return true;
  }
  return false;
}

bool ReadWordPieceText(const BYTE* word, size_t wordLength, const BYTE* table, size_t tableLength,
                       std::u16string& text) {
  text.clear();
  if (wordLength < FIB_FC_CLX + 4) return false;
  const size_t clx = Le32(word + FIB_FC_CLX);
  // The 9 bytes cover the CLX's leading byte, the 4-byte size and the first character position.
  if (!InBuffer(clx, 9, tableLength)) return false;
  // The piece table: its size, then n + 1 character positions and n 8-byte descriptors.
  const DWORD size = Le32(table + clx + 1);
  if (size < 4) return false;
  // The size holds 4 + 12n bytes: n + 1 four-byte positions and n eight-byte descriptors. For
  // example, size 28 gives 2 pieces.
  const size_t pieces = (size - 4) / 12;
  if (pieces == 0) return false;
  const size_t plc = clx + 5;
  for (size_t i = 0; i < pieces && text.size() < WORD_TEXT_ENOUGH_CHARS; ++i) {
    // Descriptors follow all n + 1 positions. The fc sits at byte 2 of each descriptor.
    const size_t cpAt = plc + 4 * i, pcdAt = plc + 4 * (pieces + 1) + 8 * i;
    if (!InBuffer(cpAt, 8, tableLength) || !InBuffer(pcdAt, 8, tableLength)) break;
    const DWORD cp = Le32(table + cpAt), cpNext = Le32(table + cpAt + 4);
    size_t chars = cpNext > cp ? cpNext - cp : 0;
    // The enough-limit is only checked before each piece, so one piece can carry the text up to
    // WORD_TEXT_MAX_CHARS. It is cut there, and the walk ends.
    const bool last = text.size() + chars >= WORD_TEXT_MAX_CHARS;
    if (last) chars = WORD_TEXT_MAX_CHARS - text.size();
    const DWORD fc = Le32(table + pcdAt + 2);
    if (fc & PIECE_COMPRESSED) {
      const size_t at = (fc & PIECE_FC_MASK) / 2;
      if (!InBuffer(at, chars, wordLength)) break;
      for (size_t k = 0; k < chars; ++k) text += char16_t(word[at + k]);
    } else {
      const size_t at = fc & PIECE_FC_MASK;
      if (!InBuffer(at, 2 * chars, wordLength)) break;
      for (size_t k = 0; k < chars; ++k) text += char16_t(Le16(word + at + 2 * k));
    }
    if (last) break;
  }
  return !text.empty();
}

CString TidyWordText(const std::u16string& text) {
  std::u16string s = text;
  for (char16_t& ch : s)
    if (ch < 32 && ch != u'\t' && ch != u'\n' && ch != u'\r') ch = u' ';
  std::u16string out;
  out.reserve(s.size() * 2);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != u'\r') {
      out += s[i];
      continue;
    }
    while (i + 1 < s.size() && s[i + 1] == u'\r') ++i;
    out += u"\r\n";
  }
  return CString(std::move(out));
}
