/*
 * Checks the sixty-line limit: of 61 notes the first is dropped, 60 lines are joined by 59 line
 * feeds, and the oldest kept line leads with its time stamp.
 */
#include "host/pip/gesture_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

TEST(GestureLog, KeepsTheLastSixtyTimeStampedLines) {
  velto_pip::testing::ResetGestureLog();
  EXPECT_EQ(velto_pip::GestureLog(), "");
  for (int i = 1; i <= 61; ++i) velto_pip::NoteGesture("note %d window=%ld", i, 7L);
  std::string log = velto_pip::GestureLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 59);
  EXPECT_TRUE(std::regex_search(log, std::regex("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} note 2 window=7\\n"))) << log;
  EXPECT_NE(log.find(" note 61 window=7"), std::string::npos);
  EXPECT_EQ(log.find(" note 1 window"), std::string::npos);
}

}  // namespace
