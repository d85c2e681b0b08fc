/*
 * Exercises the timer queue's firing order, lazy removal of cancelled and replaced slots, the
 * 10,000 limit and the bound that compaction keeps on stored slots.
 */
#include "plugin-host/plugin_timer_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace velto::pluginhost {
namespace {

std::vector<double> popAll(PluginTimerQueue& queue, uint64_t now) {
  std::vector<double> ids;
  while (auto id = queue.popDue(now)) ids.push_back(*id);
  return ids;
}

TEST(PluginTimerQueue, FiresByDueTimeThenByScheduleOrder) {
  PluginTimerQueue queue;
  queue.schedule(1, 300);
  queue.schedule(2, 100);
  queue.schedule(3, 200);
  queue.schedule(4, 100);
  queue.schedule(5, 100);
  EXPECT_EQ(queue.nextDue(), 100u);
  EXPECT_FALSE(queue.popDue(99).has_value());
  // Ids 2, 4 and 5 share due 100 and fire in the order they were scheduled; 3 at 200 follows, and
  // 1 at 300 waits past 250.
  EXPECT_EQ(popAll(queue, 250), (std::vector<double>{2, 4, 5, 3}));
  EXPECT_EQ(popAll(queue, 1000), (std::vector<double>{1}));
  EXPECT_FALSE(queue.nextDue().has_value());
}

TEST(PluginTimerQueue, CancelledAndReplacedSlotsNeverFire) {
  PluginTimerQueue queue;
  queue.schedule(1, 10);
  queue.schedule(2, 20);
  EXPECT_TRUE(queue.cancel(1));
  EXPECT_FALSE(queue.cancel(1));
  EXPECT_FALSE(queue.cancel(99));
  EXPECT_EQ(queue.storedSlots(), 2u);  // the cancelled slot stays until it reaches the top
  queue.schedule(2, 5);                // rescheduling moves the timer, the old slot goes stale
  EXPECT_EQ(queue.count(), 1u);
  EXPECT_EQ(queue.nextDue(), 5u);
  EXPECT_EQ(popAll(queue, 100), (std::vector<double>{2}));
  // The pop that finds nothing due first drops the stale slots of 1 at 10 and the old 2 at 20, so
  // none stay stored.
  EXPECT_EQ(queue.storedSlots(), 0u);
}

TEST(PluginTimerQueue, RefusesANewTimerAtTheLimitButMovesALiveOne) {
  PluginTimerQueue queue;
  for (int i = 1; i <= 10'000; ++i) ASSERT_TRUE(queue.schedule(i, 1000 + i));
  EXPECT_FALSE(queue.schedule(10'001, 1));
  EXPECT_EQ(queue.count(), 10'000u);
  // Rescheduling 500 erases it first, so only 9,999 are waiting at the limit check.
  EXPECT_TRUE(queue.schedule(500, 1));
  EXPECT_EQ(queue.count(), 10'000u);
  EXPECT_EQ(queue.popDue(1), 500.0);
  EXPECT_TRUE(queue.schedule(10'001, 2));
}

TEST(PluginTimerQueue, CompactionKeepsStaleSlotsBounded) {
  PluginTimerQueue queue;
  queue.schedule(1, 1'000'000);
  for (int round = 0; round < 1000; ++round) {
    queue.schedule(2, static_cast<uint64_t>(round));
    EXPECT_LE(queue.storedSlots(), 2 * queue.count() + 64);
  }
  for (int i = 10; i < 1010; ++i) {
    queue.schedule(i, 500);
    queue.cancel(i);
    EXPECT_LE(queue.storedSlots(), 2 * queue.count() + 64);
  }
  // The last due given to 2 was 999, well before 1's 1,000,000, and none of the cancelled ids
  // fires.
  EXPECT_EQ(popAll(queue, 2'000'000), (std::vector<double>{2, 1}));
}

}  // namespace
}  // namespace velto::pluginhost
