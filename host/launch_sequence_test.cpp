/*
 * Tests milestone waiters: running once a whole mask is reached, at once when already reached,
 * their order and chaining, shut-down, and process usage.
 */
#include "host/launch_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAre;

TEST(LaunchSequence, WaitersRunOnceWhenTheirWholeMaskIsReached) {
  VeltoLaunchSequence sequence;
  std::vector<std::string> ran;
  // 5 is milestones 1 and 4, so this waits for both; 8 waits alone.
  sequence.after(5, [&] { ran.push_back("early window"); });
  sequence.after(8, [&] { ran.push_back("links"); });
  sequence.reach(4);
  EXPECT_TRUE(ran.empty());
  sequence.reach(8);
  sequence.reach(1);
  // Reaching bits already set runs nothing again: each waiter ran once.
  sequence.reach(1 | 4 | 8);
  EXPECT_THAT(ran, ElementsAre("links", "early window"));
  EXPECT_TRUE(sequence.reached(13));
  EXPECT_FALSE(sequence.reached(2));
}

TEST(LaunchSequence, AfterAReachedMaskRunsBeforeReturning) {
  VeltoLaunchSequence sequence;
  int ran = 0;
  sequence.after(0, [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  sequence.reach(2);
  sequence.after(2, [&] { ++ran; });
  EXPECT_EQ(ran, 2);
}

TEST(LaunchSequence, WaitersOfOneMaskRunInRegistrationOrderAndMayChain) {
  VeltoLaunchSequence sequence;
  std::vector<int> ran;
  sequence.after(1, [&] {
    ran.push_back(1);
    // Already reached: it runs within the same reach, after the waiters listed before it.
    sequence.after(1, [&] { ran.push_back(3); });
  });
  sequence.after(1, [&] { ran.push_back(2); });
  sequence.after(2, [&] { ran.push_back(4); });
  sequence.after(1, [&] { sequence.reach(2); });
  // reach(1) runs 1, whose after call reaches 0 and runs 2 first; the reach(2) waiter then runs 4
  // and, with 1 already reached, the chained 3.
  sequence.reach(1);
  EXPECT_THAT(ran, ElementsAre(1, 2, 4, 3));
}

TEST(LaunchSequence, NothingRunsAfterShutDown) {
  VeltoLaunchSequence sequence;
  int ran = 0;
  sequence.setEngineRunning(true);
  sequence.after(1, [&] { ++ran; });
  // The shut-down clears the third waiter before it runs and ends the loop.
  sequence.after(2, [&] { sequence.engineShutDown(); });
  sequence.after(2, [&] { ++ran; });  // dropped by the shut-down of the waiter before it
  sequence.reach(2);
  EXPECT_TRUE(sequence.shutDown());
  EXPECT_FALSE(sequence.engineRunning());
  // Ignored after shut-down, so bit 1 stays unset and the first waiter never runs.
  sequence.reach(1);
  sequence.after(0, [&] { ++ran; });
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(sequence.reached(2));
  EXPECT_FALSE(sequence.reached(1));
}

TEST(LaunchSequence, AppKitFinishingStoresTheLaunchKindAndReachesFour) {
  VeltoLaunchSequence sequence;
  bool ran = false;
  sequence.after(4, [&] { ran = true; });
  sequence.appKitFinishedHidden(true, false);
  // appKitFinishedHidden reaches AppKitDidFinish, bit 4.
  EXPECT_TRUE(ran);
  EXPECT_TRUE(sequence.launchedHidden());
  EXPECT_FALSE(sequence.launchedForDocuments());
}

TEST(LaunchSequence, ProcessUsageHasItsThreeMembers) {
  velto::Value::Object usage = VeltoLaunchSequence::processUsageNow();
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_TRUE(usage.find("pageIns")->isInt());
  EXPECT_TRUE(usage.find("blockReads")->isInt());
  EXPECT_TRUE(usage.find("cpuMs")->isNumber());
  // cpuMs is rounded and never negative.
  EXPECT_GE(usage.find("cpuMs")->asDouble(), 0);
}

}  // namespace
