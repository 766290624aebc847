// The sector read engine: one caller at a time in the process, each request with a bounded
// wait. A caller's request is cut into read units handed to worker threads; a regular file, and
// any source read into a lent buffer, may have several units in flight.
//
// Linux cannot cancel a block read that a driver holds, so a request that outlives its wait is
// abandoned, never reused: its worker thread, with the buffer the read lands in, is retired and
// finishes (and lets go of the buffer) whenever the kernel lets go. A plain caller's buffer is
// therefore never the target of a system read that can outlive its wait (bytes already in the
// page cache are copied on the caller's thread); a lent buffer is, and is kept by the abandoned
// request while the caller gets a fresh one, so a late completion never writes into memory the
// caller reuses.

#include <sys/stat.h>

#include <algorithm>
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

// Set while RereadInPieces reads a failed request again on this thread.
thread_local bool t_rereading = false;

constexpr DWORD kSmallRequestBytes = 131072;
std::atomic<DWORD> g_smallWaitMs{4000};
std::atomic<DWORD> g_largeWaitMs{8000};

// The caller and the worker meet under the lock and sleep on the condition: a blocking hand-off
// costs no processor time while a read is in flight.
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
  void* target = nullptr;      // where the read lands: buffer, or the caller's lent memory
  std::shared_ptr<BYTE> keep;  // the lent memory, held while the read is in flight

  ~IoWorker() { std::free(buffer); }
};

void WorkerLoop(std::shared_ptr<IoWorker> w) {
  std::unique_lock<std::mutex> lock(w->lock);
  for (;;) {
    w->cond.wait(lock, [&] { return w->pending || w->retired; });
    if (!w->pending) return;
    std::shared_ptr<ByteSource> source = std::move(w->source);
    std::shared_ptr<BYTE> keep = std::move(w->keep);
    void* target = w->target;
    size_t length = w->length;
    uint64_t offset = w->offset;
    lock.unlock();
    int64_t r = source->ReadAt(target, length, offset);
    source.reset();
    keep.reset();
    lock.lock();
    w->result = r;
    w->pending = false;
    w->done = true;
    w->cond.notify_all();
    if (w->retired) return;
  }
}

// The workers; used under DeviceLock only. Worker 0 serves single requests; up to kReadDepth
// of them read the units of one call at once.
constexpr int kReadDepth = 4;

