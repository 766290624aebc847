// Threads, critical sections, events and ticks in the shape the program uses.
// Process-wide instances of these are never destroyed: threads may still run at exit.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "platform/wintypes.h"

class CCriticalSection {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // BasicLockable, so std::lock_guard / std::unique_lock work too.
  void lock() { m_mutex.lock(); }
  void unlock() { m_mutex.unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

// Manual- or auto-reset event with a timed wait.
class CEvent {
 public:
  explicit CEvent(bool initiallySet = false, bool manualReset = false)
      : m_set(initiallySet), m_manual(manualReset) {}
  void SetEvent();
  void ResetEvent();
  // TRUE when the event was signalled within ms milliseconds (INFINITE waits for ever).
  BOOL Wait(DWORD ms = INFINITE);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_set;
  bool m_manual;
};

void Sleep(DWORD ms);
// Milliseconds since an arbitrary start, monotonic, wrapping at 2^32 like the Windows tick count.
DWORD GetTickCount();
uint64_t GetTickCount64();
DWORD GetCurrentThreadId();
// Starts a detached worker thread; it is never joined.
void StartDetachedThread(std::function<void()> body);
