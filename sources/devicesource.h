// Byte sources: the one interface through which every sector of a disk, a partition, an image
// file or a memory buffer is read. The sector layer (sources/device.h) puts its lock, clamping,
// time-outs and counting on top; parsers and tests can therefore run over memory exactly as over
// a device.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sources/linuxblock.h"

// Buffers handed to ByteSource::ReadAt are aligned to this, so unbuffered reads can land in them.
constexpr size_t kIoAlign = 4096;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads len bytes at byte offset into dst (aligned to kIoAlign). Returns the bytes read, fewer
  // only at the end of the medium, or -errno.
  virtual int64_t ReadAt(void* dst, size_t len, uint64_t offset) = 0;
  // As ReadAt, but only when all len bytes are in memory already: it never waits for the medium,
  // so the caller may run it on its own thread. len, or -EAGAIN when ReadAt must do the read.
  virtual int64_t ReadCachedAt(void* dst, size_t len, uint64_t offset) { return -EAGAIN; }
  // Length in bytes; 0 when the source cannot tell.
  virtual uint64_t Length() = 0;
  // The bytes it can still give now, from its start: less than Length when what lies under it was
  // cut short (a loop device's backing file).
  virtual uint64_t HeldBytes() { return Length(); }
  // The logical sector size the medium reports (a block device's); 512 for files and memory.
  virtual uint32_t SectorBytes() { return 512; }
  // Whether errno err from ReadAt means the medium went away (unplugged, no medium); err 0: a read
  // that ended before the bytes asked for.
  virtual bool IsGone(int err) = 0;
  virtual DeviceIdentity Identity() = 0;
  // The disk this source lies on (model, USB, TRIM); false for image files and plain memory.
  virtual bool DescribeDisk(BlockDisk& disk) { return false; }
  // Whether the system has this device (or a partition of it) mounted writable, so that it may
  // change under us without being another medium.
  virtual bool InWritableMount() { return false; }
  // Whether a read past the one asked for is harmless (a regular file), so the next read unit
  // may be in flight while the last one is copied out. Devices see exactly the reads asked for.
  virtual bool AllowsReadAhead() { return false; }
};

// Opens a path read-only (or, for a regular file only, read-write when readOnly is false):
// a memory device registered under that path, else the file or block device. Block devices are
// read unbuffered where they allow it, regular (image) files through the page cache. Null with
// *err = errno on failure.
std::shared_ptr<ByteSource> OpenByteSource(const std::string& path, bool readOnly, int* err);

// A source over an open descriptor, which it takes over (closed on failure too). Unbuffered
// when the descriptor was opened with O_DIRECT, except for regular files.
std::shared_ptr<ByteSource> MakeDescriptorByteSource(int fd, int* err);

// A source over the bytes [offset, offset + length) of another: a partition read through its
// disk. Its identity is the disk's, with its own length.
std::shared_ptr<ByteSource> MakeSliceByteSource(std::shared_ptr<ByteSource> whole, uint64_t offset,
                                                uint64_t length);

// A read-only source over a copy of bytes; identity is the length alone.
std::shared_ptr<ByteSource> MakeMemoryByteSource(std::vector<uint8_t> bytes);

// A medium in memory with injected faults, opened by path like a device once registered.
// Unplug/Replug model a removable device: sources opened before a replug stay dead.
class MemoryDevice : public std::enable_shared_from_this<MemoryDevice> {
 public:
  MemoryDevice(std::vector<uint8_t> bytes, std::string serial);

  void FailSector(uint64_t sector, int err = 5 /* EIO */);
  // While stalled every read of at least fromBytes blocks until ReleaseStall (a test may hold a
  // job's reads and let the one-sector reads that check the medium pass).
  void Stall(size_t fromBytes = 0);
  void ReleaseStall();
  void Unplug();
  // Once bytes have been read, the medium goes as Unplug does: the read that would pass the
  // budget fails with ENODEV, and so does every later one.
  void LoseAfterBytes(uint64_t bytes);
  // The medium is lost at byte offset, wherever it is read from: a read that reaches there gets
  // the bytes before it (a short read), and one from there on fails with ENODEV.
  void LoseFromByte(uint64_t offset);
  // Once bytes have been read the medium is detached as a loop device is: the read that would pass
  // the budget and every later one return no bytes, and the node stays, 0 bytes long without a
  // serial, to the sources opened before as to new opens.
  void DetachAfterBytes(uint64_t bytes);
  bool Detached() const;
  // What lies under the medium is cut to bytes, as a loop device's backing file cut short: the
  // medium keeps its size and identity, and every read past the cut fails with EIO.
  void CutTo(uint64_t bytes);
  uint64_t HeldBytes() const;
  void Replug(std::vector<uint8_t> bytes, std::string serial);
  // Every open fails with err (EACCES, EPERM: a node the system will not open); 0 allows again.
  void RefuseOpens(int err);
  void SetDisk(const BlockDisk& disk);  // what DescribeDisk answers
  void SetWritableMount(bool mounted);  // what InWritableMount answers

  // (offset, length) of every read that reached the medium, in order.
  std::vector<std::pair<uint64_t, size_t>> Requests() const;
  void ClearRequests();
  size_t StalledReads() const;

  // Internal to the sources opened on it.
  int64_t Read(uint64_t generation, void* dst, size_t len, uint64_t offset);
  // False with *err when it cannot be opened (ENOENT: unplugged).
  bool Open(uint64_t* generation, uint64_t* length, DeviceIdentity* identity, int* err) const;
  bool Describe(BlockDisk& disk) const;
  bool WritableMount() const;

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_cond;
  std::vector<uint8_t> m_bytes;
  std::string m_serial;
  std::vector<std::pair<uint64_t, int>> m_badSectors;
  std::vector<std::pair<uint64_t, size_t>> m_requests;
  BlockDisk m_disk;
  bool m_hasDisk = false;
  bool m_writableMount = false;
  bool m_stalled = false;
  size_t m_stallFrom = 0;
  bool m_present = true;
  int m_refusal = 0;
  uint64_t m_generation = 1;
  size_t m_stalledReads = 0;
  uint64_t m_readBudget = UINT64_MAX;    // bytes left before the medium goes
  uint64_t m_lostFrom = UINT64_MAX;      // the byte the medium is lost at
  uint64_t m_detachBudget = UINT64_MAX;  // bytes left before the medium is detached
  bool m_detached = false;
  uint64_t m_cutAt = UINT64_MAX;  // the byte reads fail from, as past a cut backing file
};

// Registers a memory device under a path (for example "mem:usb0"); OpenByteSource then opens
// it. Null removes the registration.
void RegisterMemoryDevice(const std::string& path, std::shared_ptr<MemoryDevice> device);
