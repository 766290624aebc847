/*
 * Gives the read engine its byte sources: a file or block device read through one descriptor, a
 * window into another source, plain bytes, or an in-memory test device registered under a path.
 * OpenByteSource checks that registry first, then opens the path (with O_DIRECT when it is
 * accepted); for a read-only open that the system refuses with EACCES or EPERM, it falls back to a
 * descriptor lent through OpenGrantedSource. MemoryDevice keeps every fault it simulates under its
 * own lock. Each MemoryDeviceSource pins the generation it was opened at, so an Unplug or Replug
 * turns reads through older sources into -ENODEV.
 */
#include "sources/devicesource.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

#include "sources/deviceaccess.h"
#include "sources/imagemarks.h"

namespace {

// A file or block device. O_DIRECT needs offsets and lengths in whole logical blocks, so
// unaligned requests (and 512-byte requests on 4 KiB-sector disks) go through a widened read.
class FileByteSource : public ByteSource {
 public:
  // Only a non-direct source starts with m_noWait set. A logical block size outside 512..65536
  // keeps 512. If the size ioctl fails, m_openBytes stays 0, and IsGone's shrink test can then
  // never fire.
  FileByteSource(int fd, bool direct, const struct stat& st)
      : m_fd(fd), m_direct(direct), m_st(st), m_noWait(!direct) {
    m_block = S_ISBLK(st.st_mode);
    if (m_block) {
      int lbs = 0;
      if (::ioctl(fd, BLKSSZGET, &lbs) == 0 && lbs >= 512 && lbs <= 65536) m_lbs = uint32_t(lbs);
      if (::ioctl(fd, BLKGETSIZE64, &m_openBytes) != 0) m_openBytes = 0;
    }
  }
  ~FileByteSource() override { ::close(m_fd); }

