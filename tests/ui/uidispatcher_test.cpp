// Calls from worker threads run on the Qt thread through the message bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <thread>

#include "platform/msgbus.h"

TEST(UiDispatcherTest, WorkerCallsRunOnTheGuiThreadAndExitReleasesWaiters) {
  QThread* gui = QThread::currentThread();
  std::atomic<bool> done{false};
  QThread* ranOn = nullptr;
  BOOL ok = FALSE;
  std::thread worker([&] {
    ok = RunOnUiThread([&] { ranOn = QThread::currentThread(); });
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  worker.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ranOn, gui);

  // A worker queued while the UI thread is not pumping is released by the exiting switch.
  std::atomic<bool> released{false};
  BOOL result = TRUE;
  std::thread late([&] {
    result = RunOnUiThread([] {});
    released = true;
  });
  QThread::msleep(50);
  SetProcessExiting(TRUE);
  late.join();
  EXPECT_TRUE(released);
  EXPECT_FALSE(result);
  QCoreApplication::processEvents();
  SetProcessExiting(FALSE);
}
