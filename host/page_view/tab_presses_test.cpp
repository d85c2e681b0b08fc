/*
 * Tests the press and switch notes through their C functions alone: presses claimed by key within
 * half a millisecond, the 64-entry cap on the list, taking unheard presses into a caller's buffer,
 * switch notes whose taking clears older ones, and the split list. SetUp and TearDown both reset
 * the lists through the JavaScript thread setter, but press numbers keep counting across tests, so
 * every check compares numbers with each other and never with fixed values.
 */
#include "host/page_view/tab_presses.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/page_view/velto_web_view.h"

namespace {

class TabPressesTest : public ::testing::Test {
 protected:
  // Setting the runner empties both lists; the press numbers go on counting.
  void SetUp() override { VeltoWebView::setJavaScriptThread(nullptr); }
  void TearDown() override { VeltoWebView::setJavaScriptThread(nullptr); }
  // 128 slots is more than the 64 presses the list can keep, so one call takes everything up to
  // `upTo`, and the vector is cut down to the count answered.
  static std::vector<uint64_t> takeUnheard(uint64_t upTo) {
    std::vector<uint64_t> numbers(128);
    numbers.resize(VeltoTabPressesTakeUnheard(upTo, numbers.data(), numbers.size()));
    return numbers;
  }
};

TEST_F(TabPressesTest, PressesAreClaimedByKeyWithinHalfAMillisecondOldestFirst) {
  uint64_t first = VeltoTabPressBegan("A", 1000.0);
  uint64_t second = VeltoTabPressBegan("A", 1000.3);
  EXPECT_EQ(second, first + 1);
  EXPECT_EQ(VeltoTabPressClaim("B", 1000.0), 0u) << "another tab";
  // 1000.9 is more than 0.5 ms from both stamps, so neither press is claimed.
  EXPECT_EQ(VeltoTabPressClaim("A", 1000.6 + 0.3), 0u) << "0.6 away from both";
  // 1000.5 is 0.5 ms from the first press and 0.2 ms from the second; both qualify, and the older
  // one wins.
  EXPECT_EQ(VeltoTabPressClaim("A", 1000.5), first) << "0.5 away counts, the older first";
  EXPECT_EQ(VeltoTabPressClaim("A", 1000.5), second);
  EXPECT_EQ(VeltoTabPressClaim("A", 1000.5), 0u);
  EXPECT_EQ(VeltoTabPressClaim(nullptr, 0), 0u);
}

// Stamps run 0, 10, ..., 640. The cap drops numbers[0], so the front is numbers[1]. Taking up to
// numbers[9] takes 9 presses and the claim takes numbers[10]. A two-slot buffer then takes
// numbers[11] and numbers[12]. That leaves 64 - 9 - 1 - 2 = 52.
TEST_F(TabPressesTest, SixtyFivePressesKeepTheNewestSixtyFourAndTakingBackStopsAtAHigherNumber) {
  std::vector<uint64_t> numbers;
  for (int i = 0; i < 65; ++i) numbers.push_back(VeltoTabPressBegan("T", 10.0 * i));
  EXPECT_EQ(VeltoTabPressClaim("T", 0.0), 0u) << "the first was pushed out";
  auto taken = takeUnheard(numbers[9]);
  ASSERT_EQ(taken.size(), 9u);
  EXPECT_EQ(taken.front(), numbers[1]);
  EXPECT_EQ(taken.back(), numbers[9]);
  EXPECT_EQ(VeltoTabPressClaim("T", 100.0), numbers[10]) << "left alone";
  uint64_t out[2];
  EXPECT_EQ(VeltoTabPressesTakeUnheard(numbers[64], out, 2), 2u) << "only what fits is taken";
  EXPECT_EQ(out[1], numbers[12]);
  EXPECT_EQ(VeltoTabPressesTakeUnheard(numbers[64], nullptr, 5), 0u);
  EXPECT_EQ(takeUnheard(numbers[64]).size(), 52u);
}

TEST_F(TabPressesTest, TakingASwitchNoteClearsEveryOlderNote) {
  VeltoTabSwitchNote("A", 2);
  VeltoTabSwitchNote("B", 3);
  VeltoTabSwitchNote("A", 4);
  VeltoTabSwitchNote("", 5);  // no key, no note
  // Taking A's note (press 4) also clears B's note for press 3, which was made earlier.
  EXPECT_EQ(VeltoTabSwitchTake("A"), 4u);
  EXPECT_EQ(VeltoTabSwitchTake("B"), 0u) << "older than the note taken";
  EXPECT_EQ(VeltoTabSwitchTake(""), 0u);

  VeltoTabSwitchNote("A", 0);
  VeltoTabSwitchNote("B", 6);
  // Press 0 is never forgotten, so A's note stays. Forgetting 6 removes B's note.
  VeltoTabSwitchesForget(0);
  VeltoTabSwitchesForget(6);
  EXPECT_EQ(VeltoTabSwitchTake("B"), 0u);
  VeltoTabSwitchNote("C", 7);
  EXPECT_EQ(VeltoTabSwitchTake("A"), 0u) << "a note of press 0 is kept until taken, and taking it answers 0";

  // The null key in the middle is skipped, and the keys on either side are still recorded.
  const char* keys[] = {"A", nullptr, "B"};
  VeltoTabSplitsSet(keys, 3);
  EXPECT_TRUE(VeltoTabInSplit("A"));
  EXPECT_TRUE(VeltoTabInSplit("B"));
  EXPECT_FALSE(VeltoTabInSplit("C"));
  VeltoTabSplitsSet(nullptr, 0);
  EXPECT_FALSE(VeltoTabInSplit("A"));
}

}  // namespace
