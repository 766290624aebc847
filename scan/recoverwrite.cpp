#include "scan/recoverwrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include "core/config.h"
#include "core/pathtext.h"
#include "core/progress.h"
#include "core/timetext.h"
#include "platform/fdio.h"
#include "scan/compressedread.h"
#include "scan/founddata.h"
#include "sources/filestore.h"

namespace {

std::atomic<RecoverWriteFn> g_write{nullptr};
std::atomic<RecoverFlushFn> g_flush{nullptr};
std::mutex g_sysLock;
std::string g_sysRoot = "/sys";

std::string SysRoot() {
  std::lock_guard<std::mutex> guard(g_sysLock);
  return g_sysRoot;
}

// Cuts a UTF-8 text to at most max bytes without splitting a character.
std::string CutUtf8(const std::string& s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// The extension of a name: the text from the last '.', when that is not the first byte.
size_t ExtensionStart(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos || dot == 0) ? std::string::npos : dot;
}

// base + suffix + ext within 255 bytes, cutting the base first.
std::string FitName(const std::string& base, const std::string& suffix, const std::string& ext) {
  std::string keptExt = ext.size() <= SAFE_NAME_MAX_EXT_BYTES ? ext : std::string();
  const size_t room = SAFE_NAME_MAX_BYTES - std::min(SAFE_NAME_MAX_BYTES, suffix.size() + keptExt.size());
  std::string b = CutUtf8(base, room);
  if (b.empty() && suffix.empty() && keptExt.empty()) b = "_";
  return b + suffix + keptExt;
}

std::string LowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

}  // namespace

// As the folder helper does for a refused folder name.
std::string RefusedCharsFixedName(const std::string& name) {
  CString path = u"x/" + CString::FromUtf8(name);
  if (!FixLastPathName(path)) return name;
  std::string fixed = path.ToUtf8();
  fixed = fixed.substr(fixed.find('/') + 1);
  return SafeNameComponent(CString::FromUtf8(fixed));
}

namespace {

bool ReadSysValue(const std::filesystem::path& file, UINT64* value) {
  std::ifstream in(file);
  unsigned long long v = 0;
  if (!(in >> v)) return false;
  *value = v;
  return true;
}

bool ReadSysDev(const std::filesystem::path& file, dev_t* dev) {
  std::ifstream in(file);
  unsigned maj = 0, min = 0;
  char colon = 0;
  if (!(in >> maj >> colon >> min) || colon != ':') return false;
  *dev = makedev(maj, min);
  return true;
}

// A stretch of a whole disk, named by the disk's sysfs folder.
struct DiskSpan {
  std::string disk;
  UINT64 first = 0;
  UINT64 count = 0;
};

// The disk stretches a block device occupies, following dm, md and LVM down to the disks.
void CollectSpans(dev_t dev, const std::string& sysRoot, std::vector<DiskSpan>& out, int depth) {
  if (depth > 8) return;
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::path(sysRoot) / "dev/block" /
                                     (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  const std::filesystem::path dir = std::filesystem::canonical(link, ec);
  if (ec) return;
  const std::filesystem::path slaves = dir / "slaves";
  bool hadSlaves = false;
  if (std::filesystem::is_directory(slaves, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(slaves, ec)) {
      dev_t slave;
      if (ReadSysDev(entry.path() / "dev", &slave)) {
        hadSlaves = true;
        CollectSpans(slave, sysRoot, out, depth + 1);
      }
    }
  }
  if (hadSlaves) return;
  DiskSpan span;
  UINT64 size = 0;
  const bool isPartition = std::filesystem::exists(dir / "partition", ec);
  if (isPartition) {
    span.disk = dir.parent_path().string();
    ReadSysValue(dir / "start", &span.first);
  } else {
    span.disk = dir.string();
  }
  span.count = ReadSysValue(dir / "size", &size) && size != 0 ? size : ~UINT64(0) - span.first;
  out.push_back(span);
}

bool SpansOverlap(const DiskSpan& a, const DiskSpan& b) {
  if (a.disk != b.disk || a.count == 0 || b.count == 0) return false;
  const UINT64 aEnd = a.first + std::min(a.count, ~UINT64(0) - a.first);
  const UINT64 bEnd = b.first + std::min(b.count, ~UINT64(0) - b.first);
  return a.first < bEnd && b.first < aEnd;
}

// The device behind a folder whose st_dev names no block device (btrfs, some overlays):
// the source field of its mount in the mount table, when that is a block device.
bool MountSourceDevice(dev_t dev, dev_t* out) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t next = line.find(' ', pos);
      if (next == std::string::npos) next = line.size();
      f.push_back(line.substr(pos, next - pos));
      pos = next + 1;
    }
    if (f.size() < 3 || f[2] != want) continue;
    auto dash = std::find(f.begin(), f.end(), "-");
    if (dash == f.end() || dash + 2 >= f.end()) continue;
    const std::string& source = *(dash + 2);
    struct stat st;
    if (source.rfind("/dev/", 0) == 0 && stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
      *out = st.st_rdev;
      return true;
    }
  }
  return false;
}

