// The sector read engine: one request in flight in the process, each with a bounded wait.
//
// Linux cannot cancel a block read that a driver holds, so a request that outlives its wait is
// abandoned, never reused: its worker thread, with the buffer the read lands in, is retired and
// finishes (and frees the buffer) whenever the kernel lets go. The caller's buffer is never the
// target of a system read, so a late completion cannot write into memory the caller reuses.

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/scanshared.h"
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

struct IoWorker {
  std::mutex lock;
  std::condition_variable cond;
  std::shared_ptr<ByteSource> source;
  uint64_t offset = 0;
  size_t length = 0;
  bool pending = false;
  bool done = false;
  bool retired = false;
  int64_t result = 0;
  void* buffer = nullptr;  // aligned; owned by the worker
  size_t capacity = 0;

  ~IoWorker() { std::free(buffer); }
};

void WorkerLoop(std::shared_ptr<IoWorker> w) {
  std::unique_lock<std::mutex> lock(w->lock);
  for (;;) {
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

// The current worker; used under DeviceLock only.
std::shared_ptr<IoWorker>& CurrentWorker() {
  static auto* worker = new std::shared_ptr<IoWorker>();
  return *worker;
}

std::shared_ptr<IoWorker> TakeWorker() {
  std::shared_ptr<IoWorker>& w = CurrentWorker();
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
    case ENOENT: return DEVERR_FILE_NOT_FOUND;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return DEVERR_NO_SUCH_DEVICE;
    case EACCES:
    case EPERM: return DEVERR_ACCESS_DENIED;
    case EBADF: return DEVERR_INVALID_HANDLE;
    case EIO: return DEVERR_CRC;
    case EINVAL: return DEVERR_INVALID_PARAMETER;
    default: return DEVERR_GEN_FAILURE;
  }
}

void SetReadWaitLimits(DWORD smallMs, DWORD largeMs) {
  g_smallWaitMs = smallMs ? smallMs : 4000;
  g_largeWaitMs = largeMs ? largeMs : 8000;
}

BOOL ReadDeviceOverlapped(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes) {
  std::shared_ptr<ByteSource> source = h.handle;
  if (!source) {
    NoteFailure(DEVERR_INVALID_HANDLE, EBADF);
    return FALSE;
  }
  std::shared_ptr<IoWorker> w = TakeWorker();
  std::unique_lock<std::mutex> lock(w->lock);
  size_t need = (size_t(bytes) + kIoAlign - 1) / kIoAlign * kIoAlign;
  if (need == 0) need = kIoAlign;
  if (w->capacity < need) {
    std::free(w->buffer);
    w->buffer = nullptr;
    w->capacity = 0;
    if (::posix_memalign(&w->buffer, kIoAlign, need) != 0) {
      w->buffer = nullptr;
      NoteFailure(DEVERR_GEN_FAILURE, ENOMEM);
      return FALSE;
    }
    w->capacity = need;
  }
  w->source = std::move(source);
  w->offset = offset;
  w->length = bytes;
  w->done = false;
  w->pending = true;
  w->cond.notify_all();
  DWORD waitMs = bytes < kSmallRequestBytes ? g_smallWaitMs.load() : g_largeWaitMs.load();
  if (!w->cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return w->done; })) {
    // Abandon the request with its worker and buffer; the next request gets a fresh pair.
    w->retired = true;
    lock.unlock();
    CurrentWorker().reset();
    NoteFailure(DEVERR_IO_INCOMPLETE, 0);
    return FALSE;
  }
  int64_t r = w->result;
  if (r < 0) {
    int err = int(-r);
    NoteFailure(DeviceErrorFromErrno(err, h.handle && h.handle->IsGone(err)), err);
    return FALSE;
  }
  if (r > 0) std::memcpy(buf, w->buffer, size_t(r));
  if (uint64_t(r) != bytes) {
    NoteFailure(DEVERR_HANDLE_EOF, 0);
    return FALSE;
  }
  return TRUE;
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
  std::memset(buf, 0, size_t(count) * 512);
  if (first > h.lastSector) return FALSE;
  if (first + count - 1 > h.lastSector || first + count - 1 < first) count = DWORD(h.lastSector - first + 1);

  BOOL ok = TRUE;
  DWORD requests = (count + unit - 1) / unit;
  for (DWORD i = 0; i < requests; ++i) {
    DWORD sectors = (i + 1 == requests && count % unit) ? count % unit : unit;
    uint8_t* dst = static_cast<uint8_t*>(buf) + size_t(i) * unit * 512;
    if (!ReadDeviceOverlapped(h, dst, (first + UINT64(i) * unit) * 512, sectors * 512)) {
      ok = FALSE;
      break;
    }
  }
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
  DWORD magic = 0;
  std::memcpy(&magic, buf, 4);
  if (magic != USBC_MAGIC) return TRUE;
  return ReadSectors(h, buf, first + 1, count);
}

BOOL IsUsbcSector(DeviceHandle& h, UINT64 sector) {
  uint8_t one[512];
  if (!ReadSectors(h, one, sector, 1)) return FALSE;
  DWORD magic = 0;
  std::memcpy(&magic, one, 4);
  return magic == USBC_MAGIC;
}
