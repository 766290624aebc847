/*
 * Thread and timing helpers built on the standard library and Linux calls: CEvent pairs a
 * mutex-guarded flag with a condition variable, and the ticks read the monotonic clock.
 */
#include "platform/sync.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/crashguard.h"

void CEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
  }
  // Waiters recheck m_set under the lock, so notifying after unlocking is enough.
  if (m_manual)
    m_cond.notify_all();
  else
    m_cond.notify_one();
}

void CEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

BOOL CEvent::Wait(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return m_set; };
  if (ms == INFINITE)
    m_cond.wait(lock, ready);
  else if (!m_cond.wait_for(lock, std::chrono::milliseconds(ms), ready))
    return FALSE;
  // The waiter that saw an auto-reset event clears the flag under the lock, so one SetEvent
  // releases one waiter.
  if (!m_manual) m_set = false;
  return TRUE;
}

void Sleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t GetTickCount64() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so it wraps about every 49.7 days.
DWORD GetTickCount() { return DWORD(GetTickCount64()); }

DWORD GetCurrentThreadId() { return DWORD(syscall(SYS_gettid)); }

void StartDetachedThread(std::function<void()> body) {
  // Every thread gets its alternate signal stack, so a stack overflow still leaves a dump.
  std::thread([body = std::move(body)] {
    InstallThreadAltStack();
    body();
  }).detach();
}
