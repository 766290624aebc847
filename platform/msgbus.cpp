/*
 * Provides window-like handles and cross-thread calls on top of per-thread dispatchers. Each
 * CMessageDispatcher owns a DispatchQueue bound to one thread, holding sent calls, whose caller
 * waits, and posted calls, whose caller does not. SendMessage and the RunOn functions call
 * directly on the owner thread; from other threads they enqueue and wait in CallOnQueue.
 * Bus::callMutex guards every PendingCall state, and targetMutex guards the handle map and the UI
 * queue. Closing a dispatcher, or marking the process as exiting, cancels calls that have not
 * started.
 */
#include "platform/msgbus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

// A call handed to another thread. Its state is guarded by the bus's call lock; a caller gives
// up only on a call that has not started, so a started call may use the caller's data.
struct PendingCall {
  // States only move forward: Queued to Running to Done in RunSentCall, or Queued to Cancelled by
  // Close or by a waiting sender once the process is exiting.
  enum State { Queued, Running, Done, Cancelled } state = Queued;
};

struct SentCall {
  std::shared_ptr<PendingCall> pending;
  std::function<void()> call;
};

// Shared by the handle map and by every posted call for the handle; alive is cleared on
// unregistering, so calls still queued skip the handler.
struct Target {
  MessageHandler handler;
  std::shared_ptr<DispatchQueue> queue;
  std::atomic<bool> alive{true};
};

}  // namespace

struct DispatchQueue {
  mutable std::mutex mutex;
  std::condition_variable cond;
  std::deque<SentCall> sent;
  std::deque<std::function<void()>> posted;
  CMessageDispatcher* owner = nullptr;  // null once closed
  std::thread::id thread;

  bool IsOwnerThread() const {
    std::lock_guard<std::mutex> lock(mutex);
    return thread == std::this_thread::get_id();
  }
  bool IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return owner != nullptr;
  }
};

struct MsgBusAccess {
  static const std::shared_ptr<DispatchQueue>& Queue(const CMessageDispatcher& d) { return d.m_queue; }
  static void Wake(CMessageDispatcher& d) { d.Wake(); }
};

namespace {

// Process-wide and never destroyed: threads may still send while the process ends.
struct Bus {
  std::mutex callMutex;
  std::condition_variable callCond;
  std::atomic<bool> exiting{false};

  std::mutex targetMutex;
  std::unordered_map<uintptr_t, std::shared_ptr<Target>> targets;
  uintptr_t nextId = 1;
  std::shared_ptr<DispatchQueue> ui;
};

Bus& TheBus() {
  static Bus* bus = new Bus;
  return *bus;
}

// The queue of the dispatcher last bound on this thread; it may since have been closed or bound
// elsewhere, which OwnQueue checks.
thread_local std::shared_ptr<DispatchQueue> t_ownQueue;

// The open dispatcher that the calling thread owns, if any.
std::shared_ptr<DispatchQueue> OwnQueue() {
  std::shared_ptr<DispatchQueue> q = t_ownQueue;
  if (!q) return nullptr;
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->owner && q->thread == std::this_thread::get_id() ? q : nullptr;
}

void NotifyCallWaiters() {
  Bus& bus = TheBus();
  { std::lock_guard<std::mutex> lock(bus.callMutex); }
  bus.callCond.notify_all();
}

void RunSentCall(SentCall& c) {
  Bus& bus = TheBus();
  {
    std::lock_guard<std::mutex> lock(bus.callMutex);
    // A cancelled call is skipped. Claiming Running under the lock means the sender can no longer
    // cancel it, so the caller's data captured by the call stays alive until Done.
    if (c.pending->state != PendingCall::Queued) return;
    c.pending->state = PendingCall::Running;
  }
  // Marks Done in a destructor, so the sender is released even if the call throws.
  struct Finish {
    PendingCall& pending;
    ~Finish() {
      Bus& b = TheBus();
      {
        std::lock_guard<std::mutex> lock(b.callMutex);
        pending.state = PendingCall::Done;
      }
      b.callCond.notify_all();
    }
  } finish{*c.pending};
  c.call();
}

bool PopSent(DispatchQueue& q, SentCall& out) {
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.sent.empty()) return false;
  out = std::move(q.sent.front());
  q.sent.pop_front();
  return true;
}

size_t RunSentCalls(DispatchQueue& q) {
  size_t ran = 0;
  // Each call is popped under the queue lock and run without it, so sends that arrive during a
  // call are run by the same loop.
  for (SentCall c; PopSent(q, c); ++ran) RunSentCall(c);
  return ran;
}

bool HasSent(const DispatchQueue& q) {
  std::lock_guard<std::mutex> lock(q.mutex);
  return !q.sent.empty();
}

bool EnqueueSent(DispatchQueue& q, SentCall c) {
  {
    std::lock_guard<std::mutex> lock(q.mutex);
    if (!q.owner) return false;
    q.sent.push_back(std::move(c));
    q.cond.notify_all();
    // owner is read and used under the queue lock, the same lock Close takes to clear it.
    MsgBusAccess::Wake(*q.owner);
  }
  NotifyCallWaiters();  // an owner blocked in its own send runs incoming sends
  return true;
}