  // Aligned requests, and all requests without O_DIRECT, go straight to ReadFull. Anything else is
  // widened to whole blocks in a temporary aligned buffer.
  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    if (!m_direct || (offset % m_lbs == 0 && len % m_lbs == 0)) {
      int64_t r = ReadFull(dst, len, offset);
      // Some file systems accept O_DIRECT at open and refuse it at read time.
      if (r == -EINVAL && m_direct && !m_block) {
        // Clearing O_DIRECT on the descriptor is permanent for this source, and the read is tried
        // once more.
        int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0 && ::fcntl(m_fd, F_SETFL, flags & ~O_DIRECT) == 0) {
          m_direct = false;
          r = ReadFull(dst, len, offset);
        }
      }
      return r;
    }
    // Example with m_lbs 4096, offset 5000, len 1000: start 4096, end (6000+4095)/4096*4096 =
    // 8192, wide 4096, skip 904. A full read gives got = clamp(4096-904, 0, 1000) = 1000.
    uint64_t start = offset / m_lbs * m_lbs;
    uint64_t end = (offset + len + m_lbs - 1) / m_lbs * m_lbs;
    size_t wide = size_t(end - start);
    void* tmp = nullptr;
    if (::posix_memalign(&tmp, kIoAlign, wide) != 0) return -ENOMEM;
    int64_t r = ReadFull(tmp, wide, start);
    int64_t got = 0;
    // A widened read that stops before skip yields 0 bytes rather than a negative count. A
    // failure's negative errno is passed back unchanged.
    if (r >= 0) {
      int64_t skip = int64_t(offset - start);
      got = std::clamp<int64_t>(r - skip, 0, int64_t(len));
      if (got > 0) std::memcpy(dst, static_cast<uint8_t*>(tmp) + skip, size_t(got));
    }
    std::free(tmp);
    return r < 0 ? r : got;
  }

  // Either the whole request comes from the page cache or -EAGAIN is returned, never a partial
  // count, so the caller can test for exactly len.
  int64_t ReadCachedAt(void* dst, size_t len, uint64_t offset) override {
    if (!m_noWait.load(std::memory_order_relaxed)) return -EAGAIN;
    struct iovec v = {dst, len};
    const ssize_t r = ::preadv2(m_fd, &v, 1, off_t(offset), RWF_NOWAIT);
    if (r == ssize_t(len)) return r;
    // A file system without the flag says so once; a short or failed read goes the slow way.
    if (r < 0 && errno == EOPNOTSUPP) m_noWait = false;
    return -EAGAIN;
  }

  uint32_t SectorBytes() override { return m_lbs; }

  // Every failure falls through to the next method. A block device's live size comes first, then
  // fstat's size, then the seek end, and 0 when none gives a positive length.
  uint64_t Length() override {
    if (m_block) {
      uint64_t bytes = 0;
      if (::ioctl(m_fd, BLKGETSIZE64, &bytes) == 0 && bytes) return bytes;
    }
    struct stat st;
    if (::fstat(m_fd, &st) == 0 && st.st_size > 0) return uint64_t(st.st_size);
    off_t end = ::lseek(m_fd, 0, SEEK_END);
    return end > 0 ? uint64_t(end) : 0;
  }

  // For a block device, the length is capped by the loop-backing byte count that SystemBlockView
  // reports for the device number.
  uint64_t HeldBytes() override {
    const uint64_t length = Length();
    return m_block ? std::min(length, SystemBlockView()->LoopBackingBytes(m_st.st_rdev)) : length;
  }

  bool IsGone(int err) override {
    if (err == ENODEV || err == ENXIO || err == ENOMEDIUM) return true;
    // A pulled disk often answers EIO first; it is gone when sysfs no longer lists it. A loop
    // device detached under us reads as 0 bytes long and ends every read at once.
    if ((err == EIO || err == 0) && m_block) {
      uint64_t now = 0;
      if (::ioctl(m_fd, BLKGETSIZE64, &now) == 0 && now < m_openBytes) return true;
      return SystemBlockView()->NameOf(m_st.st_rdev).empty();
    }
    // A read that ends early (err 0) on an image file cut shorter than it was at open: the bytes
    // read before are no longer there, as with a disk pulled out.
    if (err == 0 && S_ISREG(m_st.st_mode)) {
      struct stat now;
      return ::fstat(m_fd, &now) == 0 && now.st_size < m_st.st_size;
    }
    return false;
  }

  // A file's identity pairs its current length with the device and inode captured at open, so a
  // rename keeps it but a replacement file does not.
  DeviceIdentity Identity() override {
    if (m_block) return SystemBlockView()->IdentityOf(m_st.st_rdev, Length());
    DeviceIdentity id;
    id.lengthBytes = Length();
    id.fileDev = uint64_t(m_st.st_dev);
    id.fileIno = uint64_t(m_st.st_ino);
    id.imageFile = S_ISREG(m_st.st_mode);
    return id;
  }

  bool AllowsReadAhead() override { return S_ISREG(m_st.st_mode); }

  bool InWritableMount() override { return m_block && SystemBlockView()->InWritableMount(m_st.st_rdev); }

  // A partition's name is matched against the partitions of each listed disk, and the disk that
  // holds it is returned.
  bool DescribeDisk(BlockDisk& disk) override {
    if (!m_block) return false;
    auto view = SystemBlockView();
    std::string name = view->NameOf(m_st.st_rdev);
    if (name.empty()) return false;
    // A partition is described by its disk.
    for (const BlockDisk& d : view->ListDisks()) {
      if (d.name == name) {
        disk = d;
        return true;
      }
      for (const BlockPartition& p : view->ListPartitions(d.name)) {
        if (p.name == name) {
          disk = d;
          return true;
        }
      }
    }
    return false;
  }

 private:
  // Short reads are continued and EINTR is retried. An error after some progress returns the bytes
  // already read, and only an error with nothing read returns -errno. A zero-byte read ends the
  // loop with the count so far.
  int64_t ReadFull(void* dst, size_t len, uint64_t offset) {
    size_t done = 0;
    while (done < len) {
      ssize_t n = ::pread(m_fd, static_cast<uint8_t*>(dst) + done, len - done, off_t(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return done ? int64_t(done) : -errno;
      }
      if (n == 0) break;
      done += size_t(n);
    }
    return int64_t(done);
  }

  int m_fd;
  bool m_direct;
  struct stat m_st;
  bool m_block = false;
  uint64_t m_openBytes = 0;  // a block device's size when opened
  uint32_t m_lbs = 512;
  // Set once at the start: m_direct may change later on a read worker's thread.
  std::atomic<bool> m_noWait;
};

