/*
 * Checks that marks are kept only while on, filtered, rounded and capped, and that the input
 * monitor records the kind and wall time of the last click or key press.
 */
#include "host/diagnostics/field_timing.h"

#include <gmock/gmock.h>

#include <limits>

#include "host/diagnostics/diagnostics_test_support.h"
#include "platform/appkit/window.h"

namespace {

using FieldTimingTest = velto_host::diagnostics::DiagnosticsTest;

TEST_F(FieldTimingTest, MarksAreKeptOnlyWhileEnabledAndBounded) {
  // Timing is off here, so this mark is dropped.
  VeltoFieldMark("search", "frame", 1.0);
  EXPECT_TRUE(velto_field_timing::Drain().asArray().empty());

  velto_field_timing::SetEnabled(true);
  VeltoFieldMark("search", "key", 1234.56);
  // The empty key and the infinite and NaN times are all rejected, leaving one mark.
  VeltoFieldMark("", "key", 1.0);
  VeltoFieldMark("search", "key", std::numeric_limits<double>::infinity());
  VeltoFieldMark("search", "key", std::numeric_limits<double>::quiet_NaN());
  auto marks = velto_field_timing::Drain().asArray();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0], velto::Value(velto::Value::Array{"search", "key", 1234.6}));
  EXPECT_TRUE(velto_field_timing::Drain().asArray().empty());

  // 513 marks push out the first (time 0), leaving times 1 through 512.
  for (int i = 0; i < 513; ++i) VeltoFieldMark("k", "m", i);
  marks = velto_field_timing::Drain().asArray();
  ASSERT_EQ(marks.size(), 512u);
  EXPECT_EQ(marks.front().asArray()[2].asDouble(), 1);
  EXPECT_EQ(marks.back().asArray()[2].asDouble(), 512);

  VeltoFieldMarkNow("k", "m");
  velto_field_timing::SetEnabled(false);
  // Turning off clears the list at once, including the mark just made.
  EXPECT_TRUE(velto_field_timing::Drain().asArray().empty());
  runUntilIdle();
}

TEST_F(FieldTimingTest, TheLastInputIsAKeyOrAMousePress) {
  EXPECT_EQ(velto_field_timing::LastInput(), velto::Value(velto::Value::Array{0.0, int64_t{0}}));
  velto_field_timing::SetEnabled(true);
  // A second enable must not add a second monitor.
  velto_field_timing::SetEnabled(true);
  runUntilIdle();
  auto window = appkit::NSWindow::make({{0, 0}, {100, 100}}, appkit::NSWindowStyleMask::titled);
  window->orderFront(nullptr);
  appkit::testing::click(window, {10, 10});
  runUntilIdle();
  EXPECT_EQ(velto_field_timing::LastInput().asArray()[1].asInt(), 2);
  window->makeKeyWindow();
  appkit::testing::pressKey("a");
  runUntilIdle();
  auto last = velto_field_timing::LastInput().asArray();
  EXPECT_EQ(last[1].asInt(), 1);
  // The key press time, converted from uptime, is within 1 ms of the wall clock.
  EXPECT_NEAR(last[0].asDouble(), static_cast<double>(foundation::Clock::wallMillis()), 1.0);
  velto_field_timing::SetEnabled(false);
  runUntilIdle();
}

}  // namespace
