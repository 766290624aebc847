#include "core/memory.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/config.h"
#include "core/fatalexit.h"
#include "core/report.h"
#include "core/timetext.h"
#include "core/trace.h"
#include "platform/hookholder.h"
#include "platform/msgdlg.h"

namespace {

// MemTotalLock and ReportedMemTagsLock are leaf locks here: no report is sent and no prompt
// is shown while either is held. std::mutex is constant-initialised and its destructor does
// nothing, so threads that still allocate at process exit never meet a destroyed lock.
std::mutex g_memTotalLock;
ULONGLONG g_memTotal = 0;  // MemTotal
DWORD g_memBigLevel = 0;   // MemBigLevel

std::mutex g_reportedTagsLock;
// ReportedMemTags: tags are 16-bit in block headers; the copy routines take 32-bit tags, and
// the few large ones go to a small fixed list. Nothing here allocates.
std::bitset<65536> g_reportedLowTags;
constexpr int kMaxHighTags = 256;
DWORD g_reportedHighTags[kMaxHighTags];
int g_reportedHighCount = 0;

constexpr ULONGLONG kMiB = 1ull << 20;
constexpr DWORD kStoreSlots = 1024;  // the found-file store holds at most 1024 sources

void* DefaultRawAlloc(size_t length) { return std::calloc(1, length); }

BOOL ReadMemoryStatus(DWORD* totalMiB, DWORD* availMiB);

std::atomic<RawAllocFn> g_rawAlloc{&DefaultRawAlloc};
std::atomic<MemoryStatusFn> g_memoryStatus{&ReadMemoryStatus};
HookHolder<StoreSlotsHook>& StoreSlotsHolder() {
  static auto* holder = new HookHolder<StoreSlotsHook>;  // never destroyed: threads may call at exit
  return *holder;
}
std::atomic<DWORD> g_osBitsOverride{0};

// > 0 while this thread handles an allocation failure (prompt or fatal end). A failure inside
// that handling (the report queue, the message box) must not start a second round.
thread_local int t_allocFailureDepth = 0;

// Reads "Key:   12345 kB" from /proc/meminfo text; false when the key is missing.
bool FindMeminfoKiB(const char* text, const char* key, ULONGLONG* kib) {
  const char* at = std::strstr(text, key);
  if (!at) return false;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t') ++at;
  if (*at < '0' || *at > '9') return false;
  ULONGLONG value = 0;
  while (*at >= '0' && *at <= '9') value = value * 10 + ULONGLONG(*at++ - '0');
  *kib = value;
  return true;
}

// From /proc/meminfo (MemAvailable counts reclaimable caches as free), else sysinfo().
// Reads into a stack buffer: this runs on the allocation-failure path.
BOOL ReadMemoryStatus(DWORD* totalMiB, DWORD* availMiB) {
  ULONGLONG totalBytes = 0, availBytes = 0;
  bool found = false;
  int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[8192];
    size_t used = 0;
    ssize_t got;
    while (used < sizeof(text) - 1 && (got = ::read(fd, text + used, sizeof(text) - 1 - used)) > 0)
      used += size_t(got);
    ::close(fd);
    text[used] = '\0';
    ULONGLONG totalKiB = 0, availKiB = 0;
    if (FindMeminfoKiB(text, "MemTotal:", &totalKiB) && FindMeminfoKiB(text, "MemAvailable:", &availKiB)) {
      totalBytes = totalKiB << 10;
      availBytes = availKiB << 10;
      found = true;
    }
  }
  if (!found) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return FALSE;
    totalBytes = ULONGLONG(info.totalram) * info.mem_unit;
    availBytes = ULONGLONG(info.freeram + info.bufferram) * info.mem_unit;
  }
  if (totalMiB) *totalMiB = DWORD(totalBytes >> 20);
  if (availMiB) *availMiB = DWORD(availBytes >> 20);
  return TRUE;
}

DWORD GetSystemBits() {
  DWORD bits = g_osBitsOverride.load();
  if (bits) return bits;
  struct utsname name {};
  if (::uname(&name) != 0) return DWORD(sizeof(void*) * 8);
  size_t n = std::strlen(name.machine);
  bool is64 = (n >= 2 && std::strcmp(name.machine + n - 2, "64") == 0) ||
              std::strcmp(name.machine, "s390x") == 0 || std::strncmp(name.machine, "ppc64", 5) == 0;
  return is64 ? 64 : 32;
}

MemBlockHeader ReadHeader(const BYTE* data) {
  MemBlockHeader header;
  std::memcpy(&header, data - sizeof(MemBlockHeader), sizeof(header));
  return header;
}

const char16_t* MemErrorFormat(DWORD kind) {
  switch (kind) {
    case MEM_ERR_BEGIN:
      return u"Mem begin err: %u  ";
    case MEM_ERR_END:
      return u"Mem end err: %u  ";
    case MEM_ERR_OPER:
      return u"Mem oper: %u  ";
    default:
      return u"Mem xxx: %u  ";
  }
}