// Reads at or past the end return 0. The source never reports itself gone, and its identity
// carries only the length.
class PlainMemorySource : public ByteSource {
 public:
  explicit PlainMemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_bytes.size()) return 0;
    size_t n = std::min<uint64_t>(len, m_bytes.size() - offset);
    std::memcpy(dst, m_bytes.data() + offset, n);
    return int64_t(n);
  }
  uint64_t Length() override { return m_bytes.size(); }
  bool IsGone(int) override { return false; }
  DeviceIdentity Identity() override {
    DeviceIdentity id;
    id.lengthBytes = m_bytes.size();
    return id;
  }

 private:
  std::vector<uint8_t> m_bytes;
};

// The generation and length are fixed at open. Length drops to 0 once the device is detached, and
// the identity then loses its serial.
class MemoryDeviceSource : public ByteSource {
 public:
  MemoryDeviceSource(std::shared_ptr<MemoryDevice> dev, uint64_t generation, uint64_t length,
                     DeviceIdentity id)
      : m_dev(std::move(dev)), m_generation(generation), m_length(length), m_id(std::move(id)) {}
  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    return m_dev->Read(m_generation, dst, len, offset);
  }
  uint64_t Length() override { return m_dev->Detached() ? 0 : m_length; }
  uint64_t HeldBytes() override { return std::min(Length(), m_dev->HeldBytes()); }
  bool IsGone(int err) override { return err == ENODEV || err == ENXIO || err == ENOMEDIUM; }
  DeviceIdentity Identity() override {
    if (!m_dev->Detached()) return m_id;
    DeviceIdentity id;  // the node stays, with neither bytes nor a backing file
    return id;
  }
  bool DescribeDisk(BlockDisk& disk) override { return m_dev->Describe(disk); }
  bool InWritableMount() override { return m_dev->WritableMount(); }

 private:
  std::shared_ptr<MemoryDevice> m_dev;
  uint64_t m_generation;
  uint64_t m_length;
  DeviceIdentity m_id;
};

// Offsets are relative to m_offset, and reads are shortened at m_length.
class SliceSource : public ByteSource {
 public:
  SliceSource(std::shared_ptr<ByteSource> whole, uint64_t offset, uint64_t length)
      : m_whole(std::move(whole)), m_offset(offset), m_length(length) {}
  int64_t ReadAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_length) return 0;
    return m_whole->ReadAt(dst, size_t(std::min<uint64_t>(len, m_length - offset)), m_offset + offset);
  }
  // A request that would cross the window's end is refused rather than shortened, so the caller
  // falls back to ReadAt, which clamps it.
  int64_t ReadCachedAt(void* dst, size_t len, uint64_t offset) override {
    if (offset >= m_length || len > m_length - offset) return -EAGAIN;
    return m_whole->ReadCachedAt(dst, len, m_offset + offset);
  }
  uint64_t Length() override { return m_length; }
  // Example: offset 600, length 300. Whole held 1000 gives min(400, 300) = 300; held 500 gives 0.
  uint64_t HeldBytes() override {
    const uint64_t held = m_whole->HeldBytes();
    return held > m_offset ? std::min(held - m_offset, m_length) : 0;
  }
  uint32_t SectorBytes() override { return m_whole->SectorBytes(); }
  bool IsGone(int err) override { return m_whole->IsGone(err); }
  DeviceIdentity Identity() override {
    DeviceIdentity id = m_whole->Identity();
    id.lengthBytes = m_length;
    return id;
  }
  bool DescribeDisk(BlockDisk& disk) override { return m_whole->DescribeDisk(disk); }
  bool InWritableMount() override { return m_whole->InWritableMount(); }
  bool AllowsReadAhead() override { return m_whole->AllowsReadAhead(); }

 private:
  std::shared_ptr<ByteSource> m_whole;
  uint64_t m_offset, m_length;
};

std::mutex g_registryLock;
// Allocated once on the heap and never deleted, so lookups still work during static destruction.
std::map<std::string, std::shared_ptr<MemoryDevice>>& Registry() {
  static auto* registry = new std::map<std::string, std::shared_ptr<MemoryDevice>>();
  return *registry;
}

}  // namespace

