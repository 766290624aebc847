// Guarded memory: every program data buffer carries a "CK" header, a call-site tag,
// its size and a trailing 'K', so damaged blocks are noticed and reported.
//
// Block of a request of n bytes, one allocation of n + 9 bytes; the caller gets byte 8:
//   0-1 'C' 'K' (u16 0x4B43)   2-3 u16 tag   4-7 u32 n   8.. n zero-filled bytes   8+n 'K'
// The data address is 8-aligned.
#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/cstring.h"
#include "platform/wintypes.h"

constexpr WORD MEM_BLOCK_MAGIC = 0x4B43;  // "CK" in memory
constexpr BYTE MEM_BLOCK_TRAILER = 0x4B;  // 'K'
constexpr DWORD MEM_BLOCK_OVERHEAD = 9;   // header 8 + trailer 1
// The largest request: n + 9 must still be a 32-bit count.
constexpr DWORD MEM_MAX_REQUEST = 0xFFFFFFFFu - MEM_BLOCK_OVERHEAD;
// Tag of the reports about a block whose own header cannot be trusted.
constexpr DWORD MEM_TAG_UNKNOWN = 999;

struct MemBlockHeader {
  WORD magic;
  WORD tag;
  DWORD size;
};
static_assert(sizeof(MemBlockHeader) == 8);

// Memory error kinds; each is also the report type of its report.
enum : DWORD {
  MEM_ERR_BEGIN = 16,  // header mark missing
  MEM_ERR_END = 17,    // trailer byte missing
  MEM_ERR_OPER = 18,   // checked copy longer than the block
};
constexpr DWORD MEM_REPORT_ALLOC = 19;  // allocation failure, accounting underflow
constexpr DWORD MEM_REPORT_BIG = 20;    // the total crossed another whole GiB from 8 GiB on

// Returns size zero-filled bytes; ends the program when memory cannot be had, also for a
// request of 0 or above MEM_MAX_REQUEST. Never returns null.
void* MemAlloc(DWORD size, DWORD tag);
// TRUE for null and for a released block (also one with a damaged trailer); FALSE when the
// header mark is missing, and then nothing is released.
BOOL MemFree(void* p);
// Copies into a MemAlloc block, clamped to the block; null when nothing was copied.
void* MemCopy(void* dst, const void* src, DWORD len, DWORD tag);
// Copies to dst + offset, clamped to the block; returns dst + offset, null when nothing was copied.
void* MemCopyAt(void* dst, DWORD offset, const void* src, DWORD len, DWORD tag);
// The machine's total and available physical memory in MiB.
BOOL GetMemoryStatusMB(DWORD* totalMiB, DWORD* availMiB);
// TRUE when a 64-bit system would help: the system is 32-bit and the program holds more
// than 1000 MiB.
BOOL IsNeedOs64();

// The running total of n + 9 over all live blocks.
ULONGLONG GetMemTotal();

// Internals, declared for the tests.
void AddMemTotal(const void* block, ULONGLONG length);
void ReportMemError(DWORD kind, DWORD tag);
void ReportAllocFailed(ULONGLONG length, DWORD tag);
CString GetRealPartSummary();

// GetRealPartSummary asks the found-file store through this hook: it returns the number of
// store sources and writes the next free file index of each slot (at most capacity of them).
// The store installs it when it exists; until then there are no sources and no summary.
using StoreSlotsHook = DWORD (*)(DWORD* nextIndexes, DWORD capacity);
StoreSlotsHook SetStoreSlotsHook(StoreSlotsHook hook);

// Test seams. The raw allocation returns length zero-filled bytes that free() releases, or
// null (default: calloc). The memory status defaults to /proc/meminfo. Each setter returns
// the previous function; null restores the default.
using RawAllocFn = void* (*)(size_t length);
RawAllocFn SetRawAllocFn(RawAllocFn fn);
using MemoryStatusFn = BOOL (*)(DWORD* totalMiB, DWORD* availMiB);
MemoryStatusFn SetMemoryStatusFn(MemoryStatusFn fn);
// 0 asks the system (uname); 32 or 64 pretends.
void SetOsBitsForTest(DWORD bits);
// Puts the accounting back to a known state.
void SetMemTotalForTest(ULONGLONG total, DWORD bigLevel);
void ForgetReportedMemTagsForTest();

// Standard-container allocator over MemAlloc blocks (tag 67), for the vector of source records.
template <class T>
struct Mallocator {
  static_assert(alignof(T) <= 8, "MemAlloc data is only 8-aligned");
  using value_type = T;
  static constexpr DWORD kTag = 67;
  // The largest count whose size in bytes is still a MemAlloc request.
  static constexpr size_t kMaxCount = MEM_MAX_REQUEST / sizeof(T);

  Mallocator() noexcept = default;
  template <class U>
  Mallocator(const Mallocator<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count == 0) return nullptr;
    if (count > kMaxCount) throw std::length_error("Mallocator<T>::allocate() - Integer overflow.");
    void* p = MemAlloc(DWORD(count * sizeof(T)), kTag);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) noexcept { MemFree(p); }

  template <class U>
  bool operator==(const Mallocator<U>&) const noexcept {
    return true;
  }
};
