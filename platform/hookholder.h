// Holds a record of function pointers through which a lower layer calls up into a layer above
// it (the upper layer installs its handlers at start-up). Calls down the layers, or inside one,
// never go through a holder: they are plain calls.
//
// Thread-safety rule, the same for every holder: the record may be set at any time, from any
// thread; readers copy the whole record out under the holder's lock and call through their copy
// after the lock is released. So a handler never runs under the lock (it may itself set hooks or
// block), and a reader sees either the old record or the new one, never half of each.
//
// Not hooks, and so plain atomics elsewhere: test seams that swap a function of the same layer
// for a test (allocation, clock, file writes, the viewer) and the crash guard's dump-path
// function, which a signal handler reads, where no lock may be taken.
#pragma once

#include <mutex>

template <class T>
class HookHolder {
 public:
  HookHolder() = default;
  explicit HookHolder(const T& hooks) : m_hooks(hooks) {}

  // Replaces the whole record.
  void Set(const T& hooks) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hooks = hooks;
  }
  // Replaces the whole record and returns the one it replaced (setters that hand back the old
  // handler, so that a caller can put it back).
  T Exchange(const T& hooks) {
    std::lock_guard<std::mutex> lock(m_lock);
    T old = m_hooks;
    m_hooks = hooks;
    return old;
  }
  // Changes the record in place under the lock (for setters that merge only some members).
  template <class Change>
  void Update(Change change) {
    std::lock_guard<std::mutex> lock(m_lock);
    change(m_hooks);
  }
  // A copy of the record as it stands.
  T Get() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hooks;
  }

 private:
  mutable std::mutex m_lock;
  T m_hooks{};
};