std::shared_ptr<IoWorker>& CurrentWorker(int which = 0) {
  static auto* workers = new std::shared_ptr<IoWorker>[kReadDepth];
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

// Whether the medium went away under h's open descriptor: the source says so, it can no longer
// give the bytes up to endByte (a detached loop device is 0 bytes long, one whose backing file was
// cut short fails past the cut), it now tells another identity than at open, or its node is gone.
// Asked once after a failed read, before it is taken for bad sectors: a gone medium read again in
// pieces costs minutes and reads as an empty one. The length is held to the read even when the
// medium was that short at open: the job's source was longer when it was chosen.
bool MediumGoneUnder(DeviceHandle& h, UINT64 endByte) {
  const std::shared_ptr<ByteSource> source = h.handle;
  if (!source) return false;
  if (source->IsGone(0)) return true;
  if (h.lastSector < UNKNOWN_END_SECTORS - 1 && source->HeldBytes() < endByte) return true;
  if (h.identity.IsKnown() && !h.identity.SameDevice(source->Identity())) return true;
  if (h.identity.imageFile) return false;  // a file renamed away still reads
  const std::string node = h.path.ToUtf8();
  struct stat st;
  return node.starts_with("/") && ::stat(node.c_str(), &st) != 0 &&
         (errno == ENOENT || errno == ENXIO || errno == ENODEV);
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

// Hands a request to worker `which`: the read lands in lent memory at target when given (held
// through keep), else in the worker's own buffer, grown to fit. False without memory (noted
// when the request is one the caller waits for, not a read ahead).
bool SubmitRequest(int which, const std::shared_ptr<ByteSource>& source, UINT64 offset, DWORD bytes,
                   bool note, void* target = nullptr, const std::shared_ptr<BYTE>& keep = {}) {
  std::shared_ptr<IoWorker> w = TakeWorker(which);
  std::lock_guard<std::mutex> lock(w->lock);
  if (target) {
    w->target = target;
    w->keep = keep;
  } else {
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
    w->target = w->buffer;
    w->keep.reset();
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
// worker and buffer (the next request gets a fresh pair; *abandoned is set). With buf, what was
// read is copied there unless it landed there already (*copied bytes), and failures are noted
// (*gone when the error itself says the medium went away); without it the result is dropped.
BOOL CollectRequest(int which, DeviceHandle& h, void* buf, DWORD bytes, size_t* copied, bool* gone,
                    bool* abandoned = nullptr) {
  *copied = 0;
  std::shared_ptr<IoWorker> w = CurrentWorker(which);
  std::unique_lock<std::mutex> lock(w->lock);
  DWORD waitMs = bytes < kSmallRequestBytes ? g_smallWaitMs.load() : g_largeWaitMs.load();
  if (!w->cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return w->done; })) {
    w->retired = true;
    w->cond.notify_all();
    lock.unlock();
    CurrentWorker(which).reset();
    if (abandoned) *abandoned = true;
    if (buf) NoteFailure(DEVERR_IO_INCOMPLETE, 0);
    return FALSE;
  }
  if (!buf) return TRUE;
  int64_t r = w->result;
  if (r < 0) {
    int err = int(-r);
    const DWORD code = DeviceErrorFromErrno(err, h.handle && h.handle->IsGone(err));
    NoteFailure(code, err);
    if (IsDeviceGoneError(code)) {
      *gone = true;
      NoteSourceGone(h.path);
    }
    return FALSE;
  }
  if (r > 0 && w->target != buf) std::memcpy(buf, w->target, size_t(r));
  *copied = size_t(r);
  if (uint64_t(r) != bytes) {
    // The layer above asks only for sectors before the medium's end as it was at open: a read that
    // ends early failed. Whether the medium went is asked once for the whole call.
    NoteFailure(DEVERR_HANDLE_EOF, 0);
    return FALSE;
  }
  return TRUE;
}

// Abandons worker `which` with whatever it still reads.
void RetireWorker(int which) {
  std::shared_ptr<IoWorker> w = CurrentWorker(which);
  {
    std::lock_guard<std::mutex> lock(w->lock);
    w->retired = true;
    w->cond.notify_all();
  }
  CurrentWorker(which).reset();
}

// One request; *copied is how many bytes reached buf (a short read copies what it got).
BOOL ReadDeviceRequest(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes, size_t* copied, bool* gone) {
  *copied = 0;
  std::shared_ptr<ByteSource> source = h.handle;
  if (!source) {
    NoteFailure(DEVERR_INVALID_HANDLE, EBADF);
    return FALSE;
  }
  // Bytes the page cache holds are copied on this thread: a hand-off to a worker and back
  // costs more than a small read, and such a read cannot hang.
  if (source->ReadCachedAt(buf, bytes, offset) == int64_t(bytes)) {
    *copied = bytes;
    return TRUE;
  }
  if (!SubmitRequest(0, source, offset, bytes, true)) return FALSE;
  return CollectRequest(0, h, buf, bytes, copied, gone);
}

// The units of one call, up to `depth` of them in flight, in order; nothing is asked past a
// failed unit, and what was in flight past it is waited for and dropped. With keep the units
// land in buf directly. *filled: the bytes read before the first failure.
BOOL ReadUnits(DeviceHandle& h, BYTE* buf, UINT64 first, DWORD count, DWORD unit, int depth,
               const std::shared_ptr<BYTE>& keep, size_t* filled, bool* abandoned, bool* gone) {
  std::shared_ptr<ByteSource> source = h.handle;
  const DWORD requests = (count + unit - 1) / unit;
  auto unitSectors = [&](DWORD i) { return (i + 1 == requests && count % unit) ? count % unit : unit; };
  auto unitBytes = [&](DWORD i) { return unitSectors(i) * 512; };
  auto unitOffset = [&](DWORD i) { return (first + UINT64(i) * unit) * 512; };
  auto unitDst = [&](DWORD i) { return buf + size_t(i) * unit * 512; };
  if (depth <= 1 || requests <= 1) {
    for (DWORD i = 0; i < requests; ++i) {
      size_t copied = 0;
      BOOL ok = ReadDeviceRequest(h, unitDst(i), unitOffset(i), unitBytes(i), &copied, gone);
      *filled += copied;
      if (!ok) return FALSE;
    }
    return TRUE;
  }
  depth = int(std::min<DWORD>(DWORD(depth), requests));
  // Unit i is served by worker i % depth; `asked` units have been handed out so far.
  DWORD asked = 0;
  auto submit = [&](DWORD i, bool note) {
    void* target = keep ? unitDst(i) : nullptr;
    return SubmitRequest(int(i % DWORD(depth)), source, unitOffset(i), unitBytes(i), note, target, keep);
  };
  if (!source) {
    NoteFailure(DEVERR_INVALID_HANDLE, EBADF);
    return FALSE;
  }
  if (!submit(0, true)) return FALSE;
  asked = 1;
  BOOL ok = TRUE;
  DWORD i = 0;
  for (; i < requests; ++i) {
    while (asked < requests && asked < i + DWORD(depth)) {
      if (!submit(asked, false)) break;
      ++asked;
    }
    if (i == asked && !submit(i, true)) {  // the read ahead found no memory: ask once more
      ok = FALSE;
      break;
    }
    asked = std::max(asked, i + 1);
    size_t copied = 0;
    ok = CollectRequest(int(i % DWORD(depth)), h, unitDst(i), unitBytes(i), &copied, gone, abandoned);
    *filled += copied;
    if (!ok) {
      ++i;
      break;
    }
  }
  // After a request that outlived its wait the device hangs: the rest in flight are abandoned
  // at once rather than each waited for in turn (their targets are theirs, or go with them).
  for (; i < asked; ++i) {
    size_t dropped = 0;
    if (*abandoned)
      RetireWorker(int(i % DWORD(depth)));
    else
      CollectRequest(int(i % DWORD(depth)), h, nullptr, unitBytes(i), &dropped, nullptr, abandoned);
  }
  return ok;
}

// ReadSectors' work, DeviceLock held. lent: the caller's buffer of bufBytes, read into directly.
// *gone: the read failed because its medium went away.
BOOL ReadSectorsLocked(DeviceHandle& h, void* buf, std::shared_ptr<BYTE>* lent, size_t bufBytes, UINT64 first,
                       DWORD count, size_t* readBytes, bool* gone) {
  *gone = false;
  if (readBytes) *readBytes = 0;
  DWORD unit = ReadUnit.load();
  if (unit == 0) unit = 256;
  // Whatever is not read reads as zeros; only that part is cleared, as a scan block is 8 MiB.
  const size_t asked = size_t(count) * 512;
  if (first > h.lastSector) {
    std::memset(buf, 0, asked);
    NoteFailure(DEVERR_HANDLE_EOF, 0);
    return FALSE;
  }
  bool pastEnd = false;
  if (first + count - 1 > h.lastSector || first + count - 1 < first) {
    count = DWORD(h.lastSector - first + 1);
    pastEnd = h.pastEndUnreadable;
  }
  if (h.readTrail) h.readTrail->Note(first, count);

  std::shared_ptr<ByteSource> source = h.handle;
  // A file read through the page cache has the next unit read while this one is copied out; a
  // lent buffer has several units read at once, devices included, which a fast disk needs to
  // be read at its speed.
  int depth = 1;
  if (lent) {
    depth = kReadDepth;
  } else if (source && source->AllowsReadAhead()) {
    depth = 2;
  }
  size_t filled = 0;
  bool abandoned = false;
  BOOL ok = ReadUnits(h, static_cast<BYTE*>(buf), first, count, unit, depth, lent ? *lent : nullptr, &filled,
                      &abandoned, gone);
  // A read that fails before the medium's end first asks whether the medium is still there; a
  // re-read in pieces asks nothing more, its block was looked at when it failed.
  if (!ok && !*gone && !t_rereading && MediumGoneUnder(h, (first + count) * 512)) {
    *gone = true;
    NoteFailure(DEVERR_NO_SUCH_DEVICE, ENODEV);
    NoteSourceGone(h.path);
  }
  if (abandoned && lent) {
    // A late completion may still land in the lent buffer: it goes with the abandoned request.
    void* fresh = nullptr;
    if (::posix_memalign(&fresh, kIoAlign, bufBytes) != 0) std::abort();
    std::memcpy(fresh, buf, filled);
    lent->reset(static_cast<BYTE*>(fresh), [](BYTE* p) { std::free(p); });
    buf = fresh;
  }
  if (filled < asked) std::memset(static_cast<uint8_t*>(buf) + filled, 0, asked - filled);
  if (readBytes) *readBytes = filled;
  if (ok && pastEnd) {
    NoteFailure(DEVERR_HANDLE_EOF, 0);
    ok = FALSE;
  }
  // A call that failed because the device went away is not a read error of the medium; nor is a
  // re-read of a request that was counted when it failed.
  if (!t_rereading && !(ok == FALSE && *gone)) {
    if (count == SCAN_BLOCK_SECTORS && h.scanCounts) {
      ++h.scanCounts->blockReads;
      if (!ok) ++h.scanCounts->blockReadFails;
    } else {
      ++OtherReadCount;
      if (!ok) ++OtherReadFailCount;
    }
  }
  return ok;
}

}  // namespace

BOOL ReadDeviceOverlapped(DeviceHandle& h, void* buf, UINT64 offset, DWORD bytes) {
  size_t copied = 0;
  bool gone = false;
  return ReadDeviceRequest(h, buf, offset, bytes, &copied, &gone);
}

PrintRead ReadPrintSector(DeviceHandle& h, UINT64 sector, BYTE* out) {
  std::lock_guard<CCriticalSection> guard(DeviceLock);
  const DWORD error = LastReadError.load();
  const int err = LastReadErrno.load();
  const DWORD seen = ReadErrorSeen.load();
  size_t copied = 0;
  bool gone = false;
  const BOOL ok = ReadDeviceRequest(h, out, sector * 512, 512, &copied, &gone);
  if (!ok && !gone && MediumGoneUnder(h, (sector + 1) * 512)) {
    gone = true;
    NoteSourceGone(h.path);
  }
  const DWORD code = LastReadError.load();
  LastReadError = error;
  LastReadErrno = err;
  ReadErrorSeen = seen;
  if (ok) return PrintRead::Read;
  if (gone) return PrintRead::Gone;
  return code == DEVERR_IO_INCOMPLETE ? PrintRead::Hung : PrintRead::Unreadable;
}

ReadResult ReadSectorsResult(DeviceHandle& h, void* buf, UINT64 first, DWORD count) {
  if (first >= SPARSE_SECTOR_BASE) {
    std::memset(buf, 0, size_t(count) * 512);
    return ReadResult::Read;
  }
  // Nothing asked, nothing read: "first + count - 1" would wrap and unclamp the read.
  if (count == 0) return ReadResult::Read;
  std::lock_guard<CCriticalSection> guard(DeviceLock);
  bool gone = false;
  if (ReadSectorsLocked(h, buf, nullptr, 0, first, count, nullptr, &gone)) return ReadResult::Read;
  return gone ? ReadResult::Gone : ReadResult::Failed;
}

BOOL ReadSectors(DeviceHandle& h, void* buf, UINT64 first, DWORD count) {
  return ReadSectorsResult(h, buf, first, count) == ReadResult::Read;
}

ReadResult RereadSectors(DeviceHandle& h, void* buf, UINT64 first, DWORD count, size_t* readBytes) {
  *readBytes = size_t(count) * 512;
  if (first >= SPARSE_SECTOR_BASE || count == 0) return ReadSectorsResult(h, buf, first, count);
  std::lock_guard<CCriticalSection> guard(DeviceLock);
  t_rereading = true;
  bool gone = false;
  const BOOL ok = ReadSectorsLocked(h, buf, nullptr, 0, first, count, readBytes, &gone);
  t_rereading = false;
  if (ok) return ReadResult::Read;
  return gone ? ReadResult::Gone : ReadResult::Failed;
}

BOOL ReadSectorsInto(DeviceHandle& h, std::shared_ptr<BYTE>& buf, size_t bufBytes, UINT64 first, DWORD count,
                     size_t* readBytes, bool* gone) {
  bool goneHere = false;
  if (!gone) gone = &goneHere;
  *gone = false;
  if (readBytes) *readBytes = size_t(count) * 512;
  if (first >= SPARSE_SECTOR_BASE || count == 0) return ReadSectors(h, buf.get(), first, count);
  std::lock_guard<CCriticalSection> guard(DeviceLock);
  return ReadSectorsLocked(h, buf.get(), &buf, bufBytes, first, count, readBytes, gone);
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
