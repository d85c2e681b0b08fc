// The registry end to end on the stand-in engine and AppKit: opening and revealing, placement
// and frame reports, closing, key window and full screen, as the UI hears them.
#include "shell/windows/window_manager.h"

#include <gmock/gmock.h>

#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using ::testing::ElementsAre;

shell::OpenWindowOptions browser(bool focus = true) {
  shell::OpenWindowOptions o;
  o.focus = focus;
  return o;
}

class WindowManagerTest : public WindowManagementTest {};

TEST_F(WindowManagerTest, ABrowserWindowWaitsInvisibleUntilTheUIDrewThenBecomesKey) {
  windows().open("w1", browser(), true);
  appkit::WindowRef w = windows().window("w1");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->alphaValue(), 0);
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(w->isKeyWindow());
  EXPECT_EQ(WindowManager::accessibilityIdentifier(w), "veltoBrowserWindow_w1");
  contentAppears("w1");
  EXPECT_EQ(w->alphaValue(), 1);
  EXPECT_TRUE(w->isKeyWindow());
  auto events = windowEvents();
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
  EXPECT_THAT(events[0], ::testing::StartsWith(R"({"frame":)"));
  EXPECT_EQ(events[1], R"({"id":"w1","type":"focus"})");
}

}  // namespace
}  // namespace window_management::testing
