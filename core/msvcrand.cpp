/*
 * A process-wide linear congruential generator using the C runtime's constants, with its state
 * held in one atomic word.
 */
#include "core/msvcrand.h"

#include <atomic>

namespace {
// MSVC starts from seed 1 when srand was never called.
std::atomic<uint32_t> g_randState{1};

constexpr uint32_t NextState(uint32_t s) { return s * 214013u + 2531011u; }
}  // namespace

void MsvcSrand(DWORD seed) { g_randState.store(seed, std::memory_order_relaxed); }

int MsvcRand() {
  uint32_t s = g_randState.load(std::memory_order_relaxed);
  uint32_t next = NextState(s);
  while (!g_randState.compare_exchange_weak(s, next, std::memory_order_relaxed)) next = NextState(s);
  return int((next >> 16) & 0x7FFF);
}
