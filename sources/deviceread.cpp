// The sector read engine: one request in flight in the process (a regular file may have the
// next read unit in flight as well), each with a bounded wait.
//
// Linux cannot cancel a block read that a driver holds, so a request that outlives its wait is
// abandoned, never reused: its worker thread, with the buffer the read lands in, is retired and
// finishes (and frees the buffer) whenever the kernel lets go. The caller's buffer is never the
// target of a system read, so a late completion cannot write into memory the caller reuses.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/scanshared.h"
#include "platform/byteorder.h"
#include "sources/device.h"

CCriticalSection& DeviceLock = *new CCriticalSection();
std::atomic<DWORD> ReadUnit{256};
std::atomic<DWORD> LastReadError{0};
std::atomic<int> LastReadErrno{0};
std::atomic<DWORD> ReadErrorSeen{0};
std::atomic<uint32_t> OtherReadCount{0};
std::atomic<uint32_t> OtherReadFailCount{0};

namespace {

constexpr DWORD kSmallRequestBytes = 131072;
std::atomic<DWORD> g_smallWaitMs{4000};
std::atomic<DWORD> g_largeWaitMs{8000};

// A page-cache read of one unit takes microseconds, less than a sleep and wake-up of the other
// thread, so both sides first watch the flag for a moment before they block.
constexpr auto kSpin = std::chrono::microseconds(100);

template <typename Pred>
void SpinBriefly(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1; !pred(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

// The flags are written under the lock; they are atomic only so that the brief watch may read them.
struct IoWorker {
  std::mutex lock;
  std::condition_variable cond;
  std::shared_ptr<ByteSource> source;
  uint64_t offset = 0;
  size_t length = 0;
  std::atomic<bool> pending{false};
  std::atomic<bool> done{false};
  std::atomic<bool> retired{false};
  int64_t result = 0;
  void* buffer = nullptr;  // aligned; owned by the worker
  size_t capacity = 0;

  ~IoWorker() { std::free(buffer); }
};

void WorkerLoop(std::shared_ptr<IoWorker> w) {
  std::unique_lock<std::mutex> lock(w->lock);
  for (;;) {
    if (!w->pending && !w->retired) {
      lock.unlock();
      SpinBriefly([&] { return w->pending || w->retired; });
      lock.lock();
    }
    w->cond.wait(lock, [&] { return w->pending || w->retired; });
    if (!w->pending) return;
    std::shared_ptr<ByteSource> source = std::move(w->source);
    void* buffer = w->buffer;
    size_t length = w->length;
    uint64_t offset = w->offset;
    lock.unlock();
    int64_t r = source->ReadAt(buffer, length, offset);
    source.reset();
    lock.lock();
    w->result = r;
    w->pending = false;
    w->done = true;
    w->cond.notify_all();
    if (w->retired) return;
  }
}

// The workers; used under DeviceLock only. The second one reads the next unit ahead, for
// sources that allow it.
std::shared_ptr<IoWorker>& CurrentWorker(int which = 0) {
  static auto* workers = new std::shared_ptr<IoWorker>[2];
  return workers[which];
}

std::shared_ptr<IoWorker> TakeWorker(int which = 0) {
  std::shared_ptr<IoWorker>& w = CurrentWorker(which);
  if (!w) {
    w = std::make_shared<IoWorker>();
    std::thread(WorkerLoop, w).detach();
  }
  return w;
}

void NoteFailure(DWORD code, int err) {
  LastReadError = code;
  LastReadErrno = err;
  ReadErrorSeen = 1;
}

}  // namespace

BOOL IsDeviceGoneError(DWORD code) {
  return code == DEVERR_FILE_NOT_FOUND || code == DEVERR_NO_SUCH_DEVICE || code == DEVERR_FILE_INVALID;
}

DWORD DeviceErrorFromErrno(int err, bool gone) {
  if (gone) return DEVERR_NO_SUCH_DEVICE;
  switch (err) {
    case ENOENT:
      return DEVERR_FILE_NOT_FOUND;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
      return DEVERR_NO_SUCH_DEVICE;
    case EACCES:
    case EPERM:
      return DEVERR_ACCESS_DENIED;
    case EBADF:
      return DEVERR_INVALID_HANDLE;
    case EIO:
      return DEVERR_CRC;
    case EINVAL:
      return DEVERR_INVALID_PARAMETER;
    default:
      return DEVERR_GEN_FAILURE;
  }
}

void SetReadWaitLimits(DWORD smallMs, DWORD largeMs) {
  g_smallWaitMs = smallMs ? smallMs : 4000;
  g_largeWaitMs = largeMs ? largeMs : 8000;
}

namespace {

// Hands a request to worker `which`, its buffer grown to fit; false without memory (noted when
// the request is one the caller waits for, not a read ahead).
bool SubmitRequest(int which, const std::shared_ptr<ByteSource>& source, UINT64 offset, DWORD bytes,
                   bool note) {
  std::shared_ptr<IoWorker> w = TakeWorker(which);
  std::lock_guard<std::mutex> lock(w->lock);
  size_t need = (size_t(bytes) + kIoAlign - 1) / kIoAlign * kIoAlign;
  if (need == 0) need = kIoAlign;
  if (w->capacity < need) {
    std::free(w->buffer);
    w->buffer = nullptr;
    w->capacity = 0;
    if (::posix_memalign(&w->buffer, kIoAlign, need) != 0) {
      w->buffer = nullptr;
      if (note) NoteFailure(DEVERR_GEN_FAILURE, ENOMEM);
      return false;
    }
    w->capacity = need;
  }
  w->source = source;
  w->offset = offset;
  w->length = bytes;
  w->done = false;
  w->pending = true;
  w->cond.notify_all();
  return true;
}

// Waits for worker `which`'s request. A request that outlives its wait is abandoned with its
// worker and buffer (the next request gets a fresh pair). With buf, what was read is copied there
// (*copied bytes) and failures are noted; without it the result is dropped.
BOOL CollectRequest(int which, DeviceHandle& h, void* buf, DWORD bytes, size_t* copied) {
  *copied = 0;
  std::shared_ptr<IoWorker> w = CurrentWorker(which);
  std::unique_lock<std::mutex> lock(w->lock);
  if (!w->done) {
    lock.unlock();
    SpinBriefly([&] { return bool(w->done); });
    lock.lock();
  }
  DWORD waitMs = bytes < kSmallRequestBytes ? g_smallWaitMs.load() : g_largeWaitMs.load();
  if (!w->cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return bool(w->done); })) {
    w->retired = true;
    lock.unlock();
    CurrentWorker(which).reset();
    if (buf) NoteFailure(DEVERR_IO_INCOMPLETE, 0);
    return FALSE;
  }
  if (!buf) return TRUE;
  int64_t r = w->result;
  if (r < 0) {
    int err = int(-r);
    NoteFailure(DeviceErrorFromErrno(err, h.handle && h.handle->IsGone(err)), err);
    return FALSE;
  }
  if (r > 0) std::memcpy(buf, w->buffer, size_t(r));
  *copied = size_t(r);
  if (uint64_t(r) != bytes) {
    NoteFailure(DEVERR_HANDLE_EOF, 0);
    return FALSE;
  }
  return TRUE;
}

// One request; *copied is how many bytes reached buf (a short read copies what it got).
BOOL ReadDeviceRequest(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes, size_t* copied) {
  *copied = 0;
  std::shared_ptr<ByteSource> source = h.handle;
  if (!source) {
    NoteFailure(DEVERR_INVALID_HANDLE, EBADF);
    return FALSE;
  }
  if (!SubmitRequest(0, source, offset, bytes, true)) return FALSE;
  return CollectRequest(0, h, buf, bytes, copied);
}

}  // namespace