// Whether the disk of any span is a loop device backed by the file.
bool SpansBackedBy(const std::vector<DiskSpan>& spans, const std::string& file) {
  for (const DiskSpan& s : spans) {
    std::ifstream in(std::filesystem::path(s.disk) / "loop/backing_file");
    std::string backing;
    if (std::getline(in, backing) && backing == file) return true;
  }
  return false;
}

}  // namespace

void SetProgressName(CopyProgressRecord& progress, const char16_t* name) {
  std::memset(progress.currentName, 0, sizeof(progress.currentName));
  const size_t length = FileNameLength(name);
  size_t n = std::min<size_t>(length, 259);
  if (n > 0 && n < length && name[n - 1] >= 0xD800 && name[n - 1] <= 0xDBFF) --n;
  if (n) std::memcpy(progress.currentName, name, n * sizeof(char16_t));
}

std::string SafeNameComponent(const char16_t* name) {
  std::string out;
  for (size_t i = 0; name && name[i]; ++i) {
    uint32_t cp = name[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (name[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = '_';
    }
    if (cp < 0x20 || cp == 0x7F || cp == '/' || cp == '\\') cp = '_';
    if (cp == ':') cp = ' ';
    AppendUtf8(out, cp);
  }
  if (out.empty() || out == ".") return "_";
  if (out == "..") return "__";
  if (out.size() <= SAFE_NAME_MAX_BYTES) return out;
  const size_t dot = ExtensionStart(out);
  if (dot == std::string::npos || out.size() - dot > SAFE_NAME_MAX_EXT_BYTES)
    return CutUtf8(out, SAFE_NAME_MAX_BYTES);
  return FitName(out.substr(0, dot), std::string(), out.substr(dot));
}

std::string SafeNameComponent(const CString& name) { return SafeNameComponent(name.GetString()); }

std::string NumberedName(const std::string& name, DWORD n) {
  const std::string suffix = " (" + std::to_string(n) + ")";
  const size_t dot = ExtensionStart(name);
  if (dot == std::string::npos) return FitName(name, suffix, std::string());
  return FitName(name.substr(0, dot), suffix, LowerAscii(name.substr(dot)));
}

std::string NumberedFolderName(const std::string& name, DWORD n) {
  return FitName(name, " (" + std::to_string(n) + ")", std::string());
}

const char16_t* ReadErrorModeTextKey(DWORD mode) {
  static const char16_t* const keys[] = {u"LsReadErrSkip", u"LsReadErrKeep", u"LsReadErrZero"};
  return mode < std::size(keys) ? keys[mode] : keys[READERR_CLEAR];
}

std::string DamagedName(const std::string& name) {
  const size_t dot = ExtensionStart(name);
  if (dot == std::string::npos) return FitName(name, SAVE_DAMAGED_MARK, std::string());
  return FitName(name.substr(0, dot), SAVE_DAMAGED_MARK, name.substr(dot));
}

namespace {

// One round of names: the name, then " (1)" .. " (1023)". -2 with errno set when the file
// system refused the name itself (not because it was taken).
int CreateRound(int dirFd, const std::string& name, mode_t mode, std::string* usedName, bool folder,
                bool* made) {
  for (DWORD n = 0; n <= SAVE_NAME_NUMBER_MAX; ++n) {
    const std::string candidate = n == 0   ? name
                                  : folder ? NumberedFolderName(name, n)
                                           : NumberedName(name, n);
    int fd;
    if (folder) {
      const bool madeNow = mkdirat(dirFd, candidate.c_str(), 0755) == 0;
      if (!madeNow && errno != EEXIST) {
        if (errno == EINTR) {
          --n;
          continue;
        }
        return errno == ENOSPC || errno == EROFS || errno == EACCES || errno == EDQUOT ? -1 : -2;
      }
      fd = openat(dirFd, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) {
        if (usedName) *usedName = candidate;
        if (made) *made = madeNow;
        return fd;
      }
      if (errno == ELOOP || errno == ENOTDIR) continue;  // a link or a file holds the name
      return -1;
    }
    fd = openat(dirFd, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      if (usedName) *usedName = candidate;
      return fd;
    }
    if (errno == EEXIST || errno == ELOOP || errno == EISDIR) continue;
    if (errno == EINTR) {
      --n;
      continue;
    }
    return errno == EINVAL || errno == EILSEQ || errno == ENAMETOOLONG ? -2 : -1;
  }
  errno = EEXIST;
  return -1;
}

int CreateWithRetry(int dirFd, const std::string& name, mode_t mode, std::string* usedName, bool folder,
                    bool* made = nullptr) {
  int fd = CreateRound(dirFd, name, mode, usedName, folder, made);
  if (fd != -2) return fd;
  const int err = errno;
  const std::string fixed = RefusedCharsFixedName(name);
  if (fixed != name) {
    fd = CreateRound(dirFd, fixed, mode, usedName, folder, made);
    if (fd >= 0) return fd;
  }
  errno = err;
  return -1;
}

}  // namespace

int CreateSaveFile(int dirFd, const std::string& name, mode_t mode, std::string* usedName) {
  return CreateWithRetry(dirFd, name, mode & 0666, usedName, false);
}

int OpenSaveDir(int dirFd, const std::string& name, std::string* usedName, bool* made) {
  if (made) *made = false;
  return CreateWithRetry(dirFd, name, 0755, usedName, true, made);
}

RecoverWriteFn SetRecoverWriteFn(RecoverWriteFn fn) { return g_write.exchange(fn); }

BOOL WriteAllChecked(int fd, const void* data, size_t count) {
  // A file-size limit must fail the write (EFBIG) like a full target, not end the program.
  static std::once_flag ignoreSizeSignal;
  std::call_once(ignoreSizeSignal, [] { signal(SIGXFSZ, SIG_IGN); });
  const BYTE* p = static_cast<const BYTE*>(data);
  RecoverWriteFn fn = g_write.load();
  while (count > 0) {
    const ssize_t n = fn ? fn(fd, p, count) : write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FALSE;
    }
    if (n == 0) {
      errno = ENOSPC;
      return FALSE;
    }
    p += n;
    count -= size_t(n);
  }
  return TRUE;
}

BOOL SetSavedFileTimes(int fd, const FileInfo& file, bool* creationRefused) {
  constexpr UINT64 EPOCH_DIFF = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
  FileTime modified = 0;
  BOOL ok = FALSE;
  if (PackedTimeToFileTime(file.modified, &modified) && modified >= EPOCH_DIFF) {
    const UINT64 t = modified - EPOCH_DIFF;
    struct timespec times[2];
    times[0].tv_sec = time_t(t / 10000000);
    times[0].tv_nsec = long(t % 10000000) * 100;
    times[1] = times[0];
    ok = futimens(fd, times) == 0 ? TRUE : FALSE;
  }
  FileTime created = 0;
  if ((!creationRefused || !*creationRefused) && PackedTimeToFileTime(file.created, &created)) {
    BYTE le[8];
    for (int i = 0; i < 8; ++i) le[i] = BYTE(created >> (8 * i));
    // Only ntfs-3g targets keep it; elsewhere the attribute is refused and the time is lost.
    if (fsetxattr(fd, "system.ntfs_crtime", le, sizeof(le), 0) != 0 && creationRefused &&
        (errno == ENOTSUP || errno == EOPNOTSUPP))
      *creationRefused = true;
  }
  return ok;
}

void SetSysfsRootForTest(const std::string& root) {
  std::lock_guard<std::mutex> guard(g_sysLock);
  g_sysRoot = root.empty() ? "/sys" : root;
}

bool BlockDeviceOverlaps(dev_t dev, dev_t sourceDev, UINT64 first, UINT64 count, const std::string& sysRoot) {
  std::vector<DiskSpan> target, source;
  CollectSpans(dev, sysRoot, target, 0);
  CollectSpans(sourceDev, sysRoot, source, 0);
  // A source built on one disk stretch is narrowed to its scanned range.
  if (source.size() == 1) {
    DiskSpan& s = source[0];
    if (first < s.count) {
      s.first += first;
      s.count = std::min(count, s.count - first);
    } else {
      s.count = 0;
    }
  }
  for (const DiskSpan& t : target)
    for (const DiskSpan& s : source)
      if (SpansOverlap(t, s)) return true;
  return false;
}

DWORD CheckTargetNotOnSource(const CString& folder, const PartInfo& source) {
  struct stat target;
  if (folder.IsEmpty() || stat(folder.ToUtf8().c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
    return TARGET_UNREADABLE;
  dev_t targetDev = target.st_dev;
  if (major(targetDev) == 0) MountSourceDevice(target.st_dev, &targetDev);

  CString path = source.devicePath;
  if (path.IsEmpty()) path = source.volumePath;
  if (path.IsEmpty()) path = source.sourcePath;
  const std::string sourcePath = path.ToUtf8();
  struct stat st;
  if (sourcePath.empty() || stat(sourcePath.c_str(), &st) != 0) {
    // A device node that has gone cannot be compared: refuse rather than guess.
    return sourcePath.rfind("/dev/", 0) == 0 ? TARGET_UNREADABLE : TARGET_OK;
  }
  const std::string sysRoot = SysRoot();
  if (S_ISBLK(st.st_mode)) {
    const UINT64 count = source.sectorCount ? source.sectorCount : ~UINT64(0);
    return BlockDeviceOverlaps(targetDev, st.st_rdev, source.firstSector, count, sysRoot) ? TARGET_ON_SOURCE
                                                                                          : TARGET_OK;
  }
  if (S_ISREG(st.st_mode)) {
    // Writing beside an image file never touches its allocated bytes; a volume made from
    // the image itself (a loop device) would.
    std::vector<DiskSpan> spans;
    CollectSpans(targetDev, sysRoot, spans, 0);
    std::error_code ec;
    const std::string real = std::filesystem::canonical(sourcePath, ec).string();
    return !ec && SpansBackedBy(spans, real) ? TARGET_ON_SOURCE : TARGET_OK;
  }
  return TARGET_OK;
}

BOOL CopyFileRuns(RecoverJob& job, DeviceHandle& device, CopyProgressRecord& progress, int fd,
                  const RunExtentList& extents, UINT64 size, DWORD readErrorMode, UINT64* written,
                  bool* sourceFailed) {
  if (extents.unitSectors)
    return CopyCompressedUnits(job, device, progress, fd, extents, size, readErrorMode, written,
                               sourceFailed);
  // One buffer for the whole job: a fresh one per file costs more than a small file's copy.
  constexpr size_t kPieceBytes = size_t(COPY_PIECE_SECTORS) * 512;
  if (!job.readBuffer) {
    void* p = nullptr;
    if (::posix_memalign(&p, kIoAlign, kPieceBytes) != 0) {
      if (written) *written = 0;
      if (sourceFailed) *sourceFailed = false;
      return FALSE;
    }
    job.readBuffer.reset(static_cast<BYTE*>(p), [](BYTE* b) { std::free(b); });
  }
  std::shared_ptr<BYTE>& buffer = job.readBuffer;
  UINT64 copied = 0;
  BOOL ok = TRUE;
  bool readFailed = false;
  bool anyRead = false;  // a file of nothing but zeros for unread sectors holds nothing recovered
  for (const RunExtent& e : extents) {
    if (copied >= size) break;
    if (IsSparseExtent(e)) {
      // A hole is the file's zeros, known without a read.
      anyRead = true;
      if (!SkipCopiedHole(fd, std::min(e.sectorCount * 512, size - copied), copied, progress)) {
        ok = FALSE;
        break;
      }
      continue;
    }
    UINT64 sectors = std::min(e.sectorCount, (size - copied + 511) / 512);
    UINT64 sector = e.firstSector;
    while (sectors > 0) {
      if (job.Stopped()) {
        ok = FALSE;
        readFailed = true;
        break;
      }
      const DWORD n = DWORD(std::min<UINT64>(sectors, COPY_PIECE_SECTORS));
      if (readErrorMode == READERR_IGNORE) {
        // A failed piece is read again down to single sectors: only what does not read is zeros.
        if (ReadSectorsInto(device, buffer, kPieceBytes, sector, n)) {
          anyRead = true;
        } else {
          const RereadOutcome reread = RereadInPieces(device, buffer.get(), sector, n);
          job.unreadableSectors += reread.unreadable;
          anyRead = anyRead || reread.anyRead;
          // A device that went away is not a file of zeros: the job ends here.
          if (reread.deviceGone) {
            device.gaveUp = 1;
            ok = FALSE;
            readFailed = true;
            break;
          }
        }
      } else if (!ReadSectorsRetryInto(device, buffer, kPieceBytes, sector, n)) {
        ok = FALSE;
        readFailed = true;
        if (device.gaveUp) break;
        // The piece is read again up to its first bad sector, which is counted: "keep" saves what
        // reads before it (a small file is one piece, and a bad sector in it must not cost the
        // sectors before it). What follows it is not read, each bad sector costing the device's
        // retry time; only the sectors of the file known unreadable without a read are counted.
        const UINT64 pieceAt = copied;
        const RereadOutcome reread = RereadInPieces(device, buffer.get(), sector, n, true);
        if (reread.deviceGone) {
          device.gaveUp = 1;
          break;
        }
        job.unreadableSectors +=
            reread.unreadable + KnownUnreadableFrom(device, extents, size, pieceAt + UINT64(n) * 512);
        if (readErrorMode == READERR_KEEP) {
          const UINT64 take = std::min<UINT64>(UINT64(reread.leadingRead) * 512, size - copied);
          if (!WriteCopiedBytes(fd, buffer.get(), take, copied, progress)) readFailed = false;
        }
        break;
      } else {
        anyRead = true;
      }
      const UINT64 take = std::min<UINT64>(UINT64(n) * 512, size - copied);
      if (!WriteCopiedBytes(fd, buffer.get(), take, copied, progress)) {
        ok = FALSE;
        break;
      }
      sector += n;
      sectors -= n;
    }
    if (!ok) break;
  }
  // A broken chain leaves the rest unknown, not unreadable: its sectors are not counted so.
  if (ok && readErrorMode == READERR_IGNORE && anyRead)
    ok = extents.chainBroken ? SkipCopiedHole(fd, size - std::min(size, copied), copied, progress)
                             : PassUnreadableTail(job, fd, size, copied, progress);
  else if (ok && copied < size && !extents.chainBroken)
    job.unreadableSectors += (size - copied + 511) / 512;  // extents shorter than the file
  return EndFileCopy(fd, size, readErrorMode, ok, readFailed, anyRead, copied, written, sourceFailed);
}

UINT64 KnownUnreadableFrom(const DeviceHandle& h, const RunExtentList& extents, UINT64 size, UINT64 from) {
  UINT64 at = 0, count = 0;  // at: the file byte the extent starts at
  for (const RunExtent& e : extents) {
    if (at >= size) break;
    const UINT64 bytes = std::min(e.sectorCount * 512, size - at);
    const UINT64 end = at + bytes;
    if (end > from && !IsSparseExtent(e) && h.pastEndUnreadable) {
      const UINT64 first = e.firstSector + (std::max(at, from) - at) / 512;
      const UINT64 last = e.firstSector + (bytes + 511) / 512 - 1;
      if (last > h.lastSector) count += last - std::max(first, h.lastSector + 1) + 1;
    }
    at = end;
  }
  if (at < size) count += (size - std::max(at, from) + 511) / 512;
  return count;
}

BOOL PassUnreadableTail(RecoverJob& job, int fd, UINT64 size, UINT64& copied, CopyProgressRecord& progress) {
  if (copied >= size) return TRUE;
  const UINT64 missing = size - copied;
  if (!SkipCopiedHole(fd, missing, copied, progress)) return FALSE;
  job.unreadableSectors += (missing + 511) / 512;
  return TRUE;
}

BOOL WriteCopiedBytes(int fd, const BYTE* data, UINT64 n, UINT64& copied, CopyProgressRecord& progress) {
  if (!WriteAllChecked(fd, data, size_t(n))) return FALSE;
  copied += n;
  progress.currentDone += n;
  progress.bytesDone += n;
  PublishProgress(&progress);
  return TRUE;
}

namespace {

// Zeros for a hole the target cannot keep as one: refused as a full target would refuse them
// when they do not fit, so that a long hole never fills the target first.
BOOL WriteZeros(int fd, UINT64 n) {
  struct statvfs sv;
  if (n > 0 && fstatvfs(fd, &sv) == 0 && sv.f_frsize > 0 && n / sv.f_frsize >= UINT64(sv.f_bavail)) {
    errno = ENOSPC;
    return FALSE;
  }
  static const std::vector<BYTE> zeros(size_t(COPY_PIECE_SECTORS) * 512 / 16);
  for (UINT64 left = n; left > 0;) {
    const size_t piece = size_t(std::min<UINT64>(left, zeros.size()));
    if (!WriteAllChecked(fd, zeros.data(), piece)) return FALSE;
    left -= piece;
  }
  return TRUE;
}

// A hole at the file's end is no write: the file is grown to where the copy got. A target that
// cannot grow a file that way gets the zeros written.
BOOL EndOnHole(int fd) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  struct stat st;
  if (at < 0) return TRUE;  // nothing was passed over by seeking
  if (fstat(fd, &st) != 0) return FALSE;
  if (st.st_size >= at || ftruncate(fd, at) == 0) return TRUE;
  return lseek(fd, st.st_size, SEEK_SET) == st.st_size && WriteZeros(fd, UINT64(at - st.st_size));
}

}  // namespace

BOOL SkipCopiedHole(int fd, UINT64 n, UINT64& copied, CopyProgressRecord& progress) {
  if (n == 0) return TRUE;
  if (n > UINT64(std::numeric_limits<off_t>::max()) || lseek(fd, off_t(n), SEEK_CUR) < 0) {
    if (!WriteZeros(fd, n)) return FALSE;
  }
  copied += n;
  progress.currentDone += n;
  progress.bytesDone += n;
  PublishProgress(&progress);
  return TRUE;
}

BOOL EndFileCopy(int fd, UINT64 size, DWORD readErrorMode, BOOL ok, bool readFailed, bool anyRead,
                 UINT64 copied, UINT64* written, bool* sourceFailed) {
  if (!EndOnHole(fd) && ok) {
    ok = FALSE;
    readFailed = false;
  }
  // Extents shorter than the file leave it incomplete: that is a failure, not a success.
  if (ok && copied < size) {
    ok = FALSE;
    readFailed = true;
  }
  if (ok && !anyRead && size > 0) {
    ok = FALSE;
    readFailed = true;
  }
  if (sourceFailed) *sourceFailed = readFailed;
  const bool leftOut = readErrorMode == READERR_CLEAR || (readErrorMode == READERR_IGNORE && !anyRead);
  if (!ok && readFailed && leftOut && ftruncate(fd, 0) == 0) copied = 0;
  if (written) *written = copied;
  return ok;
}

BOOL CopyResidentData(DeviceHandle& device, CopyProgressRecord& progress, int fd, const FileInfo& file,
                      bool* sourceFailed) {
  BYTE data[MFT_RECORD_MAX_BYTES];
  if (sourceFailed) *sourceFailed = true;
  if (file.size > MFT_RECORD_MAX_BYTES) return FALSE;
  if (ReadResidentData(device, data, file.firstLba, 0, DWORD(file.size)) < file.size) return FALSE;
  if (sourceFailed) *sourceFailed = false;
  if (!WriteAllChecked(fd, data, size_t(file.size))) return FALSE;
  progress.currentDone += file.size;
  progress.bytesDone += file.size;
  PublishProgress(&progress);
  return TRUE;
}

const char16_t* SaveFailTextKey(SaveFail reason) {
  static const char16_t* const keys[] = {u"LsFailTargetFull",  u"LsFailTooLarge",    u"LsFailNameRefused",
                                         u"LsFailWriteError",  u"LsFailNotFlushed",  u"LsFailSourceUnread",
                                         u"LsFailChainBroken", u"LsFailOutsidePart", u"LsFailNoData",
                                         u"LsFailFolderLoop",  u"LsFailOverwritten"};
  static_assert(std::size(keys) == size_t(SaveFail::Count));
  return keys[std::min(size_t(reason), std::size(keys) - 1)];
}

SaveFail SaveFailFromErrno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return SaveFail::TargetFull;
    case EFBIG:
      return SaveFail::TooLarge;
    case EINVAL:
    case EILSEQ:
    case ENAMETOOLONG:
    case EEXIST:  // every numbered name taken
      return SaveFail::NameRefused;
    default:
      return SaveFail::WriteError;
  }
}

