/*
 * Checks that virtual time stands still until advanced, that its wall time moves in step with it,
 * and that negative steps are ignored. Also checks that real time is monotonic and that real wall
 * time stays near the system clock.
 */
#include "platform/foundation/clock.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

using namespace std::chrono_literals;

TEST(Clock, VirtualTimeMovesOnlyWhenAdvanced) {
  Clock::useVirtualTime();
  Clock::TimePoint start = Clock::now();
  int64_t wallStart = Clock::wallMillis();
  EXPECT_EQ(Clock::now(), start);
  Clock::advanceTime(1500ms);
  EXPECT_EQ(Clock::now() - start, 1500ms);
  // Wall time follows virtual time to the millisecond: 1500 ms of advance adds exactly 1500.
  EXPECT_EQ(Clock::wallMillis() - wallStart, 1500);
  Clock::advanceTime(-5s);  // time never runs backwards
  EXPECT_EQ(Clock::now() - start, 1500ms);
  Clock::advanceTime(1ns);
  EXPECT_EQ(Clock::now() - start, 1500ms + 1ns);
  EXPECT_TRUE(Clock::isVirtual());
  Clock::useRealTime();
  EXPECT_FALSE(Clock::isVirtual());
}

TEST(Clock, RealTimeIsMonotonicAndWallTimeIsNow) {
  Clock::useRealTime();
  Clock::TimePoint a = Clock::now();
  Clock::TimePoint b = Clock::now();
  EXPECT_LE(a, b);
  int64_t system = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // One second of slack allows for the time between the two readings.
  EXPECT_LE(std::abs(Clock::wallMillis() - system), 1000);
}

}  // namespace
}  // namespace foundation