BOOL ReadDeviceOverlapped(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes) {
  size_t copied = 0;
  return ReadDeviceRequest(h, buf, offset, bytes, &copied);
}

BOOL ReadSectors(DeviceHandle& h, void* buf, UINT64 first, DWORD count) {
  if (first >= SPARSE_SECTOR_BASE) {
    std::memset(buf, 0, size_t(count) * 512);
    return TRUE;
  }
  // Nothing asked, nothing read: "first + count - 1" would wrap and unclamp the read.
  if (count == 0) return TRUE;
  DWORD unit = ReadUnit.load();
  if (unit == 0) unit = 256;
  std::lock_guard<CCriticalSection> guard(DeviceLock);
  // Whatever is not read reads as zeros; only that part is cleared, as a scan block is 8 MiB.
  const size_t asked = size_t(count) * 512;
  if (first > h.lastSector) {
    std::memset(buf, 0, asked);
    return FALSE;
  }
  if (first + count - 1 > h.lastSector || first + count - 1 < first) count = DWORD(h.lastSector - first + 1);

  BOOL ok = TRUE;
  size_t filled = 0;
  DWORD requests = (count + unit - 1) / unit;
  auto unitSectors = [&](DWORD i) { return (i + 1 == requests && count % unit) ? count % unit : unit; };
  auto unitOffset = [&](DWORD i) { return (first + UINT64(i) * unit) * 512; };
  // A file read through the page cache may have the next unit read while this one is copied
  // out; a device sees one request at a time and nothing past a failure.
  std::shared_ptr<ByteSource> source = h.handle;
  const bool readAhead = source && source->AllowsReadAhead() && requests > 1;
  bool aheadInFlight = false;
  for (DWORD i = 0; i < requests; ++i) {
    uint8_t* dst = static_cast<uint8_t*>(buf) + size_t(i) * unit * 512;
    size_t copied = 0;
    if (!readAhead) {
      ok = ReadDeviceRequest(h, dst, unitOffset(i), unitSectors(i) * 512, &copied);
    } else {
      const int cur = int(i % 2);
      if (!aheadInFlight && !SubmitRequest(cur, source, unitOffset(i), unitSectors(i) * 512, true)) {
        ok = FALSE;
        break;
      }
      aheadInFlight = i + 1 < requests &&
                      SubmitRequest(1 - cur, source, unitOffset(i + 1), unitSectors(i + 1) * 512, false);
      ok = CollectRequest(cur, h, dst, unitSectors(i) * 512, &copied);
      size_t dropped = 0;
      if (!ok && aheadInFlight) CollectRequest(1 - cur, h, nullptr, unitSectors(i + 1) * 512, &dropped);
    }
    filled += copied;
    if (!ok) break;
  }
  if (filled < asked) std::memset(static_cast<uint8_t*>(buf) + filled, 0, asked - filled);
  // A call that failed because the device went away is not a read error of the medium.
  if (!(ok == FALSE && IsDeviceGoneError(LastReadError))) {
    if (count == SCAN_BLOCK_SECTORS) {
      ++ScanBlockReads;
      if (!ok) ++ScanBlockReadFails;
    } else {
      ++OtherReadCount;
      if (!ok) ++OtherReadFailCount;
    }
  }
  return ok;
}

BOOL ReadSectorsSkipUsbc(DeviceHandle& h, void* buf, UINT64 first, DWORD count) {
  if (!ReadSectors(h, buf, first, count)) return FALSE;
  if (count == 0) return TRUE;
  if (Le32(static_cast<const BYTE*>(buf)) != USBC_MAGIC) return TRUE;
  return ReadSectors(h, buf, first + 1, count);
}

BOOL IsUsbcSector(DeviceHandle& h, UINT64 sector) {
  uint8_t one[512];
  if (!ReadSectors(h, one, sector, 1)) return FALSE;
  return Le32(one) == USBC_MAGIC;
}
