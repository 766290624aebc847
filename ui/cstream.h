// CStream: a read-only stream over a memory block that its creator owns and keeps alive,
// for decoders that read pictures through a stream interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/wintypes.h"

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT(0x80030001u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = HRESULT(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = HRESULT(0x80030009u);
constexpr HRESULT STG_E_INVALIDFLAG = HRESULT(0x800300FFu);

constexpr DWORD STREAM_SEEK_SET = 0;
constexpr DWORD STREAM_SEEK_CUR = 1;
constexpr DWORD STREAM_SEEK_END = 2;
constexpr DWORD STATFLAG_DEFAULT = 0;
constexpr DWORD STATFLAG_NONAME = 1;
constexpr DWORD STGTY_STREAM = 2;

struct STATSTG {
  char16_t* pwcsName;  // free with CoTaskMemFree
  DWORD type;
  uint64_t cbSize;
  uint64_t mtime, ctime, atime;  // 100-ns units since 1601
  DWORD grfMode;
  DWORD grfLocksSupported;
  DWORD grfStateBits;
};

void CoTaskMemFree(void* p);

// What a stream target offers: CopyTo writes into one.
class ISequentialStream {
 public:
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

class CStream : public ISequentialStream {
 public:
  CStream(const BYTE* data, DWORD size);
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;
  virtual ~CStream() = default;

  ULONG AddRef();
  // Deletes the stream when the count reaches 0: only for streams made with new.
  ULONG Release();

  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
  // The position is not clamped: reading past the end gives 0 bytes.
  HRESULT Seek(int64_t offset, DWORD origin, uint64_t* newPosition);
  HRESULT SetSize(uint64_t) { return S_OK; }
  // Copies up to count bytes from the start of the block; the position does not move.
  HRESULT CopyTo(ISequentialStream* target, uint64_t count, uint64_t* read, uint64_t* written);
  HRESULT Commit(DWORD) { return S_OK; }
  HRESULT Revert() { return S_OK; }
  HRESULT LockRegion(uint64_t, uint64_t, DWORD) { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(uint64_t, uint64_t, DWORD) { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flag);
  HRESULT Clone(CStream** out);

 private:
  std::atomic<ULONG> m_refCount{1};
  STATSTG m_stat;
  uint64_t m_pos = 0;
  uint64_t m_size;
  const BYTE* m_data;
};
