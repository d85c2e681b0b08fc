/*
 * Tests RecordingPill: the m:ss text for a range of whole seconds, then, on a titled window, that
 * the shown pill is a child that can't become key or main, sits 10 points below the top and
 * centred, and stays so after the window moves and the text widens. It also checks that fractional
 * seconds are truncated, that a snapshot is written, and that the Stop button runs the stop action
 * while the recorded window stays key.
 */
#include "shell/reports/recording_pill.h"

#include <gmock/gmock.h>

#include <filesystem>

#include "platform/appkit/testing.h"
#include "platform/foundation/foundation_test_support.h"

namespace {

TEST(RecordingPill, ReadsMinutesAndTwoDigitSeconds) {
  // Minutes are not capped at 59: 3600 reads 60:00 and 4500 reads 75:00.
  const std::pair<int, const char*> cases[] = {{0, "0:00"}, {7, "0:07"}, {59, "0:59"}, {60, "1:00"},
                                               {90, "1:30"}, {725, "12:05"}, {3599, "59:59"}, {3600, "60:00"},
                                               {4500, "75:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(RecordingPill::timeText(seconds), text) << seconds;
}

class PillTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // The appkit test state is reset before the window is made, so each test starts from the same
    // state.
    appkit::testing::reset();
    window = appkit::NSWindow::make({{100, 100}, {800, 500}}, appkit::NSWindowStyleMask::titled);
    window->orderFront(nullptr);
  }
  void TearDown() override {
    window->close();
    VirtualTimeTest::TearDown();
  }
  appkit::WindowRef window;
};

TEST_F(PillTest, SitsCentredTenPointsBelowTheTopAndFollowsTheWindow) {
  int stops = 0;
  RecordingPill pill(window, [&] { ++stops; });
  pill.show();
  EXPECT_EQ(pill.panel()->parentWindow(), window);
  EXPECT_FALSE(pill.panel()->canBecomeKeyWindow());
  EXPECT_FALSE(pill.panel()->canBecomeMainWindow());
  auto check = [&](const char* when) {
    appkit::NSRect f = pill.panel()->frame(), p = window->frame();
    EXPECT_EQ(p.origin.y + p.size.height - (f.origin.y + f.size.height), 10) << when;
    // Centring allows half a point, the pill's offset being compared with the rounded half of the
    // width difference.
    EXPECT_LE(std::abs((f.origin.x - p.origin.x) - std::round((p.size.width - f.size.width) / 2)), 0.5) << when;
  };
  check("shown");
  window->setFrame({{300, 200}, {600, 400}});
  check("moved and resized");
  // A digit more widens the pill; it stays centred.
  double narrow = pill.panel()->frame().size.width;
  // 599.9 still reads 9:59; 600.0 turns to 10:00, one digit longer.
  pill.update(599.9);
  pill.update(600.0);
  EXPECT_GT(pill.panel()->frame().size.width, narrow);
  check("wider");
  EXPECT_EQ(pill.seconds(), 600);
  pill.update(600.7);
  EXPECT_EQ(pill.seconds(), 600);

  std::string png = ::testing::TempDir() + "pill.png";
  auto snapshot = pill.snapshot(png);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->at("top"), 10);
  EXPECT_EQ(snapshot->at("width"), snapshot->at("fittingWidth"));
  EXPECT_TRUE(std::filesystem::file_size(png) > 0);
  std::filesystem::remove(png);

  // Stop runs the action and leaves the recorded window key.
  window->makeKeyWindow();
  std::shared_ptr<appkit::NSButton> stop;
  for (const auto& view : pill.panel()->contentView()->subviews())
    if (view->identifier == "Stop recording") stop = std::dynamic_pointer_cast<appkit::NSButton>(view);
  ASSERT_TRUE(stop);
  stop->performClick(stop);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(window->isKeyWindow());
}

}  // namespace