void NoteSaveFailure(RecoverJob& job, const std::string& path, SaveFail reason, bool folder) {
  ++job.failCounts[size_t(reason)];
  if (job.failures.size() < SAVE_FAIL_LIST_MAX) job.failures.push_back({path, reason, folder});
}

DWORD FailuresNoted(const RecoverJob& job) {
  DWORD n = 0;
  for (DWORD c : job.failCounts) n += c;
  return n;
}

SaveFail MainSaveFail(const RecoverJob& job) {
  constexpr size_t kUnconfirmed = size_t(SaveFail::NotFlushed);
  size_t best = kUnconfirmed;
  for (size_t i = 0; i < size_t(SaveFail::Count); ++i)
    if (i != kUnconfirmed && job.failCounts[i] != 0 &&
        (best == kUnconfirmed || job.failCounts[i] > job.failCounts[best]))
      best = i;
  return SaveFail(best);
}

RecoverFlushFn SetRecoverFlushFn(RecoverFlushFn fn) { return g_flush.exchange(fn); }

BOOL FlushSavedFiles(RecoverJob& job, int dirFd) {
  RecoverFlushFn fn = g_flush.load();
  if ((fn ? fn(dirFd) : syncfs(dirFd)) == 0) {
    job.unflushed.clear();
    return TRUE;
  }
  // The target lost data it had taken: what it took since the last good flush is in doubt. The
  // files stay (removing them could lose what did reach it) but are not counted recovered.
  job.flushFailed = true;
  for (const RecoverJob::WrittenFile& f : job.unflushed) {
    if (!f.whole) continue;  // already told as damaged
    job.bytesWritten -= std::min(job.bytesWritten, f.bytes);
    job.bytesUnconfirmed += f.bytes;
    --job.filesWritten;
    ++job.filesFailed;
    ++job.filesUnconfirmed;
    NoteSaveFailure(job, f.path, SaveFail::NotFlushed);
  }
  job.unflushed.clear();
  return FALSE;
}

