/*
 * Keeps a process-wide pool of scan-block buffers, each SCAN_BLOCK_BYTES long and aligned to 2
 * MiB. They are handed out as shared pointers whose deleter puts the buffer back on the idle list
 * instead of freeing it. Buffers are taken from the idle list first and allocated only when it is
 * empty. A mutex guards the list; trimming frees only the idle buffers.
 */
#include "scan/blockpool.h"

#include <sys/mman.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "scan/candidate.h"
#include "sources/devicesource.h"

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// A block covers whole huge pages, and huge-page alignment also meets the unbuffered-I/O alignment
// kIoAlign.
static_assert(SCAN_BLOCK_BYTES % kHugePage == 0 && kHugePage % kIoAlign == 0);

struct Pool {
  std::mutex lock;
  std::vector<BYTE*> idle;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // process-wide, never destroyed: late releases may come any time
  return *pool;
}

void GiveBack(BYTE* p) {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> g(pool.lock);
  pool.idle.push_back(p);
}

}  // namespace

std::shared_ptr<BYTE> TakeBlockBuffer() {
  Pool& pool = ThePool();
  BYTE* p = nullptr;
  {
    std::lock_guard<std::mutex> g(pool.lock);
    if (!pool.idle.empty()) {
      p = pool.idle.back();
      pool.idle.pop_back();
    }
  }
  if (!p) {
    p = static_cast<BYTE*>(std::aligned_alloc(kHugePage, SCAN_BLOCK_BYTES));
    // Failure aborts the process, so callers never receive a null buffer.
    if (!p) std::abort();
    // Large pages save thousands of page faults per block.
    ::madvise(p, SCAN_BLOCK_BYTES, MADV_HUGEPAGE);
  }
  // When the last holder lets go, the deleter returns the buffer to the pool; it is never freed
  // here.
  return std::shared_ptr<BYTE>(p, GiveBack);
}

void TrimBlockBuffers() {
  std::vector<BYTE*> idle;
  {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> g(pool.lock);
    idle.swap(pool.idle);
  }
  // The buffers are freed after the lock is released, so other threads are not held up.
  for (BYTE* p : idle) std::free(p);
}
