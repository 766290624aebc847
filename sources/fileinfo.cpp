/*
 * Manages the owned blocks of a FileInfo record and its fixed saved form. Names, child arrays and
 * extra bytes are blocks from MemAlloc, each tagged by kind, and FreeFileInfo releases all three
 * before resetting the record; the preview pointer is never freed here. SerializeFileInfo and
 * DeserializeFileInfo move the scalar fields at fixed little-endian offsets and leave pointers
 * out.
 */
#include "sources/fileinfo.h"

#include <cstring>

#include "core/memory.h"
#include "platform/byteorder.h"

namespace {

// Tags passed to MemAlloc to mark what each block holds.
constexpr DWORD TAG_CHILDREN = 560;
constexpr DWORD TAG_NAME = 561;
constexpr DWORD TAG_EXTRA = 562;

}  // namespace

size_t FileNameLength(const char16_t* name) {
  size_t n = 0;
  if (name)
    while (name[n]) ++n;
  return n;
}

// Example: "ab\0c\0\0" with length 6 loses its last two units and becomes "ab_c".
char16_t* DuplicateFileName(const char16_t* name, size_t length) {
  // Padding NULs at the end go; one inside a name from disk would cut off the rest of it.
  while (length > 0 && name[length - 1] == 0) --length;
  auto* copy = static_cast<char16_t*>(MemAlloc(DWORD((length + 1) * sizeof(char16_t)), TAG_NAME));
  for (size_t i = 0; i < length; ++i) copy[i] = name[i] ? name[i] : u'_';
  copy[length] = 0;
  return copy;
}

void FreeFileInfo(FileInfo* record) {
  if (!record) return;
  MemFree(record->name);
  MemFree(record->children);
  MemFree(record->extra);
  *record = FileInfo();
}

// A record with no array gets 8 slots and a count reset to 0. From 8, growth runs 12, 18, 27; a
// capacity of 4 or less, which SetChildren can leave, grows by 2.
void FileInfo::AddChild(DWORD child) {
  if (childCapacity == 0 || !children) {
    MemFree(children);
    children = static_cast<DWORD*>(MemAlloc(8 * sizeof(DWORD), TAG_CHILDREN));
    childCapacity = 8;
    childCount = 0;
  } else if (childCount >= childCapacity) {
    const DWORD grown = childCount > 4 ? childCount + childCount / 2 : childCount + 2;
    auto* bigger = static_cast<DWORD*>(MemAlloc(grown * DWORD(sizeof(DWORD)), TAG_CHILDREN));
    std::memcpy(bigger, children, childCount * sizeof(DWORD));
    MemFree(children);
    children = bigger;
    childCapacity = grown;
  }
  children[childCount++] = child;
}

// With droppedCount 0 the current list stays. On false the record has been reset to a blank
// FileInfo, so the caller must stop treating it as a folder.
bool FileInfo::SetChildren(const DWORD* kept, DWORD keptCount, DWORD droppedCount) {
  if (droppedCount != 0) {
    DWORD* list = nullptr;
    if (keptCount) {
      list = static_cast<DWORD*>(MemAlloc(keptCount * DWORD(sizeof(DWORD)), TAG_CHILDREN));
      std::memcpy(list, kept, keptCount * sizeof(DWORD));
    }
    MemFree(children);
    children = list;
    childCapacity = childCount = keptCount;
  }
  if (childCount == 0 && index != ROOT_FOLDER_INDEX) {
    FreeFileInfo(this);
    return false;
  }
  return true;
}

// The copy is made before the old name is freed.
void FileInfo::SetName(const char16_t* text) {
  char16_t* copy = DuplicateFileName(text, FileNameLength(text));
  MemFree(name);
  name = copy;
}

// Shares no block with source: name and extra are new blocks, and child links, counters and the
// preview start empty.
bool FileInfo::CopyFrom(const FileInfo* source) {
  if (!source || !source->name || source == this) return false;
  FileInfo copy = *source;
  copy.name = DuplicateFileName(source->name, FileNameLength(source->name));
  copy.extra = nullptr;
  if (source->extra && source->extraLength) {
    copy.extra = static_cast<BYTE*>(MemAlloc(source->extraLength, TAG_EXTRA));
    std::memcpy(copy.extra, source->extra, source->extraLength);
  }
  copy.children = nullptr;
  copy.childCount = copy.childCapacity = copy.filesBelow = copy.filesPassing = 0;
  copy.preview = nullptr;
  *this = copy;
  return true;
}

// Offsets 16-19 and 52-63 stay zero; made10ms and filesPassing are not written.
void SerializeFileInfo(const FileInfo& r, BYTE out[FILEINFO_SAVED_SIZE]) {
  std::memset(out, 0, FILEINFO_SAVED_SIZE);
  PutLe32(out + 0, r.index);
  PutLe32(out + 4, r.parent);
  PutLe32(out + 8, r.childCapacity);
  PutLe32(out + 12, r.childCount);
  PutLe32(out + 20, r.filesBelow);
  PutLe32(out + 24, r.extraLength);
  PutLe64(out + 28, r.firstLba);
  PutLe64(out + 36, r.size);
  PutLe32(out + 44, r.created);
  PutLe32(out + 48, r.modified);
  out[64] = r.typeId;
  PutLe16(out + 65, r.flags);
}

// Starts from a blank record. Offsets 8 and 12 are written on save but not read back, so the child
// array is rebuilt after loading.
void DeserializeFileInfo(const BYTE in[FILEINFO_SAVED_SIZE], FileInfo* r) {
  *r = FileInfo();
  r->index = Le32(in + 0);
  r->parent = Le32(in + 4);
  r->filesBelow = Le32(in + 20);
  r->extraLength = Le32(in + 24);
  r->firstLba = Le64(in + 28);
  r->size = Le64(in + 36);
  r->created = Le32(in + 44);
  r->modified = Le32(in + 48);
  r->typeId = in[64];
  r->flags = Le16(in + 65);
}

// Outputs are written only after both conversions succeed, so on FALSE they keep their earlier
// values.
BOOL GetFileInfoTimes(const FileInfo& file, FileTime* creation, FileTime* lastWrite, FileTime* lastAccess) {
  if (file.created == 0 || !creation || !lastWrite || !lastAccess) return FALSE;
  FileTime created = 0, modified = 0;
  if (!PackedTimeToFileTime(file.created, &created) || !PackedTimeToFileTime(file.modified, &modified))
    return FALSE;
  *creation = created;
  *lastWrite = modified;
  *lastAccess = modified;
  return TRUE;
}
