/*
 * Checks the headless progress dialog: it accepts one job state word at a time, and
 * CloseProgressDlg returns only after a worker stores the final state, giving TRUE for 3 and FALSE
 * for 2.
 */
#include "core/uihooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"

TEST(HeadlessProgressDlg, FollowsTheJobStateWord) {
  struct Case {
    uint32_t endState;
    BOOL want;
  };
  for (Case c : {Case{3, TRUE}, Case{2, FALSE}}) {
    uint32_t state = 0;
    ASSERT_TRUE(ShowProgressDlg(&state, nullptr));
    EXPECT_FALSE(ShowProgressDlg(&state, nullptr)) << "only one progress dialog at a time";
    std::thread job([&] {
      Sleep(30);
      std::atomic_ref<uint32_t>(state).store(c.endState);
    });
    EXPECT_EQ(CloseProgressDlg(), c.want);
    job.join();
  }
  EXPECT_FALSE(CloseProgressDlg()) << "nothing prepared";
  EXPECT_FALSE(ShowProgressDlg(nullptr, nullptr));
}
