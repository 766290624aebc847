/*
 * Tests the message bus. A target registered on a thread belongs to that thread's
 * CQueueDispatcher. SendMessage on the owner thread calls the handler at once. From another thread
 * the call is queued and the sender waits for the owner to run it. PostMessage and NotifyWindow
 * queue without waiting and keep their order. Unregistering a target, destroying its dispatcher or
 * marking the process as exiting releases waiting senders with 0 and drops their queued calls.
 * Message boxes from workers are carried to the UI thread the same way.
 */
#include "platform/msgbus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/msgdlg.h"
#include "platform/sync.h"

namespace {

class MsgBusTest : public ::testing::Test {
 protected:
  // The UI dispatcher, exiting flag and dialog hook are process-wide, so a test that sets them
  // would change every test after it.
  void TearDown() override {
    SetUiDispatcher(nullptr);
    SetProcessExiting(FALSE);
    SetMessageDlgHook(nullptr);
  }
  // The owner is not pumping (busy, or tearing down): wait until a call is queued with it.
  static void WaitUntilQueued(const CMessageDispatcher& d) {
    while (!d.HasPending()) Sleep(1);
  }
  // Taken when the fixture is built, on the thread that runs the test body and owns the
  // dispatchers created there.
  const std::thread::id m_mainThread = std::this_thread::get_id();
};

TEST_F(MsgBusTest, OwnerThreadSendsCallTheHandlerDirectly) {
  CQueueDispatcher ui;
  std::thread::id ranOn;
  HWND h = RegisterMessageTarget([&](UINT msg, WPARAM wp, LPARAM lp) {
    ranOn = std::this_thread::get_id();
    return LRESULT(msg + wp + LRESULT(lp));
  });
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(IsWindow(h));
  // The handler sums its arguments: WM_USER+1+2+3 gives WM_USER+6, and nothing is left queued.
  EXPECT_EQ(SendMessage(h, WM_USER + 1, 2, 3), LRESULT(WM_USER + 6));
  EXPECT_EQ(ranOn, m_mainThread);
  EXPECT_FALSE(ui.HasPending());
}

TEST_F(MsgBusTest, OtherThreadsSendThroughTheOwnerAndPostsKeepTheirOrder) {
  CQueueDispatcher ui;
  std::vector<UINT> seen;  // touched on the owner thread only
  HWND h = RegisterMessageTarget([&](UINT msg, WPARAM wp, LPARAM) {
    EXPECT_EQ(std::this_thread::get_id(), m_mainThread);
    seen.push_back(msg);
    return LRESULT(wp * 2);
  });
  EXPECT_TRUE(PostMessage(h, 1));
  EXPECT_TRUE(PostMessage(h, 2));
  LRESULT got = 0;
  std::thread worker([&] {
    got = SendMessage(h, 3, 21);
    PostMessage(h, 4);
    ui.Quit();
  });
  // Run pumps until the worker's Quit. The send may land anywhere between the posts, so only posts
  // 1, 2 and 4 are checked for order; 21 doubled gives 42.
  ui.Run();
  worker.join();
  EXPECT_EQ(got, 42);
  ASSERT_EQ(seen.size(), 4u);
  std::vector<UINT> posts;
  for (UINT m : seen)
    if (m != 3) posts.push_back(m);
  EXPECT_EQ(posts, (std::vector<UINT>{1, 2, 4}));
}

// A notice is handled at once on the window's own thread; a worker's is queued and the worker
// goes on without waiting for the window.
TEST_F(MsgBusTest, NoticesRunAtOnceOnTheOwnerAndAreQueuedFromWorkers) {
  CQueueDispatcher ui;
  std::vector<UINT> seen;  // touched on the owner thread only
  HWND h = RegisterMessageTarget([&](UINT msg, WPARAM, LPARAM) {
    EXPECT_EQ(std::this_thread::get_id(), m_mainThread);
    seen.push_back(msg);
    return LRESULT(0);
  });
  EXPECT_TRUE(NotifyWindow(h, 1));
  EXPECT_EQ(seen, (std::vector<UINT>{1}));
  EXPECT_FALSE(ui.HasPending());
  BOOL queued = FALSE;
  std::thread worker([&] { queued = NotifyWindow(h, 2); });  // never waits: the owner is not pumping
  worker.join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(PostMessage(h, 3));
  PostMessage(h, 4);
  // Quit is asked before Run starts, and Run still handles the notice and posts queued earlier.
  std::thread closer([&] { ui.Quit(); });
  closer.join();
  ui.Run();
  EXPECT_EQ(seen, (std::vector<UINT>{1, 2, 3, 4}));
  UnregisterMessageTarget(h);
  EXPECT_FALSE(NotifyWindow(h, 5));
}

TEST_F(MsgBusTest, UnregisteredTargetsGetNothing) {
  CQueueDispatcher ui;
  std::atomic<int> calls{0};
  HWND h = RegisterMessageTarget([&](UINT, WPARAM, LPARAM) {
    ++calls;
    return LRESULT(7);
  });
  LRESULT queuedSend = -1;
  std::thread worker([&] { queuedSend = SendMessage(h, 1); });
  // The send must already sit in the queue before unregistering, so the test covers a queued call
  // that is dropped, not a send refused at once.
  WaitUntilQueued(ui);
  EXPECT_TRUE(PostMessage(h, 2));
  UnregisterMessageTarget(h);
  ui.RunPending();
  worker.join();
  EXPECT_EQ(queuedSend, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessage(h, 1), 0);
  EXPECT_FALSE(PostMessage(h, 1));
  std::thread([&] { EXPECT_EQ(SendMessage(h, 1), 0); }).join();
  EXPECT_EQ(calls, 0);

  HWND again = RegisterMessageTarget([](UINT, WPARAM, LPARAM) { return LRESULT(1); });
  EXPECT_NE(again, h);  // handles are never reused
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(MsgBusTest, ExitingReleasesWaitingSendersAndTheirCallsNeverRun) {
  CQueueDispatcher ui;
  std::atomic<int> calls{0};
  HWND h = RegisterMessageTarget([&](UINT, WPARAM, LPARAM) {
    ++calls;
    return LRESULT(5);
  });
  LRESULT got = -1;
  std::thread worker([&] { got = SendMessage(h, 1); });
  WaitUntilQueued(ui);
  SetProcessExiting(TRUE);
  worker.join();
  EXPECT_EQ(got, 0);
  // The abandoned call would read the sender's arguments after it returned.
  ui.RunPending();
  EXPECT_EQ(calls, 0);

  std::thread([&] { EXPECT_EQ(SendMessage(h, 1), 0); }).join();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SendMessage(h, 1), 5);  // the owner still reaches its own targets
}

TEST_F(MsgBusTest, ClosingADispatcherReleasesItsSenders) {
  auto owner = std::make_unique<CQueueDispatcher>();
  std::atomic<int> calls{0};
  HWND h = RegisterMessageTarget([&](UINT, WPARAM, LPARAM) {
    ++calls;
    return LRESULT(5);
  });
  LRESULT got = -1;
  std::thread worker([&] { got = SendMessage(h, 1); });
  WaitUntilQueued(*owner);
  // Destroying the dispatcher with a send queued returns 0 to the sender and drops the target.
  owner.reset();
  worker.join();
  EXPECT_EQ(got, 0);
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(SendMessage(h, 1), 0);
  EXPECT_FALSE(PostMessage(h, 1));
  EXPECT_EQ(calls, 0);
  UnregisterMessageTarget(h);
}

// The owner of a dispatcher that waits for its own send still answers sends made to it,
// but its posted messages wait until it pumps again.
TEST_F(MsgBusTest, OwnersSendingToEachOtherDoNotLockUp) {
  // The main thread sends to the worker's target, whose handler sends back to the main thread's
  // target. While blocked in its own send, the main thread runs that nested call: 4 times 10 plus
  // 1 gives 41. Its post of 2 waits until RunPending.
  CQueueDispatcher ui;
  std::atomic<int> postedRuns{0};
  HWND uiTarget = RegisterMessageTarget([&](UINT msg, WPARAM wp, LPARAM) {
    EXPECT_EQ(std::this_thread::get_id(), m_mainThread);
    if (msg == 2) ++postedRuns;
    return LRESULT(wp + 1);
  });
  std::atomic<HWND> workerTarget{nullptr};
  std::thread worker([&] {
    CQueueDispatcher own;
    workerTarget = RegisterMessageTarget([&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      if (msg == 99) {
        own.Quit();
        return 0;
      }
      return SendMessage(uiTarget, 1, wp * 10);
    });
    own.Run();
    UnregisterMessageTarget(workerTarget);
  });
  while (!workerTarget) Sleep(1);
  EXPECT_TRUE(PostMessage(uiTarget, 2));
  EXPECT_EQ(SendMessage(workerTarget, 1, 4), 41);
  EXPECT_EQ(postedRuns, 0);
  // Message 99 makes the worker's pump quit, and the worker then unregisters its target.
  SendMessage(workerTarget, 99);
  worker.join();
  ui.RunPending();
  EXPECT_EQ(postedRuns, 1);
}

std::atomic<int> g_hookCalls{0};
std::thread::id g_hookThread;

// Counts its calls, records its thread and answers yes only to the expected question and first
// button.
BOOL RecordingHook(const CString& text, const CString& first, const CString&) {
  ++g_hookCalls;
  g_hookThread = std::this_thread::get_id();
  return text == u"Retry?" && first == u"Retry";
}

// TearDown leaves no UI dispatcher set, so the callable runs on the worker that asked.
TEST_F(MsgBusTest, UiCallsRunOnTheCallerWithoutAUi) {
  std::thread::id ranOn;
  std::thread worker([&] { EXPECT_TRUE(RunOnUiThread([&] { ranOn = std::this_thread::get_id(); })); });
  std::thread::id workerId = worker.get_id();
  worker.join();
  EXPECT_EQ(ranOn, workerId);
}

TEST_F(MsgBusTest, WorkerMessageBoxesRunOnTheUiThread) {
  g_hookCalls = 0;
  CQueueDispatcher ui;
  SetUiDispatcher(&ui);
  SetMessageDlgHook(&RecordingHook);
  BOOL answer = FALSE;
  std::thread worker([&] {
    answer = ShowMessageDlg(u"Retry?", u"Retry", u"Cancel");
    // Quit comes only after the answer has arrived, so Run has already shown the question on the
    // main thread.
    ui.Quit();
  });
  ui.Run();
  worker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(g_hookThread, m_mainThread);

  // The UI thread's own question runs at once, without a pump.
  EXPECT_TRUE(IsUiThread());
  EXPECT_TRUE(ShowMessageDlg(u"Retry?", u"Retry", u"Cancel"));
  EXPECT_EQ(g_hookCalls, 2);
}

TEST_F(MsgBusTest, AWorkerAskingWhileTheUiShutsDownGetsNoAtOnce) {
  g_hookCalls = 0;
  CQueueDispatcher ui;
  SetUiDispatcher(&ui);
  SetMessageDlgHook(&RecordingHook);
  BOOL answer = TRUE;
  std::thread worker([&] { answer = ShowMessageDlg(u"Retry?", u"Retry", u"Cancel"); });
  WaitUntilQueued(ui);  // the UI thread is in its teardown and pumps no more
  SetProcessExiting(TRUE);
  worker.join();
  // The answer starts TRUE, so FALSE shows that the exiting path set it.
  EXPECT_FALSE(answer);
  ui.RunPending();
  EXPECT_EQ(g_hookCalls, 0);

  std::thread([&] { EXPECT_FALSE(ShowMessageDlg(u"Retry?", u"Retry", u"Cancel")); }).join();
  EXPECT_EQ(g_hookCalls, 0);
}

}  // namespace