namespace {

// Whether the inode last changed before the job was made: never by this run.
bool ChangedBefore(const struct stat& st, const timespec& jobMade) {
  return st.st_ctim.tv_sec < jobMade.tv_sec ||
         (st.st_ctim.tv_sec == jobMade.tv_sec && st.st_ctim.tv_nsec < jobMade.tv_nsec);
}

// Whether name in dirFd is a regular file whose inode changed last before the job was made: a
// list an earlier run left, never a file this run recovered under that name.
bool EarlierRegularFile(int dirFd, const std::string& name, const timespec& jobMade) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return ChangedBefore(st, jobMade);
}

// The lines of an earlier run's list that still hold: those naming a path this run left as it
// found it (a file it wrote under another name, or one it could not write either) and names
// none of its own failures name. Lines that name nothing are kept as they were.
std::string StillTrueLines(int dirFd, const std::string& name, const timespec& jobMade,
                           const std::set<std::string>& named) {
  std::string text;
  const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() + size_t(n) > SAVE_FAIL_LIST_READ_MAX) {
      if (n > 0) text.clear();
      break;
    }
    text.append(buf, size_t(n));
  }
  close(fd);
  std::string kept;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (line.empty()) continue;
    if (tab != std::string::npos) {
      std::string path = line.substr(tab + 1);
      if (!path.empty() && path.back() == '/') path.pop_back();
      if (named.count(path)) continue;
      // Written (or made) by this run under that name: the line no longer holds. Only a path
      // below the folder is looked at.
      struct stat st;
      const bool below =
          !path.empty() && path[0] != '/' && ("/" + path + "/").find("/../") == std::string::npos;
      if (below && fstatat(dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !ChangedBefore(st, jobMade))
        continue;
    }
    kept += line + "\n";
  }
  return kept;
}

}  // namespace

