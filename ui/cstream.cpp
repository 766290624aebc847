/*
 * Serves a caller-owned memory block as a read-only stream: Read copies from the current position
 * and advances it, and Seek moves that position with no bounds checks. Stat reports the size and
 * the time stamped in the constructor. The reference count starts at 1, and Release deletes the
 * object at zero.
 */
#include "ui/cstream.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

// 100-ns intervals since 1601-01-01, like the platform's file times.
uint64_t NowFileTime() {
  constexpr uint64_t kEpochDelta = 11644473600ull;  // seconds from 1601 to 1970
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 give 100-ns ticks; the epoch delta in seconds times 10^7 converts
  // to the same unit.
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100) +
         kEpochDelta * 10000000ull;
}

}  // namespace

void CoTaskMemFree(void* p) { std::free(p); }

CStream::CStream(const BYTE* data, DWORD size) : m_size(size), m_data(data) {
  const uint64_t now = NowFileTime();
  // All three times are the same moment; the name stays null until Stat supplies one.
  m_stat = STATSTG{nullptr, STGTY_STREAM, 0, now, now, now, 0, 0, 0};
}

ULONG CStream::AddRef() { return ++m_refCount; }

ULONG CStream::Release() {
  const ULONG left = --m_refCount;
  if (left == 0) delete this;
  return left;
}

HRESULT CStream::Read(void* buffer, ULONG count, ULONG* read) {
  if (!buffer) return STG_E_INVALIDPOINTER;
  // At or past the end nothing is read and S_OK still comes back; with size 10, position 8 and
  // count 5, 2 bytes are read and the position becomes 10.
  const uint64_t n = m_pos < m_size ? std::min<uint64_t>(count, m_size - m_pos) : 0;
  if (n) std::memcpy(buffer, m_data + m_pos, size_t(n));
  m_pos += n;
  if (read) *read = ULONG(n);
  return S_OK;
}

HRESULT CStream::Write(const void* buffer, ULONG, ULONG*) {
  return buffer ? E_NOTIMPL : STG_E_INVALIDPOINTER;
}

HRESULT CStream::Seek(int64_t offset, DWORD origin, uint64_t* newPosition) {
  switch (origin) {
    case STREAM_SEEK_SET:
      m_pos = uint64_t(offset);
      break;
    case STREAM_SEEK_CUR:
      m_pos += uint64_t(offset);
      break;
    case STREAM_SEEK_END:
      m_pos = m_size - uint64_t(offset);
      break;
    default:
      break;
  }
  if (newPosition) *newPosition = m_pos;
  return S_OK;
}

HRESULT CStream::CopyTo(ISequentialStream* target, uint64_t count, uint64_t* read, uint64_t* written) {
  if (!target) return STG_E_INVALIDPOINTER;
  const ULONG n = ULONG(std::min(count, m_size));
  ULONG done = 0;
  target->Write(m_data, n, &done);
  if (read) *read = n;
  if (written) *written = done;
  return S_OK;
}

HRESULT CStream::Stat(STATSTG* stat, DWORD flag) {
  if (!stat) return STG_E_INVALIDPOINTER;
  if (flag != STATFLAG_DEFAULT && flag != STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  // The size is refreshed on each call before the copy.
  m_stat.cbSize = m_size;
  *stat = m_stat;
  stat->pwcsName = nullptr;
  if (flag == STATFLAG_DEFAULT) {
    static constexpr char16_t kName[] = u"Memory IStream";
    // The name is put in a malloc'd buffer so that the caller can free it with CoTaskMemFree;
    // STATFLAG_NONAME leaves it null.
    auto* name = static_cast<char16_t*>(std::malloc(sizeof kName));
    if (!name) return STG_E_INSUFFICIENTMEMORY;
    std::memcpy(name, kName, sizeof kName);
    stat->pwcsName = name;
  }
  return S_OK;
}

HRESULT CStream::Clone(CStream** out) {
  // The out pointer is nulled so that the caller never sees a stale stream.
  if (out) *out = nullptr;
  return E_NOTIMPL;
}