bool EnqueuePosted(DispatchQueue& q, std::function<void()> call) {
  std::lock_guard<std::mutex> lock(q.mutex);
  if (!q.owner) return false;
  q.posted.push_back(std::move(call));
  q.cond.notify_all();
  MsgBusAccess::Wake(*q.owner);
  return true;
}

// Hands call to q's owner thread (not the calling thread) and waits for it.
BOOL CallOnQueue(const std::shared_ptr<DispatchQueue>& q, const std::function<void()>& call) {
  Bus& bus = TheBus();
  if (bus.exiting) return FALSE;
  auto pending = std::make_shared<PendingCall>();
  if (!EnqueueSent(*q, SentCall{pending, call})) return FALSE;
  // When the sender owns an open dispatcher, it runs calls sent to it while it waits, so two
  // threads sending to each other do not block each other.
  std::shared_ptr<DispatchQueue> own = OwnQueue();
  for (;;) {
    if (own) RunSentCalls(*own);
    std::unique_lock<std::mutex> lock(bus.callMutex);
    if (pending->state == PendingCall::Done) return TRUE;
    if (pending->state == PendingCall::Cancelled) return FALSE;
    // Once the process is exiting, only a call not yet started is given up; a running one is still
    // waited for, since it may use the sender's data.
    if (bus.exiting && pending->state == PendingCall::Queued) {
      pending->state = PendingCall::Cancelled;
      return FALSE;
    }
    // Sends that arrived after RunSentCalls are run before sleeping; a later one wakes the wait
    // through NotifyCallWaiters.
    if (own && HasSent(*own)) continue;
    bus.callCond.wait(lock);
  }
}

std::shared_ptr<Target> FindTarget(HWND hwnd) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> lock(bus.targetMutex);
  auto it = bus.targets.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == bus.targets.end() ? nullptr : it->second;
}

}  // namespace

CMessageDispatcher::CMessageDispatcher() : m_queue(std::make_shared<DispatchQueue>()) {
  m_queue->owner = this;
  BindToCurrentThread();
}

CMessageDispatcher::~CMessageDispatcher() { Close(); }

void CMessageDispatcher::BindToCurrentThread() {
  {
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->thread = std::this_thread::get_id();
  }
  t_ownQueue = m_queue;
}

bool CMessageDispatcher::IsOwnerThread() const { return m_queue->IsOwnerThread(); }

size_t CMessageDispatcher::RunPending() {
  size_t postedToRun;
  {
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    postedToRun = m_queue->posted.size();  // posts made while running wait for the next round
  }
  // Sent calls run first, and again after each posted call, so a waiting sender is not held behind
  // the posted backlog.
  size_t ran = RunSentCalls(*m_queue);
  while (postedToRun-- > 0) {
    std::function<void()> call;
    {
      std::lock_guard<std::mutex> lock(m_queue->mutex);
      if (m_queue->posted.empty()) break;
      call = std::move(m_queue->posted.front());
      m_queue->posted.pop_front();
    }
    call();
    ++ran;
    ran += RunSentCalls(*m_queue);
  }
  return ran;
}

bool CMessageDispatcher::HasPending() const {
  std::lock_guard<std::mutex> lock(m_queue->mutex);
  return !m_queue->sent.empty() || !m_queue->posted.empty();
}

bool CMessageDispatcher::Post(std::function<void()> call) { return EnqueuePosted(*m_queue, std::move(call)); }

void CMessageDispatcher::Close() {
  std::deque<SentCall> sent;
  std::deque<std::function<void()>> posted;
  {
    std::lock_guard<std::mutex> lock(m_queue->mutex);
    // owner is cleared first so that later enqueues fail; the posted calls taken out are dropped
    // unrun when this function returns.
    m_queue->owner = nullptr;
    sent.swap(m_queue->sent);
    posted.swap(m_queue->posted);
    m_queue->cond.notify_all();
  }
  Bus& bus = TheBus();
  {
    std::lock_guard<std::mutex> lock(bus.callMutex);
    // Running calls are left to finish; only queued ones are cancelled, and their senders are
    // woken below.
    for (SentCall& c : sent)
      if (c.pending->state == PendingCall::Queued) c.pending->state = PendingCall::Cancelled;
  }
  bus.callCond.notify_all();
}

bool CMessageDispatcher::WaitForCalls(DWORD ms) {
  std::unique_lock<std::mutex> lock(m_queue->mutex);
  // A close also ends the wait. The result is true only while the dispatcher is open with work
  // queued, so a time-out or a close returns false.
  auto ready = [this] { return !m_queue->owner || !m_queue->sent.empty() || !m_queue->posted.empty(); };
  if (ms == INFINITE)
    m_queue->cond.wait(lock, ready);
  else
    m_queue->cond.wait_for(lock, std::chrono::milliseconds(ms), ready);
  return m_queue->owner && (!m_queue->sent.empty() || !m_queue->posted.empty());
}

void CQueueDispatcher::Run() {
  m_quit = false;
  while (!m_quit && WaitForCalls(INFINITE)) RunPending();
}

