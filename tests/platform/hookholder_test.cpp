// The hook holder's one rule: set at any time, read as a whole copy.
#include "platform/hookholder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

int One() { return 1; }
int Two() { return 2; }

// A record of several members: a reader must never see members of two different records.
struct Pair {
  int (*first)() = nullptr;
  int (*second)() = nullptr;
};

TEST(HookHolder, ReadersNeverSeeHalfOfARecordWhileItIsReplaced) {
  HookHolder<Pair> holder;
  holder.Set({One, One});
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const Pair p = holder.Get();
        if (p.first() != p.second()) ++torn;
      }
    });
  for (int i = 0; i < 20000; ++i) holder.Set(i % 2 ? Pair{Two, Two} : Pair{One, One});
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST(HookHolder, ExchangeHandsBackTheOldRecordAndUpdateChangesOnlyWhatItTouches) {
  HookHolder<Pair> holder(Pair{One, nullptr});
  const Pair old = holder.Exchange({Two, Two});
  EXPECT_EQ(old.first, &One);
  EXPECT_EQ(old.second, nullptr);
  holder.Update([](Pair& p) { p.second = One; });
  const Pair now = holder.Get();
  EXPECT_EQ(now.first, &Two);
  EXPECT_EQ(now.second, &One);
}

}  // namespace
