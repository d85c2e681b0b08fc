/*
 * Tests the traffic-lights trace log. The fixture gives each test process its own temporary data
 * folder, points VELTO_DATA_DIR and VELTO_TRACE at it, and reloads the launch configuration so the
 * host reads the new values. Each test makes a window through makeWindowForProfile and then reads
 * traffic-lights.log back line by line. The tests check four things: an earlier log is emptied
 * when the first window is configured, only real changes to the buttons or their container are
 * logged, no log is made without the trace area, and a symlink in the log's place is not written
 * through.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/launch_config_testing.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/traffic_lights.h"
#include "host/windows/windows_test_support.h"

namespace {

namespace fs = std::filesystem;
using velto_windows::testing::Lines;
using velto_windows::testing::WindowsTest;

class TrafficLightsLogTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    // The process id in the folder name keeps test processes that run at the same time from
    // sharing one folder.
    folder_ = fs::temp_directory_path() / ("velto-lights-" + std::to_string(::getpid()));
    fs::create_directories(folder_ / "data");
  }
  void TearDown() override {
    ::unsetenv("VELTO_DATA_DIR");
    ::unsetenv("VELTO_TRACE");
    // The configuration is reloaded after the variables are unset so the next test does not
    // inherit this test's tracing, and chrome state is reset before the folder is deleted.
    velto_host::testing::reloadLaunchConfig();
    velto_window::ResetChromeForTesting();
    fs::remove_all(folder_);
    WindowsTest::TearDown();
  }
  // A test instance on its own data folder, tracing the traffic lights or not.
  void instance(bool traced) {
    ::setenv("VELTO_DATA_DIR", (folder_ / "data").c_str(), 1);
    ::setenv("VELTO_TRACE", traced ? "trafficLights" : "", 1);
    velto_host::testing::reloadLaunchConfig();
  }
  fs::path log() const { return folder_ / "data" / "traffic-lights.log"; }
  // If the log does not exist, the stream fails to open and the result is empty, so a missing file
  // and an empty file look the same here.
  Lines lines() const {
    Lines out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  fs::path folder_;
};

TEST_F(TrafficLightsLogTest, ChangesOfTheButtonsAndTheirHoldersAreLoggedOnlyWhenTheyChange) {
  // The stale line lets the test see that configuring the first window clears the file instead of
  // appending to it.
  std::ofstream(folder_ / "data" / "traffic-lights.log") << "an earlier run\n";
  instance(true);
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  ASSERT_TRUE(window);
  EXPECT_EQ(lines(), Lines{}) << "emptied when the first window is configured";
  auto close = window->standardWindowButton(appkit::NSWindowButton::close);
  ASSERT_TRUE(close);
  appkit::NSPoint at = close->frame().origin;
  close->setFrameOrigin({at.x + 10, at.y});
  // The second call with the same origin must add no line, because only changes are logged.
  close->setFrameOrigin({at.x + 10, at.y});
  close->setHidden(true);
  // Hiding an already hidden button is likewise not logged again.
  close->setHidden(true);
  close->superview()->setAlphaValue(0.5);
  close->superview()->setAlphaValue(0.5);
  // A view that holds no button is never logged.
  window->contentView()->setFrameOrigin({3, 3});

  auto logged = lines();
  // Three lines are expected: the move, the hide, and the alpha change, each logged once despite
  // the repeated calls.
  ASSERT_EQ(logged.size(), 3u) << ::testing::PrintToString(logged);
  const char* expected[] = {"NSButton setFrameOrigin", "NSButton setHidden 1", "setAlphaValue 0.50"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(logged[i].find(expected[i]), std::string::npos) << logged[i];
    EXPECT_NE(logged[i].find(" window=" + std::to_string(window->windowNumber()) + " "), std::string::npos) << logged[i];
    EXPECT_NE(logged[i].find(" -> close=("), std::string::npos) << logged[i];
  }
  // At the hide, alpha still reads 1.00 because the container's alpha changes only on the next
  // logged step.
  EXPECT_NE(logged[1].find("hidden=1 alpha=1.00"), std::string::npos) << logged[1];
  EXPECT_NE(logged[2].find("hidden=1 alpha=0.50"), std::string::npos) << logged[2];

  // A style change is logged after what it moved, with the mask before and after.
  uint64_t mask = window->styleMask();
  window->setStyleMask(mask | appkit::NSWindowStyleMask::fullScreen);
  logged = lines();
  ASSERT_GT(logged.size(), 3u);
  // 64 bytes fit the text plus two 64-bit masks of at most 16 hex digits each (about 55
  // characters).
  char change[64];
  std::snprintf(change, sizeof change, "setStyleMask 0x%llx -> 0x%llx -> ", static_cast<unsigned long long>(mask),
                static_cast<unsigned long long>(mask | appkit::NSWindowStyleMask::fullScreen));
  // The mask change is checked on the last line because lines caused by the style change come
  // before it.
  EXPECT_NE(logged.back().find(change), std::string::npos) << logged.back();
}

TEST_F(TrafficLightsLogTest, WithoutTheTraceAreaNoLogIsMade) {
  instance(false);
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  ASSERT_TRUE(window);
  window->standardWindowButton(appkit::NSWindowButton::close)->setHidden(true);
  // Neither a file nor an open log handle may exist when the trace area is off.
  EXPECT_FALSE(fs::exists(log()));
  EXPECT_FALSE(velto_window::TrafficLightsLogOpen());
}

TEST_F(TrafficLightsLogTest, ALinkInTheLogsPlaceIsNotWrittenThrough) {
  fs::path outside = folder_ / "outside.txt";
  std::ofstream(outside) << "keep";
  // The link is made before the instance starts, so the first window's configuration meets it.
  fs::create_symlink(outside, log());
  instance(true);
  VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  EXPECT_FALSE(velto_window::TrafficLightsLogOpen());
  std::ifstream in(outside);
  std::string text;
  in >> text;
  // The link's target still holds its original word, so nothing was written or truncated through
  // the link.
  EXPECT_EQ(text, "keep");
}

}  // namespace