// A registered path shadows any file of the same name. err always receives 0 or an errno, even
// when the caller passes null.
std::shared_ptr<ByteSource> OpenByteSource(const std::string& path, bool readOnly, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  {
    std::lock_guard<std::mutex> lock(g_registryLock);
    auto it = Registry().find(path);
    if (it != Registry().end()) {
      uint64_t generation = 0, length = 0;
      DeviceIdentity id;
      if (!it->second->Open(&generation, &length, &id, err)) return nullptr;
      return std::make_shared<MemoryDeviceSource>(it->second, generation, length, id);
    }
  }
  if (path.empty()) {
    *err = ENOENT;
    return nullptr;
  }
  // Source media are never opened for writing; only a regular (image) file may be.
  int access = O_RDONLY;
  // A writable open must name an existing regular file; anything else fails with EACCES before
  // open is tried.
  if (!readOnly) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      *err = errno;
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *err = EACCES;
      return nullptr;
    }
    access = O_RDWR;
  }
  // A file system that refuses O_DIRECT at open is opened again without it.
  int fd = ::open(path.c_str(), access | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), access | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    // A device the user may not open: the system may have lent us a read-only descriptor.
    if ((*err == EACCES || *err == EPERM) && readOnly) {
      // When no grant is held, the error of the grant lookup is discarded and *err keeps the errno
      // of the refused open.
      int grantErr = 0;
      if (auto granted = OpenGrantedSource(path, &grantErr)) {
        *err = 0;
        return granted;
      }
    }
    return nullptr;
  }
  // MakeDescriptorByteSource owns fd from here and closes it on failure.
  std::shared_ptr<ByteSource> source = MakeDescriptorByteSource(fd, err);
  // An image file may be one this program wrote: its trailer and its unread sectors are no data.
  if (source && readOnly && source->Identity().imageFile)
    return ReadAsImageFile(std::move(source), path, err);
  return source;
}

// Takes ownership of fd: a failed fstat or a directory closes it. Regular files lose O_DIRECT; a
// device keeps it only if it was opened with it.
std::shared_ptr<ByteSource> MakeDescriptorByteSource(int fd, int* err) {
  int dummy = 0;
  if (!err) err = &dummy;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = errno;
    ::close(fd);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  bool direct = flags >= 0 && (flags & O_DIRECT) != 0;
  // Image files are read through the page cache: they sit on healthy storage, and a scan of an
  // image that was just written or read should not go back to the disk. Only devices stay
  // unbuffered.
  if (direct && S_ISREG(st.st_mode)) {
    if (::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0) direct = false;
  }
  // Buffered regular files are marked for sequential reading, and buffered devices as not to be
  // reused.
  if (!direct) ::posix_fadvise(fd, 0, 0, S_ISREG(st.st_mode) ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NOREUSE);
  return std::make_shared<FileByteSource>(fd, direct, st);
}

std::shared_ptr<ByteSource> MakeSliceByteSource(std::shared_ptr<ByteSource> whole, uint64_t offset,
                                                uint64_t length) {
  if (!whole) return nullptr;
  return std::make_shared<SliceSource>(std::move(whole), offset, length);
}

std::shared_ptr<ByteSource> MakeMemoryByteSource(std::vector<uint8_t> bytes) {
  return std::make_shared<PlainMemorySource>(std::move(bytes));
}

// A null device removes the path's registration.
void RegisterMemoryDevice(const std::string& path, std::shared_ptr<MemoryDevice> device) {
  std::lock_guard<std::mutex> lock(g_registryLock);
  if (device)
    Registry()[path] = std::move(device);
  else
    Registry().erase(path);
}

MemoryDevice::MemoryDevice(std::vector<uint8_t> bytes, std::string serial)
    : m_bytes(std::move(bytes)), m_serial(std::move(serial)) {}

// Any request that overlaps the sector fails with -err. When entries overlap, the first one in the
// list decides.
void MemoryDevice::FailSector(uint64_t sector, int err) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_badSectors.emplace_back(sector, err);
}

// Reads of at least fromBytes block until ReleaseStall, or until a generation change from Unplug
// or Replug; a read woken by a generation change then returns -ENODEV.
void MemoryDevice::Stall(size_t fromBytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stalled = true;
  m_stallFrom = fromBytes;
}

void MemoryDevice::ReleaseStall() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stalled = false;
  m_cond.notify_all();
}

void MemoryDevice::Unplug() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_present = false;
  ++m_generation;
  m_cond.notify_all();
}

void MemoryDevice::LoseFromByte(uint64_t offset) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_lostFrom = offset;
}

