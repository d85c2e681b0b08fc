/*
 * Checks that a promise settles only once. Later resolve or reject calls answer false, and the
 * callback hears a single settlement, both across copies and from eight racing threads.
 */
#include "platform/modules/promise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace modules {
namespace {

TEST(PromiseTest, SettlesExactlyOnce) {
  std::vector<Promise::Settlement> heard;
  Promise p([&](Promise::Settlement s) { heard.push_back(std::move(s)); });
  EXPECT_FALSE(p.isSettled());
  EXPECT_TRUE(p.resolve(42));
  EXPECT_FALSE(p.reject("ERR_X", "too late"));
  EXPECT_FALSE(p.resolve(1));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_TRUE(heard[0].resolved);
  EXPECT_EQ(heard[0].value, velto::Value(42));

  heard.clear();
  Promise q([&](Promise::Settlement s) { heard.push_back(std::move(s)); });
  Promise copy = q;  // copies share the one settlement
  EXPECT_TRUE(copy.reject(Exception("ERR_BANG_LIST", "no response")));
  EXPECT_FALSE(q.resolve());
  EXPECT_TRUE(q.isSettled());
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_FALSE(heard[0].resolved);
  EXPECT_EQ(heard[0].code, "ERR_BANG_LIST");
  EXPECT_EQ(heard[0].message, "no response");
}

TEST(PromiseTest, RacingSettlersFromManyThreadsSettleItOnce) {
  std::atomic<int> callbacks{0};
  std::atomic<int> winners{0};
  Promise p([&](Promise::Settlement) { ++callbacks; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd indices resolve and even ones reject, so both paths race for the one settlement.
      bool won = i % 2 ? p.resolve(i) : p.reject("ERR", "lost");
      if (won) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  // Whichever thread wins, there is exactly one callback and exactly one true answer.
  EXPECT_EQ(callbacks.load(), 1);
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace modules
