// Small files read and written whole, and the MD5 text that identifies the configuration archive.
#pragma once

#include <string>

#include "platform/cstring.h"

// A whole-file read takes at most this much content.
constexpr uint64_t WHOLE_FILE_MAX_BYTES = 128ull * 1024 * 1024;
// Guarded-memory call-site tag of whole-file reads.
constexpr DWORD MEM_TAG_WHOLE_FILE = 31;

// On TRUE with a non-zero *size, *data is a MemAlloc block the caller releases with MemFree;
// on TRUE with *size == 0 nothing was allocated. On FALSE nothing is kept; *data and *size are
// untouched when the file could not be opened.
BOOL ReadWholeFile(const CString& path, BYTE** data, DWORD* size);

// Creates or truncates the file (append = FALSE) or appends to it, creating it when missing.
// TRUE only when the file was opened and every byte was written and flushed.
BOOL WriteWholeFile(const CString& path, BOOL append, const BYTE* data, DWORD size);

// Replaces the file with the bytes through a temporary file beside it, flushed and then renamed
// over it, so a reader (or a crash) sees the old content or the new, never a mixture. TRUE only
// when every step succeeded; on FALSE the old file is left as it was.
BOOL ReplaceWholeFile(const CString& path, const BYTE* data, DWORD size);

// Writes all size bytes to fd, retrying short writes; FALSE on a write error.
BOOL SafeFileWrite(int fd, const BYTE* data, DWORD size);

class CMd5 {
 public:
  virtual ~CMd5() = default;
  // 32 upper-case hexadecimal digits of the buffer's MD5 digest.
  static std::string GetMd5Text(const BYTE* data, DWORD size);
};
