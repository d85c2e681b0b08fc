#include "shell/services/recent_cache.h"

#include <gtest/gtest.h>

namespace services {
namespace {

TEST(RecentCache, ASetPastTheLimitForgetsTheEntryUsedLongestAgo) {
  RecentCache<int> cache(2);
  cache.set("a", 1);
  cache.set("b", 2);
  EXPECT_EQ(cache.find("a"), 1);  // now the newest
  cache.set("c", 3);
  EXPECT_EQ(cache.find("b"), std::nullopt);
  EXPECT_EQ(cache.find("a"), 1);
  EXPECT_EQ(cache.find("c"), 3);
  cache.set("a", 4);  // a new value for a kept key takes no second place
  cache.set("d", 5);
  EXPECT_EQ(cache.find("c"), std::nullopt);
  EXPECT_EQ(cache.find("a"), 4);
  cache.clear();
  EXPECT_EQ(cache.find("a"), std::nullopt);
  EXPECT_EQ(cache.find("d"), std::nullopt);
}

}  // namespace
}  // namespace services
