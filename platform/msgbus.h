// Window messages without a display: message targets (HWND) with a handler, owned by one
// thread; SendMessage and PostMessage to them from any thread; and "run this on the UI thread
// and wait" for the calls that worker threads make into the user interface.
//
// Each target belongs to a dispatcher, and each dispatcher to one thread (its owner), the only
// thread that runs the target's handler. A send from the owner thread calls the handler at
// once; a send from another thread queues the call with the dispatcher and blocks until the
// owner has run it. While a thread that owns a dispatcher waits for its own send, it still runs
// the sends that other threads make to it, so two owners sending to each other do not lock up.
// Posted messages are queued and run after the pending sends.
//
// Once the process is exiting (SetProcessExiting), a send or RunOnUiThread from a thread other
// than the owner returns 0/FALSE at once, and so does every such call that is still waiting
// for its turn. A call that the owner has already started is waited for: it may use the
// caller's data.
//
// The user-interface layer plugs in by deriving from CMessageDispatcher: its Wake() asks the
// event loop to call RunPending() on the UI thread soon, and it installs itself with
// SetUiDispatcher. CQueueDispatcher is the plain form for tests and runs without a display.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "platform/wintypes.h"

using MessageHandler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

struct DispatchQueue;

class CMessageDispatcher {
 public:
  // The constructing thread becomes the owner.
  CMessageDispatcher();
  virtual ~CMessageDispatcher();
  CMessageDispatcher(const CMessageDispatcher&) = delete;
  CMessageDispatcher& operator=(const CMessageDispatcher&) = delete;

  // Makes the calling thread the owner (for a dispatcher made on one thread and run by another).
  void BindToCurrentThread();
  bool IsOwnerThread() const;

  // On the owner thread: runs the calls queued so far, sends before posted messages. Returns
  // how many ran.
  size_t RunPending();
  bool HasPending() const;

  // Queues call to run on the owner thread without waiting for it. FALSE once closed.
  bool Post(std::function<void()> call);

  // Stops taking calls: senders still waiting get 0 and queued posts are dropped. A derived
  // class calls it first thing in its destructor, so that Wake never reaches a half-destroyed
  // object.
  void Close();

 protected:
  // Called from any thread, with the queue's lock held, after a call was queued: make the owner
  // thread call RunPending soon. Must not block or call back into the bus.
  virtual void Wake() {}
  // On the owner thread: waits up to ms milliseconds (INFINITE for ever) until a call is
  // queued. FALSE when none came or the dispatcher is closed.
  bool WaitForCalls(DWORD ms);

 private:
  friend struct MsgBusAccess;
  std::shared_ptr<DispatchQueue> m_queue;
};

// A dispatcher pumped by a plain thread loop.
class CQueueDispatcher : public CMessageDispatcher {
 public:
  ~CQueueDispatcher() override { Close(); }
  // On the owner thread: runs calls as they come until Quit (or Close).
  void Run();
  // On the owner thread: runs calls for up to ms milliseconds, or until Quit. Returns how many ran.
  size_t RunFor(DWORD ms);
  // Any thread: makes Run / RunFor return once the calls queued before it have run.
  void Quit();

 private:
  bool m_quit = false;  // owner thread only
};

// Registers a message target whose handler runs on owner's thread (null: the dispatcher owned
// by the calling thread). Returns null when there is no such dispatcher. Handles are never
// reused.
HWND RegisterMessageTarget(MessageHandler handler, CMessageDispatcher* owner = nullptr);
// Later sends to hwnd return 0 and its queued messages are dropped.
void UnregisterMessageTarget(HWND hwnd);
BOOL IsWindow(HWND hwnd);

// The handler's result; 0 when hwnd is not a target, its dispatcher is closed, or the process
// is exiting and the call had not started.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// TRUE when the message was queued.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// On the window's own thread the message is handled at once; from any other thread it is posted,
// so that a worker never waits on the window. TRUE when it was handled or queued.
BOOL NotifyWindow(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

// The dispatcher of the user-interface thread (null: none, the program runs without a UI).
void SetUiDispatcher(CMessageDispatcher* dispatcher);
bool IsUiThread();

// Runs call on the dispatcher's owner thread and waits for it. On the owner thread itself it
// runs at once. FALSE when it did not run (dispatcher closed, or the process is exiting).
BOOL RunOnDispatcherThread(CMessageDispatcher* dispatcher, const std::function<void()>& call);
// The same for the UI thread. Without a UI dispatcher the call runs on the calling thread.
// Once the process is exiting, FALSE at once on any thread but the UI thread.
BOOL RunOnUiThread(const std::function<void()>& call);

// The process-wide "exiting" switch. The program sets it once, when it begins to end; waiting
// cross-thread calls are released at once. (Clearing it is for tests.)
void SetProcessExiting(BOOL exiting);
BOOL IsProcessExiting();
