#include "parsefilesystem/indxhit.h"

#include <cstring>
#include <string>

#include "parsefilesystem/ntfsscanlists.h"
#include "parsefilesystem/parsentfs.h"
#include "sources/filetype.h"

namespace {

constexpr size_t kKeyStart = 16;   // the $FILE_NAME key inside an entry
constexpr size_t kNameStart = 82;  // the name inside an entry
constexpr DWORD kDirectoryBit = 0x10000000;
constexpr UINT64 kMaxCluster = 65536;

struct Entry {
  DWORD record = 0;
  WORD recordHigh = 0;  // bits 32-47 of the record number, which no volume we list reaches
  DWORD parent = 0;
  size_t length = 0;
  WORD flags = 0;
  size_t nameChars = 0;
  BYTE nameSpace = 0;
};

// The entry at pos when its fixed part and its whole name lie inside the block.
bool ReadEntry(const BYTE* block, size_t pos, Entry& e) {
  if (pos > INDX_BLOCK_BYTES || INDX_BLOCK_BYTES - pos < kNameStart + 1) return false;
  const BYTE* p = block + pos;
  e.record = Le32(p);
  e.recordHigh = Le16(p + 4);
  e.length = Le16(p + 8);
  e.flags = Le16(p + 12);
  e.parent = Le32(p + kKeyStart);
  e.nameChars = p[80];
  e.nameSpace = p[81];
  return pos + kNameStart + 2 * e.nameChars <= INDX_BLOCK_BYTES;
}

bool Ordinary(const Entry& e) { return e.flags == 0 || e.flags == 1; }
bool Named(const Entry& e) { return e.nameSpace <= 3 && e.nameChars > 0; }

// A file entry whose type has a minimum size it exceeds goes to IndxFileList; folders do not.
void AddEntry(const BYTE* p, const Entry& e) {
  if (Le32(p + 72) & kDirectoryBit) return;
  const UINT64 size = Le64(p + 64);
  std::u16string name;
  for (size_t i = 0; i < e.nameChars; ++i) name.push_back(char16_t(Le16(p + kNameStart + 2 * i)));
  const DWORD type = GetFileTypeByExt(name.c_str());
  DWORD minimum = 0;
  if (!GetIndxMinFileSize(type, &minimum) || size <= minimum) return;
  FileInfo f;
  f.name = DuplicateFileName(name.c_str(), name.size());
  f.typeId = BYTE(type);
  f.index = e.record;
  f.parent = e.parent;
  f.created = NtfsTimeToPacked(Le64(p + 24));
  f.modified = NtfsTimeToPacked(Le64(p + 32));
  f.size = size;
  f.SetKind(KIND_FILE);
  std::lock_guard<std::mutex> lock(FsScanListsLock);
  IndxFileList.push_back(f);
}

// The parent all named entries share, when each has its own nonzero record number; 0 otherwise.
DWORD CheckEntries(const BYTE* block, size_t first) {
  DWORD parent = 0, previous = 0;
  Entry e;
  for (size_t pos = first; ReadEntry(block, pos, e) && e.length != 0 && pos + e.length <= INDX_BLOCK_BYTES;
       pos += e.length) {
    if (e.flags & 2) break;  // the end entry: what follows is slack
    if (!Ordinary(e) || !Named(e)) continue;
    if (e.record == 0 || e.record == previous || e.parent == 0) return 0;
    if (parent != 0 && e.parent != parent) return 0;
    parent = e.parent;
    previous = e.record;
  }
  return parent;
}

// A stale copy whose reference another copy wrote over names a system or reserved record, or
// one past any volume's records: its low 32 bits would give it the record of another file.
bool UserRecord(const Entry& e) { return e.recordHigh == 0 && e.record >= NTFS_FIRST_USER_RECORD; }

// Entries a deletion moved past the end of the live ones, found at 8-byte steps.
void AddSlackEntries(const BYTE* block, size_t pos, DWORD parent) {
  for (pos = (pos + 7) & ~size_t(7); pos < INDX_BLOCK_BYTES;) {
    Entry e;
    if (!ReadEntry(block, pos, e)) break;
    const BYTE* p = block + pos;
    const UINT64 allocated = Le64(p + 56), real = Le64(p + 64);
    const size_t need = kNameStart + 2 * e.nameChars;
    // The allocated size is the real one rounded up to whole clusters (64 KiB at most).
    const bool sizes = (allocated == 0 && real == 0) || (allocated >= real && allocated - real < kMaxCluster);
    if (UserRecord(e) && e.parent == parent && e.length % 8 == 0 && e.length >= need && Ordinary(e) &&
        Named(e) && e.nameSpace != 2 && sizes) {
      AddEntry(p, e);
      pos += e.length;
    } else {
      pos += 8;
    }
  }
}

}  // namespace

bool FixupIndxBlock(const BYTE* in, BYTE* out) {
  if (std::memcmp(in, "INDX", 4) != 0 || Le16(in + 4) != 40 || Le16(in + 6) != 9) return false;
  const WORD usn = Le16(in + 40);
  for (size_t s = 1; s <= 8; ++s)
    if (Le16(in + s * 512 - 2) != usn) return false;
  std::memcpy(out, in, INDX_BLOCK_BYTES);
  for (size_t s = 1; s <= 8; ++s) std::memcpy(out + s * 512 - 2, in + 40 + 2 * s, 2);
  return true;
}

bool ParseIndxHit(const BYTE* block) {
  if (std::memcmp(block, "INDX", 4) != 0) return false;
  const UINT64 first = 24 + UINT64(Le32(block + 24));
  if (first >= INDX_BLOCK_BYTES || INDX_BLOCK_BYTES - first < kNameStart + 1) return true;
  const DWORD parent = CheckEntries(block, size_t(first));
  if (parent == 0) return true;
  size_t pos = size_t(first);
  Entry e;
  while (ReadEntry(block, pos, e) && e.length != 0 && pos + e.length <= INDX_BLOCK_BYTES) {
    if (e.flags & 2) {
      pos += e.length;
      break;
    }
    if (Ordinary(e) && Named(e) && e.nameSpace != 2) {
      if (e.parent != parent) break;
      AddEntry(block + pos, e);
    }
    pos += e.length;
  }
  AddSlackEntries(block, pos, parent);
  return true;
}

std::vector<DWORD> IndxEntryRecords(const BYTE* block) {
  std::vector<DWORD> out;
  const UINT64 first = 24 + UINT64(Le32(block + 24));
  if (first >= INDX_BLOCK_BYTES) return out;
  Entry e;
  for (size_t pos = size_t(first);
       ReadEntry(block, pos, e) && e.length != 0 && pos + e.length <= INDX_BLOCK_BYTES; pos += e.length) {
    if (e.flags & 2) break;
    if (Ordinary(e) && Named(e)) out.push_back(e.record);
  }
  return out;
}
