/*
 * Buffers a saved scan's file for reading or for writing. A write goes to a temporary file made
 * next to the target. Close flushes, syncs and closes it, renames it into place (replacing an
 * existing file only when opened to Replace), then syncs the folder. Any failure, and destruction
 * of a write stream that was never closed, unlinks the temporary, so the target never holds a
 * half-written save. Reading keeps the file size and how much has been read, so Remaining can
 * bound every length taken from the file.
 */
#include "scan/scansavestream.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "parsefilesystem/fsdefs.h"
#include "scan/recoverwrite.h"

namespace {

// Syncing the folder makes the renamed entry itself durable; a folder that cannot be opened is
// passed over. For example, "a/b.dat" gives "a", "/b.dat" gives "/" and "b.dat" gives ".".
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

// Puts the finished temporary file under its name; CreateNew never replaces a file.
bool PutInPlace(const std::string& temp, const std::string& target, ScanSaveOpen how) {
  // For Replace, a plain rename overwrites the target in one step.
  if (how == ScanSaveOpen::Replace) return rename(temp.c_str(), target.c_str()) == 0;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL or ENOSYS fall back to the check below. Any other error, EEXIST included, is
  // returned with errno left for Close to keep in error_.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the no-replace rename: the check and the rename are not one step,
  // which only matters if two saves chose the same name at once.
  struct stat st {};
  if (lstat(target.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(temp.c_str(), target.c_str()) == 0;
}

}  // namespace

// A write stream not closed by its owner is discarded, never put in place.
ScanSaveStream::~ScanSaveStream() {
  if (reading_)
    Close();
  else
    Abandon();
}

bool ScanSaveStream::Open(const CString& path, ScanSaveOpen how) {
  // Discards whatever the object held before, including an unfinished temporary file, so one
  // stream can be opened again.
  Abandon();
  how_ = how;
  reading_ = how == ScanSaveOpen::Read;
  failed_ = false;
  error_ = 0;
  fill_ = pos_ = 0;
  fileSize_ = fileRead_ = 0;
  target_ = path.ToUtf8();
  if (target_.empty()) return false;
  if (reading_) {
    // Not blocking on a pipe planted under the name: anything but a regular file is refused.
    fd_ = open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return false;
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      Close();
      return false;
    }
    // O_NONBLOCK is cleared once the file is known to be regular, so reads block normally.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    fileSize_ = UINT64(st.st_size);
    // A small file needs no 8 MiB buffer.
    buffer_.resize(size_t(std::min<UINT64>(SCAN_SAVE_BUFFER_BYTES, std::max<UINT64>(fileSize_, 1))));
    return true;
  } else {
    temp_ = target_ + ".XXXXXX";
    fd_ = mkostemp(temp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      temp_.clear();
      return false;
    }
    // The temporary file is created with owner-only access; it is widened here before it takes the
    // target's name.
    fchmod(fd_, 0644);
  }
  buffer_.resize(SCAN_SAVE_BUFFER_BYTES);
  return true;
}

bool ScanSaveStream::Flush() {
  // After the first failure nothing more is written, but the buffer is still emptied and failed_
  // stays set.
  if (fill_ == 0) return !failed_;
  if (!failed_ && !WriteAllChecked(fd_, buffer_.data(), fill_)) {
    failed_ = true;
    error_ = errno;
  }
  fill_ = 0;
  return !failed_;
}

bool ScanSaveStream::Write(const void* bytes, size_t length) {
  if (fd_ < 0 || reading_ || failed_) return false;
  const BYTE* p = static_cast<const BYTE*>(bytes);
  // A piece larger than the buffer goes through it in buffer-sized steps.
  while (length > 0) {
    if (fill_ == buffer_.size() && !Flush()) return false;
    const size_t take = std::min(length, buffer_.size() - fill_);
    std::memcpy(buffer_.data() + fill_, p, take);
    fill_ += take;
    written_ += take;
    p += take;
    length -= take;
  }
  // Writes are held until SCAN_SAVE_FLUSH_BYTES are buffered, so small fields do not each cost a
  // system call.
  if (fill_ >= SCAN_SAVE_FLUSH_BYTES) return Flush();
  return true;
}

// False only on a read error. At the end of the file it returns true with nothing added, which
// Read treats as the end.
bool ScanSaveStream::Refill() {
  // The unread rest moves to the front and the buffer is topped up from the file.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, fill_ - pos_);
    fill_ -= pos_;
    pos_ = 0;
  }
  while (fill_ < buffer_.size()) {
    const ssize_t n = read(fd_, buffer_.data() + fill_, buffer_.size() - fill_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    fill_ += size_t(n);
    fileRead_ += UINT64(n);
  }
  return true;
}

bool ScanSaveStream::Read(void* out, size_t length) {
  BYTE* p = static_cast<BYTE*>(out);
  const size_t asked = length;
  while (fd_ >= 0 && reading_ && length > 0) {
    if (pos_ == fill_ && (!Refill() || pos_ == fill_)) break;
    const size_t take = std::min(length, fill_ - pos_);
    std::memcpy(p, buffer_.data() + pos_, take);
    pos_ += take;
    p += take;
    length -= take;
  }
  if (length == 0) return true;
  // A short read zeroes the whole output, so ReadU32 and ReadU64 yield 0 whenever they fail.
  std::memset(out, 0, asked);
  return false;
}

bool ScanSaveStream::Skip(UINT64 length) {
  if (fd_ < 0 || !reading_ || length > Remaining()) return false;
  const UINT64 held = fill_ - pos_;
  if (length <= held) {
    pos_ += size_t(length);
    return true;
  }
  // Seeks past the buffered rest and drops the buffer. For example, fileRead_ 1000, 200 held and a
  // skip of 500 seeks to 1300.
  const UINT64 at = fileRead_ + (length - held);
  if (lseek(fd_, off_t(at), SEEK_SET) != off_t(at)) return false;
  fileRead_ = at;
  fill_ = pos_ = 0;
  return true;
}

UINT64 ScanSaveStream::Remaining() const {
  if (fd_ < 0 || !reading_) return 0;
  // The logical position is the bytes taken from the file minus those still unread in the buffer.
  const UINT64 at = fileRead_ - (fill_ - pos_);
  return fileSize_ > at ? fileSize_ - at : 0;
}

bool ScanSaveStream::Close() {
  if (fd_ < 0) return false;
  if (reading_) {
    close(fd_);
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return true;
  }
  bool ok = Flush();
  // A full disk may show only when the data is flushed or the file closed.
  if (ok && fsync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP) {
    ok = false;
    error_ = errno;
  }
  if (close(fd_) != 0 && errno != EINTR && ok) {
    ok = false;
    error_ = errno;
  }
  fd_ = -1;
  if (ok && !PutInPlace(temp_, target_, how_)) {
    ok = false;
    error_ = errno;
  }
  if (ok) {
    SyncFolderOf(target_);
    temp_.clear();
    buffer_.clear();
    buffer_.shrink_to_fit();
    return true;
  }
  // The temporary file is unlinked and the target is left as it was.
  failed_ = true;
  Abandon();
  return false;
}

void ScanSaveStream::Abandon() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  fill_ = pos_ = 0;
}

bool ScanSaveStream::WriteU32(DWORD v) {
  BYTE b[4];
  PutLe32(b, v);
  return Write(b, sizeof(b));
}

bool ScanSaveStream::WriteU64(UINT64 v) {
  BYTE b[8];
  PutLe64(b, v);
  return Write(b, sizeof(b));
}

bool ScanSaveStream::ReadU32(DWORD& v) {
  BYTE b[4];
  const bool ok = Read(b, sizeof(b));
  v = Le32(b);
  return ok;
}

bool ScanSaveStream::ReadU64(UINT64& v) {
  BYTE b[8];
  const bool ok = Read(b, sizeof(b));
  v = Le64(b);
  return ok;
}