// TRUE when the user chose Retry. Runs with no lock held; the prompt may wait for ever.
BOOL OfferAllocRetry(ULONGLONG length) {
  CString message = GetLangText(u"AllocMemFailed") + u": " + GetSizeText(length) + u"  ";
  DWORD totalMiB = 0, availMiB = 0;
  BOOL haveStatus = GetMemoryStatusMB(&totalMiB, &availMiB);
  ULONGLONG heldMiB = GetMemTotal() >> 20;
  bool offerRetry = haveStatus && totalMiB > 7168 && ULONGLONG(availMiB) * 2 < totalMiB &&
                    ((heldMiB < 2048 && length < 32 * kMiB) || (heldMiB < 1024 && length < 128 * kMiB));
  if (offerRetry) {
    message += GetLangText(u"CloseOtherProgram");
    return ShowMessageDlg(message, GetLangText(u"Retry"), GetLangText(u"Exit"));
  }
  if (IsNeedOs64()) {
    message += u'\n';
    message += GetLangText(u"NeedUseOs64");
  }
  ShowMessageDlg(message, CString(), CString());
  return FALSE;
}

[[noreturn]] void AllocFatalEnd(ULONGLONG length, DWORD tag) {
  try {
    ReportAllocFailed(length, tag);
  } catch (...) {
    // No memory even for the report text: the exit report below still goes.
  }
  FatalExit(1, u"Alloc mem failed!");
}

struct FailureScope {
  FailureScope() { ++t_allocFailureDepth; }
  ~FailureScope() { --t_allocFailureDepth; }
};

}  // namespace

void* MemAlloc(DWORD size, DWORD tag) {
  // Zero bytes, and a request whose n + 9 would not be a 32-bit count, take the fatal end.
  if (size == 0 || size > MEM_MAX_REQUEST) {
    if (t_allocFailureDepth > 0) FatalExit(1, u"Alloc mem failed!");
    FailureScope scope;
    AllocFatalEnd(size == 0 ? 0 : ULONGLONG(size) + MEM_BLOCK_OVERHEAD, tag);
  }
  const size_t length = size_t(size) + MEM_BLOCK_OVERHEAD;
  for (;;) {
    auto* block = static_cast<BYTE*>(g_rawAlloc.load()(length));
    if (block) {
      const MemBlockHeader header{MEM_BLOCK_MAGIC, WORD(tag), size};
      std::memcpy(block, &header, sizeof(header));
      block[sizeof(header) + size] = MEM_BLOCK_TRAILER;
      AddMemTotal(block, length);
      return block + sizeof(header);
    }
    // A failure while this thread already handles one (queuing the failure report, showing
    // the prompt) ends at once: no second prompt, no report that would allocate again.
    if (t_allocFailureDepth > 0) FatalExit(1, u"Alloc mem failed!");
    FailureScope scope;
    BOOL retry = FALSE;
    try {
      retry = OfferAllocRetry(length);
    } catch (...) {
      retry = FALSE;  // not even the prompt's text could be had
    }
    if (!retry) AllocFatalEnd(length, tag);
  }
}

BOOL MemFree(void* p) {
  if (!p) return TRUE;
  auto* data = static_cast<BYTE*>(p);
  const MemBlockHeader header = ReadHeader(data);
  if (header.magic != MEM_BLOCK_MAGIC) {
    ReportMemError(MEM_ERR_BEGIN, MEM_TAG_UNKNOWN);  // maybe not a block at all: keep it
    return FALSE;
  }
  if (data[header.size] != MEM_BLOCK_TRAILER) ReportMemError(MEM_ERR_END, header.tag);
  // A damaged trailer still gives back its n + 9: the size field was checked by the header
  // mark, and a total that only grows would misguide the retry test and the "Mem big" reports.
  const ULONGLONG length = ULONGLONG(header.size) + MEM_BLOCK_OVERHEAD;
  bool underflow = false;
  ULONGLONG totalSeen = 0;
  {
    std::lock_guard<std::mutex> lock(g_memTotalLock);
    if (g_memTotal >= length) {
      g_memTotal -= length;
    } else {
      underflow = true;
      totalSeen = g_memTotal;
    }
  }
  if (underflow)
    ReportText(MEM_REPORT_ALLOC, TRUE,
               FormatText(u"Mem size: %llu    free size: %u", totalSeen, header.size));
  std::free(data - sizeof(MemBlockHeader));
  return TRUE;
}

void* MemCopy(void* dst, const void* src, DWORD len, DWORD tag) {
  if (!dst || !src || len == 0) return nullptr;
  const MemBlockHeader header = ReadHeader(static_cast<BYTE*>(dst));
  if (header.magic != MEM_BLOCK_MAGIC) {
    ReportMemError(MEM_ERR_BEGIN, tag);
    return nullptr;
  }
  if (len > header.size) {
    ReportMemError(MEM_ERR_OPER, tag);
    len = header.size;
  }
  std::memmove(dst, src, len);
  return dst;
}

