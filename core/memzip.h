// Reading one member of a zip archive held in memory (the configuration archive, Office
// documents found by the scan) through minizip with file functions over a memory block.
#pragma once

#include <minizip/ioapi.h>
#include <minizip/unzip.h>

#include <string>
#include <unordered_map>

#include "platform/cstring.h"

// Guarded-memory call-site tag of an extracted member.
constexpr DWORD MEM_TAG_ZIP_MEMBER = 60;
// Members larger than this are refused.
constexpr uint64_t ZIP_MEMBER_MAX_BYTES = 1024ull * 1024 * 1024;

// An archive held in memory; the caller owns base and keeps it alive for the call.
struct MemZipFile {
  DWORD size = 0;
  // Current read position; a seek may move it past size (reads there give 0 bytes). Kept
  // 64-bit so that a far seek can never wrap back into the archive.
  uint64_t position = 0;
  const BYTE* base = nullptr;
};

// Fills minizip's file-function table with the memory functions; the open function takes a
// MemZipFile* in place of the file name.
zlib_filefunc_def* FillMemZipFileFunc(zlib_filefunc_def* functions);

// Reads memberName (ASCII letter case ignored) whole. On TRUE *data is a MemAlloc block of
// *dataSize bytes that the caller releases with MemFree; on FALSE *data is null (untouched when
// the archive could not be opened) and *dataSize may hold the size of a refused member.
BOOL UnzipMemberFromMem(const CString& memberName, BYTE** data, DWORD* dataSize, const BYTE* archive,
                        DWORD archiveSize);
// The same over any file-function table; openArgument is what its open function receives.
BOOL UnzipMemberToMem(const CString& memberName, BYTE** data, DWORD* dataSize, void* openArgument,
                      zlib_filefunc_def* functions);

// One archive in memory opened once for many reads: its directory is walked once into a name
// index, so that reading n members costs one directory walk instead of n. Reads behave as
// UnzipMemberFromMem does. The caller keeps the archive alive while this lives.
class MemZipArchive {
 public:
  MemZipArchive(const BYTE* archive, DWORD archiveSize);
  ~MemZipArchive();
  MemZipArchive(const MemZipArchive&) = delete;
  MemZipArchive& operator=(const MemZipArchive&) = delete;
  bool IsOpen() const { return m_zip != nullptr; }
  BOOL Read(const CString& memberName, BYTE** data, DWORD* dataSize);

 private:
  MemZipFile m_file;
  zlib_filefunc_def m_functions{};
  unzFile m_zip = nullptr;
  std::unordered_map<std::string, unz64_file_pos> m_index;  // by name in ASCII capitals
};
