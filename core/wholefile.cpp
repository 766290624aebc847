/*
 * Reads small files whole into MemAlloc blocks, writes files with retried writes and a flush,
 * replaces a file through a temporary file and a rename, and formats an MD5 digest as hexadecimal
 * text. Reads and writes both loop until every byte is done, retry on EINTR, and treat a zero-byte
 * transfer as failure so a loop cannot spin forever. ReplaceWholeFile builds on SafeFileWrite and
 * the same flush rule as WriteWholeFile, and then also flushes the folder so the rename itself
 * survives a crash.
 */
#include "core/wholefile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/memory.h"
#include "platform/md5.h"
#include "platform/msgdlg.h"

namespace {

// Reads exactly size bytes from the start of fd; false on an error or an early end.
bool ReadExactly(int fd, BYTE* data, DWORD size) {
  // pread takes the offset done from the start of the file, so the descriptor's own position is
  // never used or moved; a return of 0 means the file ended early.
  DWORD done = 0;
  while (done < size) {
    ssize_t n = pread(fd, data + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += DWORD(n);
  }
  return true;
}

}  // namespace

BOOL ReadWholeFile(const CString& path, BYTE** data, DWORD* size) {
  int fd = open(path.ToUtf8().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    return FALSE;
  }
  const uint64_t length = uint64_t(st.st_size);
  // An empty file gives TRUE with *size 0 and no allocation, and *data is not written.
  if (length == 0) {
    *size = 0;
    close(fd);
    return TRUE;
  }
  // The 128 MiB cap also keeps the length within the DWORD that MemAlloc and ReadExactly take.
  if (length > WHOLE_FILE_MAX_BYTES) {
    close(fd);
    return FALSE;
  }
  BYTE* block = static_cast<BYTE*>(MemAlloc(DWORD(length), MEM_TAG_WHOLE_FILE));
  const bool ok = ReadExactly(fd, block, DWORD(length));
  close(fd);
  // A read that came up short, for example because the file shrank after fstat, frees the block
  // and clears both outputs.
  if (!ok) {
    MemFree(block);
    *data = nullptr;
    *size = 0;
    return FALSE;
  }
  *data = block;
  *size = DWORD(length);
  return TRUE;
}

BOOL SafeFileWrite(int fd, const BYTE* data, DWORD size) {
  DWORD done = 0;
  while (done < size) {
    // write may take fewer bytes than asked; the loop resumes at data + done until all size bytes
    // are out.
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return FALSE;
    done += DWORD(n);
  }
  return TRUE;
}

BOOL WriteWholeFile(const CString& path, BOOL append, const BYTE* data, DWORD size) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  int fd = open(path.ToUtf8().c_str(), flags, 0666);
  if (fd < 0) return FALSE;
  bool ok = true;
  if (data && size) ok = SafeFileWrite(fd, data, size);
  // Callers trust the data to be on disk: a failed flush is a failed write. Special files
  // that cannot be synchronised (EINVAL) have nothing to flush.
  if (ok && fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) ok = false;
  // A close interrupted by a signal is not counted as a failed write.
  if (close(fd) != 0 && errno != EINTR) ok = false;
  return ok ? TRUE : FALSE;
}

BOOL ReplaceWholeFile(const CString& path, const BYTE* data, DWORD size) {
  const std::string target = path.ToUtf8();
  // mkostemp replaces the six X's with a unique name in the target's own folder, so the later
  // rename stays within one file system.
  std::string temp = target + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FALSE;
  // mkostemp creates the file readable by its owner only; the new content gets mode 0644.
  bool ok = fchmod(fd, 0644) == 0;
  if (ok && data && size) ok = SafeFileWrite(fd, data, size);
  if (ok && fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) ok = false;
  if (close(fd) != 0 && errno != EINTR) ok = false;
  // rename swaps the new file in over the old in one step; on any earlier failure the temporary
  // file is unlinked and the target is left alone.
  if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return FALSE;
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  const size_t slash = target.rfind('/');
  // Example: "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    // The folder flush result does not change the outcome, since the new content is already in
    // place.
    fsync(dirFd);
    close(dirFd);
  }
  return TRUE;
}

std::string CMd5::GetMd5Text(const BYTE* data, DWORD size) {
  uint8_t digest[MD5_DIGEST_BYTES];
  // When the digest cannot be made, the user sees the language text first, and then FatalExit ends
  // the program.
  if (!Md5Digest(data, size, digest)) {
    ShowMessageDlg(GetLangText(u"LoadAdvapiFailed"), u"", u"");
    FatalExit(0, u"Load advapi32 failed!");
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(MD5_DIGEST_BYTES * 2);
  // Each byte gives two digits, high nibble first: 0x3A becomes "3A".
  for (uint8_t b : digest) {
    text += hex[b >> 4];
    text += hex[b & 0x0F];
  }
  return text;
}