void* MemCopyAt(void* dst, DWORD offset, const void* src, DWORD len, DWORD tag) {
  if (!dst || (!src && len)) return nullptr;
  const MemBlockHeader header = ReadHeader(static_cast<BYTE*>(dst));
  if (header.magic != MEM_BLOCK_MAGIC) {
    ReportMemError(MEM_ERR_BEGIN, tag);
    return nullptr;
  }
  if (ULONGLONG(offset) + len > header.size) {
    ReportMemError(MEM_ERR_OPER, tag);
    if (header.size <= offset) return nullptr;
    len = header.size - offset;
  }
  BYTE* at = static_cast<BYTE*>(dst) + offset;
  if (len) std::memmove(at, src, len);
  return at;
}

BOOL GetMemoryStatusMB(DWORD* totalMiB, DWORD* availMiB) { return g_memoryStatus.load()(totalMiB, availMiB); }

BOOL IsNeedOs64() { return GetSystemBits() == 32 && GetMemTotal() > 1048576000ull ? TRUE : FALSE; }

ULONGLONG GetMemTotal() {
  std::lock_guard<std::mutex> lock(g_memTotalLock);
  return g_memTotal;
}

void AddMemTotal(const void* block, ULONGLONG length) {
  ULONGLONG total = 0;
  DWORD level = 0;
  bool big = false;
  {
    std::lock_guard<std::mutex> lock(g_memTotalLock);
    g_memTotal += length;
    total = g_memTotal;
    level = DWORD(total >> 30);
    if (level >= 8 && level > g_memBigLevel) {
      g_memBigLevel = level;
      big = true;
    }
  }
  if (!big) return;
  // The text is built after the lock: the store summary and the size text may allocate.
  MemBlockHeader header{};
  std::memcpy(&header, block, sizeof(header));
  CString text = FormatText(u"Mem big: %u(MB)", DWORD(total >> 20));
  if (level <= 10) text += u"   " + GetRealPartSummary();
  text += FormatText(u"   Line: %u  Size: %s  ", DWORD(header.tag), GetSizeText(header.size).GetString());
  ReportText(MEM_REPORT_BIG, TRUE, text);
}

void ReportMemError(DWORD kind, DWORD tag) {
  {
    // Only the once-per-tag test and mark under the lock; the report goes out after it.
    std::lock_guard<std::mutex> lock(g_reportedTagsLock);
    if (tag < g_reportedLowTags.size()) {
      if (g_reportedLowTags.test(tag)) return;
      g_reportedLowTags.set(tag);
    } else {
      for (int i = 0; i < g_reportedHighCount; ++i)
        if (g_reportedHighTags[i] == tag) return;
      if (g_reportedHighCount == kMaxHighTags) return;  // enough said about odd tags
      g_reportedHighTags[g_reportedHighCount++] = tag;
    }
  }
  CString text = FormatText(MemErrorFormat(kind), tag);
  ReportText(kind, TRUE, text);
  TraceText(text);
}

void ReportAllocFailed(ULONGLONG length, DWORD tag) {
  CString text = u"Use: " + GetSizeText(GetMemTotal()) + u"  Alloc: " + GetSizeText(length) + u"  ";
  DWORD totalMiB = 0, availMiB = 0;
  if (GetMemoryStatusMB(&totalMiB, &availMiB))
    text = FormatText(u"line: %u  AllMem: %u  Free: %u  ", tag, totalMiB, availMiB) + text;
  TraceText(text);
  // Sent at once, not queued: the fatal exit follows at once and would end the process
  // before the sender thread got to it, and queuing would allocate on the failure path.
  ReportText(MEM_REPORT_ALLOC, FALSE, text);
}

CString GetRealPartSummary() {
  StoreSlotsHook hook = StoreSlotsHolder().Get();
  if (!hook) return CString();
  DWORD nextIndexes[kStoreSlots] = {};
  DWORD count = hook(nextIndexes, kStoreSlots);
  if (count <= 3) return CString();
  if (count > kStoreSlots) count = kStoreSlots;
  CString text = FormatText(u"RealPartNum: %u  ", count - 3);
  for (DWORD i = 3; i < count; ++i) text.AppendFormat(u"[%u,%u] ", i - 3, nextIndexes[i]);
  return text;
}

StoreSlotsHook SetStoreSlotsHook(StoreSlotsHook hook) { return StoreSlotsHolder().Exchange(hook); }

RawAllocFn SetRawAllocFn(RawAllocFn fn) { return g_rawAlloc.exchange(fn ? fn : &DefaultRawAlloc); }

MemoryStatusFn SetMemoryStatusFn(MemoryStatusFn fn) {
  return g_memoryStatus.exchange(fn ? fn : &ReadMemoryStatus);
}

void SetOsBitsForTest(DWORD bits) { g_osBitsOverride.store(bits); }

void SetMemTotalForTest(ULONGLONG total, DWORD bigLevel) {
  std::lock_guard<std::mutex> lock(g_memTotalLock);
  g_memTotal = total;
  g_memBigLevel = bigLevel;
}

void ForgetReportedMemTagsForTest() {
  std::lock_guard<std::mutex> lock(g_reportedTagsLock);
  g_reportedLowTags.reset();
  g_reportedHighCount = 0;
}
