// The buffered file of a saved scan. A large scan writes millions of small records; they go
// through one 8 MiB buffer so that the disk sees large writes. A written file appears under its
// name only once every byte of it is on the disk: until then it is a temporary file beside it,
// removed again when anything fails, so no half-written saved scan is ever found.
#pragma once

#include <string>
#include <vector>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr size_t SCAN_SAVE_BUFFER_BYTES = 8u << 20;
constexpr size_t SCAN_SAVE_FLUSH_BYTES = 4u << 20;  // the buffer is written out from this fill on

enum class ScanSaveOpen {
  Read,       // a regular file
  CreateNew,  // never over an existing file
  Replace,    // in place of an existing file (which stays as it was until Close succeeds)
};

class ScanSaveStream {
 public:
  ScanSaveStream() = default;
  ~ScanSaveStream();  // as Close when reading, as Abandon when a write was not closed
  ScanSaveStream(const ScanSaveStream&) = delete;
  ScanSaveStream& operator=(const ScanSaveStream&) = delete;

  bool Open(const CString& path, ScanSaveOpen how);
  // False once any write has failed; every later write fails too.
  bool Write(const void* bytes, size_t length);
  // False (out zeroed) when the file ends before length bytes.
  bool Read(void* out, size_t length);
  bool Skip(UINT64 length);
  // Bytes not yet read.
  UINT64 Remaining() const;
  // Writing: bytes written so far, the offset of the next one.
  UINT64 Written() const { return written_; }
  // Writing: the rest of the buffer, the flush to the disk and the file put under its name;
  // true only when that and every write succeeded (else nothing is left behind). Reading: true.
  bool Close();
  // Writing: drops the file. Reading: as Close.
  void Abandon();
  // The system error (errno) of the first call that failed in writing; 0 when none did.
  int Error() const { return error_; }

  bool WriteU32(DWORD v);
  bool WriteU64(UINT64 v);
  bool ReadU32(DWORD& v);
  bool ReadU64(UINT64& v);

 private:
  bool Flush();
  bool Refill();

  int fd_ = -1;
  bool reading_ = false;
  bool failed_ = false;
  int error_ = 0;
  ScanSaveOpen how_ = ScanSaveOpen::Read;
  std::vector<BYTE> buffer_;
  size_t fill_ = 0;  // bytes held
  size_t pos_ = 0;   // reading: the next unread byte of the buffer
  UINT64 fileSize_ = 0;
  UINT64 fileRead_ = 0;  // reading: bytes taken from the file into the buffer so far
  UINT64 written_ = 0;
  std::string temp_, target_;
};