size_t CQueueDispatcher::RunFor(DWORD ms) {
  m_quit = false;
  size_t ran = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_quit) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    if (WaitForCalls(DWORD(left))) ran += RunPending();
  }
  return ran;
}

void CQueueDispatcher::Quit() {
  // Posted rather than set directly, so m_quit changes on the owner thread between calls; the loop
  // stops after the current round.
  Post([this] { m_quit = true; });
}

HWND RegisterMessageTarget(MessageHandler handler, CMessageDispatcher* owner) {
  // Without an owner, the target goes to the calling thread's open dispatcher; with neither, or
  // with an empty handler, no handle is made.
  std::shared_ptr<DispatchQueue> q = owner ? MsgBusAccess::Queue(*owner) : OwnQueue();
  if (!q || !handler) return nullptr;
  auto target = std::make_shared<Target>();
  target->handler = std::move(handler);
  target->queue = std::move(q);
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> lock(bus.targetMutex);
  uintptr_t id = bus.nextId++ << 4;  // looks like an aligned pointer; never dereferenced
  bus.targets.emplace(id, std::move(target));
  return reinterpret_cast<HWND>(id);
}

void UnregisterMessageTarget(HWND hwnd) {
  std::shared_ptr<Target> target;
  Bus& bus = TheBus();
  {
    std::lock_guard<std::mutex> lock(bus.targetMutex);
    auto it = bus.targets.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == bus.targets.end()) return;
    target = std::move(it->second);
    bus.targets.erase(it);
  }
  // Posted calls that still hold the target keep it allocated; clearing alive makes them skip the
  // handler.
  target->alive = false;
}

BOOL IsWindow(HWND hwnd) {
  std::shared_ptr<Target> target = FindTarget(hwnd);
  return target && target->queue->IsOpen() ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Target> target = FindTarget(hwnd);
  // A closed dispatcher's targets may refer to what its owner has already torn down.
  if (!target || !target->queue->IsOpen()) return 0;
  // On the owner thread the handler runs at once, nested inside whatever that thread is doing.
  if (target->queue->IsOwnerThread()) return target->handler(msg, wParam, lParam);
  LRESULT result = 0;
  // result is captured by reference, which holds because CallOnQueue returns only after the call
  // finished or was cancelled before starting. A cancelled or refused call leaves 0.
  CallOnQueue(target->queue, [&] {
    if (target->alive) result = target->handler(msg, wParam, lParam);
  });
  return result;
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Target> target = FindTarget(hwnd);
  if (!target) return FALSE;
  // The lambda keeps its own reference to the target; a closed queue refuses the post, and FALSE
  // is returned.
  return EnqueuePosted(*target->queue,
                       [target, msg, wParam, lParam] {
                         if (target->alive) target->handler(msg, wParam, lParam);
                       })
             ? TRUE
             : FALSE;
}

BOOL NotifyWindow(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Target> target = FindTarget(hwnd);
  if (!target || !target->queue->IsOpen()) return FALSE;
  if (target->queue->IsOwnerThread()) {
    target->handler(msg, wParam, lParam);
    return TRUE;
  }
  return PostMessage(hwnd, msg, wParam, lParam);
}

void SetUiDispatcher(CMessageDispatcher* dispatcher) {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> lock(bus.targetMutex);
  bus.ui = dispatcher ? MsgBusAccess::Queue(*dispatcher) : nullptr;
}

namespace {
std::shared_ptr<DispatchQueue> UiQueue() {
  Bus& bus = TheBus();
  std::lock_guard<std::mutex> lock(bus.targetMutex);
  return bus.ui;
}
}  // namespace

bool IsUiThread() {
  std::shared_ptr<DispatchQueue> ui = UiQueue();
  return ui && ui->IsOwnerThread();
}

BOOL RunOnDispatcherThread(CMessageDispatcher* dispatcher, const std::function<void()>& call) {
  if (!dispatcher) return FALSE;
  const std::shared_ptr<DispatchQueue>& q = MsgBusAccess::Queue(*dispatcher);
  if (q->IsOwnerThread()) {
    call();
    return TRUE;
  }
  return CallOnQueue(q, call);
}

BOOL RunOnUiThread(const std::function<void()>& call) {
  std::shared_ptr<DispatchQueue> ui = UiQueue();
  if (ui && ui->IsOwnerThread()) {
    call();
    return TRUE;
  }
  if (IsProcessExiting()) return FALSE;
  // With no UI dispatcher set, the calling thread runs the call. An exiting process refuses first,
  // except on the UI thread itself.
  if (!ui) {
    call();
    return TRUE;
  }
  return CallOnQueue(ui, call);
}

void SetProcessExiting(BOOL exiting) {
  Bus& bus = TheBus();
  {
    std::lock_guard<std::mutex> lock(bus.callMutex);
    // Set under callMutex, so a sender in CallOnQueue that has just checked the flag is already
    // waiting when notified.
    bus.exiting = exiting != FALSE;
  }
  bus.callCond.notify_all();
}

BOOL IsProcessExiting() { return TheBus().exiting ? TRUE : FALSE; }