BOOL WriteFailureList(RecoverJob& job, int dirFd, const std::string& dirPath) {
  const std::string name = SafeNameComponent(GetLangText(u"LsFailListName"));
  const bool earlier = EarlierRegularFile(dirFd, name, job.createdAt);
  const auto relative = [&](const SaveFailure& f) {
    std::string path = f.path;
    if (path.rfind(dirPath + "/", 0) == 0) path = path.substr(dirPath.size() + 1);
    return path;
  };
  // What an earlier run listed and this one did not replace stays listed: its files are still
  // not recovered, or still not confirmed.
  std::set<std::string> named;
  for (const SaveFailure& f : job.failures) named.insert(relative(f));
  const std::string kept = earlier ? StillTrueLines(dirFd, name, job.createdAt, named) : std::string();
  if (job.failures.empty() && kept.empty()) {
    // It would name files this run may have written.
    if (earlier) unlinkat(dirFd, name.c_str(), 0);
    return FALSE;
  }
  std::string text;
  for (const SaveFailure& f : job.failures) {
    std::string path = relative(f);
    if (f.folder) path += "/";
    text += GetLangText(SaveFailTextKey(f.reason)).ToUtf8() + "\t" + path + "\n";
  }
  if (const DWORD more = FailuresNoted(job) - DWORD(job.failures.size()))
    text += FormatText(GetLangText(u"LsFailListMore").GetString(), more).ToUtf8() + "\n";
  text += kept;
  // An earlier list is replaced only by one written whole: written aside first, then named. A
  // name held by anything else gets a free numbered one.
  std::string used;
  const int fd = CreateSaveFile(dirFd, earlier ? std::string(SAVE_TEMP_NAME) : name, 0644, &used);
  if (fd < 0) return FALSE;
  // Not through the writer's seam: the list is the program's own note, not a recovered file.
  bool ok = WriteAllToFd(fd, text.data(), text.size());
  ok = fsync(fd) == 0 && ok;
  if (close(fd) != 0) ok = false;
  if (ok && earlier) {
    ok = renameat(dirFd, used.c_str(), dirFd, name.c_str()) == 0;
    if (ok) used = name;
  }
  if (!ok) {
    unlinkat(dirFd, used.c_str(), 0);
    return FALSE;
  }
  job.failListPath = dirPath + "/" + used;
  return TRUE;
}
