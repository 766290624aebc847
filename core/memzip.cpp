#include "core/memzip.h"

#include <cstring>

#include "core/memory.h"

namespace {

// unzLocateFile: 2 compares names without regard to ASCII letter case on every platform
// (0 would mean "the platform's default", which is case-sensitive here).
constexpr int ZIP_NAME_CASE_INSENSITIVE = 2;

voidpf ZCALLBACK MemZipOpen(voidpf, const char* filename, int) {
  auto* file = reinterpret_cast<MemZipFile*>(const_cast<char*>(filename));
  if (!file || file->size == 0 || !file->base) return nullptr;
  file->position = 0;
  return file;
}

uLong ZCALLBACK MemZipRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<MemZipFile*>(stream);
  if (!file || !file->base || file->position >= file->size) return 0;
  uLong n = uLong(file->size - file->position);
  if (size < n) n = size;
  std::memcpy(buf, file->base + file->position, n);
  file->position += n;
  return n;
}

// Never used by reading; it would write into the caller's block, so it keeps the same bounds.
uLong ZCALLBACK MemZipWrite(voidpf, voidpf stream, const void* buf, uLong size) {
  auto* file = static_cast<MemZipFile*>(stream);
  if (!file || !file->base || file->position >= file->size) return 0;
  uLong n = uLong(file->size - file->position);
  if (size < n) n = size;
  std::memcpy(const_cast<BYTE*>(file->base) + file->position, buf, n);
  file->position += n;
  return n;
}

long ZCALLBACK MemZipTell(voidpf, voidpf stream) {
  auto* file = static_cast<MemZipFile*>(stream);
  if (!file || !file->base) return -1;
  return long(file->position);
}

long ZCALLBACK MemZipSeek(voidpf, voidpf stream, uLong offset, int origin) {
  auto* file = static_cast<MemZipFile*>(stream);
  if (!file || !file->base) return -1;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      file->position = offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      file->position += offset;  // unsigned wrap-around gives a backward seek
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      file->position = uint64_t(file->size) - offset;
      break;
    default:
      return -1;
  }
  return 0;
}

// The caller owns the memory: nothing to close, no error state.
int ZCALLBACK MemZipNoOp(voidpf, voidpf) { return 0; }

// minizip keeps at most this many bytes of a stored name, its end included.
constexpr size_t ZIP_STORED_NAME_BYTES = 257;

// The member the archive stands on, read whole (see UnzipMemberFromMem).
BOOL ReadCurrentMember(unzFile zip, BYTE** data, DWORD* dataSize) {
  unz_file_info64 info{};
  char storedName[256];
  if (unzGetCurrentFileInfo64(zip, &info, storedName, sizeof storedName, nullptr, 0, nullptr, 0) != UNZ_OK)
    return FALSE;
  *dataSize = info.uncompressed_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : DWORD(info.uncompressed_size);
  if (info.uncompressed_size == 0 || info.uncompressed_size > ZIP_MEMBER_MAX_BYTES ||
      unzOpenCurrentFilePassword(zip, nullptr) != UNZ_OK)
    return FALSE;
  BYTE* block = static_cast<BYTE*>(MemAlloc(*dataSize, MEM_TAG_ZIP_MEMBER));
  const int got = unzReadCurrentFile(zip, block, unsigned(*dataSize));
  // A damaged member must not pass as good data: every byte has to arrive, and closing
  // the member checks the CRC of what was read.
  const int closed = unzCloseCurrentFile(zip);
  if (got >= 0 && DWORD(got) == *dataSize && closed == UNZ_OK) {
    *data = block;
    return TRUE;
  }
  MemFree(block);
  return FALSE;
}

// Names compared without regard to ASCII letter case, as the archive's own search does.
std::string AsciiCapitals(std::string name) {
  for (char& ch : name)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return name;
}

}  // namespace

zlib_filefunc_def* FillMemZipFileFunc(zlib_filefunc_def* functions) {
  functions->zopen_file = MemZipOpen;
  functions->zread_file = MemZipRead;
  functions->zwrite_file = MemZipWrite;
  functions->ztell_file = MemZipTell;
  functions->zseek_file = MemZipSeek;
  functions->zclose_file = MemZipNoOp;
  functions->zerror_file = MemZipNoOp;
  functions->opaque = nullptr;
  return functions;
}

BOOL UnzipMemberFromMem(const CString& memberName, BYTE** data, DWORD* dataSize, const BYTE* archive,
                        DWORD archiveSize) {
  MemZipFile file;
  file.size = archiveSize;
  file.base = archive;
  zlib_filefunc_def functions;
  FillMemZipFileFunc(&functions);
  return UnzipMemberToMem(memberName, data, dataSize, &file, &functions);
}

BOOL UnzipMemberToMem(const CString& memberName, BYTE** data, DWORD* dataSize, void* openArgument,
                      zlib_filefunc_def* functions) {
  unzFile zip = unzOpen2(static_cast<const char*>(openArgument), functions);
  if (!zip) return FALSE;
  *data = nullptr;
  const std::string name = memberName.ToUtf8();
  const BOOL result = unzLocateFile(zip, name.c_str(), ZIP_NAME_CASE_INSENSITIVE) == UNZ_OK &&
                      ReadCurrentMember(zip, data, dataSize);
  unzClose(zip);
  return result;
}

MemZipArchive::MemZipArchive(const BYTE* archive, DWORD archiveSize) {
  m_file.size = archiveSize;
  m_file.base = archive;
  FillMemZipFileFunc(&m_functions);
  m_zip = unzOpen2(reinterpret_cast<const char*>(&m_file), &m_functions);
  if (!m_zip) return;
  unz_file_info64 info{};
  char stored[ZIP_STORED_NAME_BYTES] = {};  // the last byte stays the end of a name cut short
  for (int r = unzGoToFirstFile(m_zip); r == UNZ_OK; r = unzGoToNextFile(m_zip)) {
    unz64_file_pos at{};
    if (unzGetCurrentFileInfo64(m_zip, &info, stored, sizeof stored - 1, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzGetFilePos64(m_zip, &at) != UNZ_OK)
      break;
    // The first of equal names wins, as a search from the directory's start finds it.
    m_index.emplace(AsciiCapitals(stored), at);
  }
}

MemZipArchive::~MemZipArchive() {
  if (m_zip) unzClose(m_zip);
}

BOOL MemZipArchive::Read(const CString& memberName, BYTE** data, DWORD* dataSize) {
  if (!m_zip) return FALSE;
  *data = nullptr;
  const std::string name = memberName.ToUtf8();
  if (name.size() >= ZIP_STORED_NAME_BYTES - 1) return FALSE;  // no stored name is that long
  auto it = m_index.find(AsciiCapitals(name));
  return it != m_index.end() && unzGoToFilePos64(m_zip, &it->second) == UNZ_OK &&
         ReadCurrentMember(m_zip, data, dataSize);
}