// Each read spends its length from this budget. Example: budget 1000, a 600-byte read leaves 400;
// the next 600-byte read unplugs the device and returns -ENODEV.
void MemoryDevice::LoseAfterBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_readBudget = bytes;
}

// The first read longer than the remaining budget detaches the device. From then on every read
// returns 0 and the sources report length 0.
void MemoryDevice::DetachAfterBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_detachBudget = bytes;
}

bool MemoryDevice::Detached() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_detached;
}

// Reads that end past the cut fail with EIO, and HeldBytes reports the cut.
void MemoryDevice::CutTo(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_cutAt = bytes;
}

uint64_t MemoryDevice::HeldBytes() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return std::min<uint64_t>(m_cutAt, m_bytes.size());
}

// Bumps the generation so older sources fail. Stall, refusal, disk description, writable mount and
// the request log are left as they were.
void MemoryDevice::Replug(std::vector<uint8_t> bytes, std::string serial) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_bytes = std::move(bytes);
  m_serial = std::move(serial);
  m_badSectors.clear();
  m_readBudget = UINT64_MAX;
  m_detachBudget = UINT64_MAX;
  m_detached = false;
  m_lostFrom = UINT64_MAX;
  m_cutAt = UINT64_MAX;
  m_present = true;
  ++m_generation;
}

void MemoryDevice::SetDisk(const BlockDisk& disk) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_disk = disk;
  m_hasDisk = true;
}

void MemoryDevice::SetWritableMount(bool mounted) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_writableMount = mounted;
}

bool MemoryDevice::WritableMount() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_writableMount;
}

std::vector<std::pair<uint64_t, size_t>> MemoryDevice::Requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

void MemoryDevice::ClearRequests() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_requests.clear();
}

size_t MemoryDevice::StalledReads() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_stalledReads;
}

void MemoryDevice::RefuseOpens(int err) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_refusal = err;
}

// A refusal set by RefuseOpens takes precedence over absence. A detached device opens with length
// 0 and no serial.
bool MemoryDevice::Open(uint64_t* generation, uint64_t* length, DeviceIdentity* identity, int* err) const {
  std::lock_guard<std::mutex> lock(m_lock);
  *err = m_refusal != 0 ? m_refusal : m_present ? 0 : ENOENT;
  if (*err != 0) return false;
  *generation = m_generation;
  *length = m_detached ? 0 : m_bytes.size();
  identity->lengthBytes = *length;
  identity->serial = m_detached ? std::string() : m_serial;
  return true;
}

bool MemoryDevice::Describe(BlockDisk& disk) const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_hasDisk) disk = m_disk;
  return m_hasDisk;
}

// The checks run in a fixed order: stall, then generation, then read budget, then logging, then
// detach, then loss, then cut, then bad sectors, then the copy. A read that triggers detach is
// still logged.
int64_t MemoryDevice::Read(uint64_t generation, void* dst, size_t len, uint64_t offset) {
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stalled && len >= m_stallFrom) {
    ++m_stalledReads;
    m_cond.wait(lock, [&] { return !m_stalled || generation != m_generation; });
    --m_stalledReads;
  }
  if (generation != m_generation || !m_present) return -ENODEV;
  if (len > m_readBudget) {
    m_present = false;
    ++m_generation;
    m_cond.notify_all();
    return -ENODEV;
  }
  if (m_readBudget != UINT64_MAX) m_readBudget -= len;
  m_requests.emplace_back(offset, len);
  if (!m_detached && len > m_detachBudget) m_detached = true;
  if (m_detached) return 0;
  if (m_detachBudget != UINT64_MAX) m_detachBudget -= len;
  if (offset >= m_lostFrom) return -ENODEV;
  // A read that starts before m_lostFrom is shortened to end there rather than failing.
  if (len > m_lostFrom - offset) len = size_t(m_lostFrom - offset);
  if (offset + len > m_cutAt) return -EIO;
  for (const auto& [sector, err] : m_badSectors) {
    // Example: sector 3 covers bytes 1536..2047, so a read at offset 1024 of 1024 bytes overlaps
    // it and fails.
    if (sector * 512 < offset + len && sector * 512 + 512 > offset) return -err;
  }
  if (offset >= m_bytes.size()) return 0;
  size_t n = size_t(std::min<uint64_t>(len, m_bytes.size() - offset));
  std::memcpy(dst, m_bytes.data() + offset, n);
  return int64_t(n);
}
