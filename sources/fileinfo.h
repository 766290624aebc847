// FileInfo: one listed or found file or folder of a source's file table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/timetext.h"
#include "platform/wintypes.h"

// Flag bits of FileInfo::flags. The values persist in saved scans.
enum : WORD {
  FILE_RESIDENT = 0x0001,
  FILE_CHECK_MASK = 0x0006,
  FILE_KIND_MASK = 0x0018,
  FILE_PASSES_FILTER = 0x0020,
  FILE_RUNPAIRS = 0x0040,
  FILE_PREVIEW_MASK = 0x0180,
  FILE_FATCHAIN = 0x0200,
  FILE_ATTRLIST = 0x0400,
  FILE_HIDDEN = 0x0800,
  FILE_ATTRLIST_RUNS = 0x1000,
  FILE_NO_DATA = 0x2000,       // known by name only (a journal or log record): nothing to read
  FILE_SYSTEM_GROUP = 0x4000,  // the folder of a volume's metadata files: a whole-volume check passes it by
  FILE_COMPRESSED = 0x8000,  // NTFS data kept in compression units (set by nothing before: old saves lack it)
};

// Check states: the 2-bit value in bits 1-2, as mask values.
enum : WORD {
  CHECK_NONE = 0x0000,
  CHECK_ALL = 0x0002,
  CHECK_PART = 0x0004,
};

// Kinds: the mask values of FILE_KIND_MASK.
enum : WORD {
  KIND_DELETED_FILE = 0x00,
  KIND_FILE = 0x08,
  KIND_DELETED_FOLDER = 0x10,
  KIND_FOLDER = 0x18,
};

// Preview states: the mask values of FILE_PREVIEW_MASK.
enum : WORD {
  PREVIEW_NOT_ASKED = 0x000,
  PREVIEW_NONE = 0x080,
  PREVIEW_REQUESTED = 0x100,
  PREVIEW_READY = 0x180,
};

// Reserved indexes of every file table.
enum : DWORD {
  LOST_FOLDER_INDEX = 4,
  ROOT_FOLDER_INDEX = 5,
  FIRST_FOUND_FILE_INDEX = 233,  // found-files source: below are category and type folders
};

// In memory a plain, naturally aligned structure; its 67-byte saved form is written
// and read by SerializeFileInfo/DeserializeFileInfo only.
struct FileInfo {
  DWORD index = 0;   // position in the table; 0 in a record to add = next free
  DWORD parent = 0;  // the root (5) is its own parent
  DWORD childCapacity = 0;
  DWORD childCount = 0;
  DWORD* children = nullptr;  // owned guarded block
  DWORD filesBelow = 0;
  DWORD extraLength = 0;  // FAT/exFAT keep the first cluster here
  UINT64 firstLba = 0;
  UINT64 size = 0;
  PackedTime created = 0;
  PackedTime modified = 0;
  char16_t* name = nullptr;  // owned guarded block, NUL-terminated
  BYTE* extra = nullptr;     // owned guarded block of extraLength bytes
  void* preview = nullptr;   // thumbnail cache entry, not owned
  BYTE typeId = 0;
  // FAT and exFAT: 10 ms steps (0-199) past the two-second time the entry was made (its creation
  // time's, else its modification time's). Not saved: FAT and exFAT entries are read again from the
  // volume whenever it is listed.
  BYTE made10ms = 0;
  WORD flags = 0;
  DWORD filesPassing = 0;  // files below that pass the search filter, set with the filter; not saved

  WORD Kind() const { return WORD(flags & FILE_KIND_MASK); }
  bool IsFolder() const { return (flags & 0x10) != 0; }
  bool IsFile() const { return (flags & 0x10) == 0; }
  bool IsDeleted() const { return (flags & 0x08) == 0; }
  WORD CheckState() const { return WORD(flags & FILE_CHECK_MASK); }
  void SetCheckState(WORD state) { flags = WORD((flags & ~FILE_CHECK_MASK) | (state & FILE_CHECK_MASK)); }
  void SetKind(WORD kind) { flags = WORD((flags & ~FILE_KIND_MASK) | (kind & FILE_KIND_MASK)); }
  WORD PreviewState() const { return WORD(flags & FILE_PREVIEW_MASK); }
  bool IsSystemGroup() const { return (flags & FILE_SYSTEM_GROUP) != 0; }

  // Appends a child index; the array grows 8, then by half (by 2 while small).
  void AddChild(DWORD child);
  // Replaces the child list by `kept` when `droppedCount` is not 0. Frees the folder
  // and returns false when it is left without children (the root excepted).
  bool SetChildren(const DWORD* kept, DWORD keptCount, DWORD droppedCount);
  void SetName(const char16_t* text);
  // Deep copy of source into this record without tree links; false for a nameless source.
  bool CopyFrom(const FileInfo* source);
};

// Frees name, children and extra and clears the record; null is ignored.
void FreeFileInfo(FileInfo* record);

// Name length in UTF-16 units (0 for null).
size_t FileNameLength(const char16_t* name);
// A guarded copy of a NUL-terminated name.
char16_t* DuplicateFileName(const char16_t* name, size_t length);

// The saved form: 67 bytes, little-endian, with 0 in the four pointer slots
// (children 16, name 52, extra 56, preview 60).
constexpr size_t FILEINFO_SAVED_SIZE = 67;
void SerializeFileInfo(const FileInfo& record, BYTE out[FILEINFO_SAVED_SIZE]);
// Reads the saved form. Pointers and the child counters come back zero:
// the saving process's addresses mean nothing here; the caller sets the name.
void DeserializeFileInfo(const BYTE in[FILEINFO_SAVED_SIZE], FileInfo* record);

// The three times a recovered copy gets: creation from the created time, last write from the
// modified time, last access a copy of last write. FALSE when the created time is 0 (even
// when the modified time is set) or a conversion fails.
BOOL GetFileInfoTimes(const FileInfo& file, FileTime* creation, FileTime* lastWrite, FileTime* lastAccess);
