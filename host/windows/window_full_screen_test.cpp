/*
 * Drives one app window holding one page through page and user full-screen changes and acted
 * occlusion, then checks the window's state and the order in which things were reported. The
 * fixture puts the window's four full-screen notifications, its sight changes and the page's
 * "fullscreen" events into one list as they arrive, and each check takes the list and empties it.
 * The list can show a page event between AppKit's will and did notifications, or a sight change
 * missing. A table test pins down `VisibleArea` on rectangles with hand-worked areas.
 */
#include "host/windows/window_full_screen.h"

#include <gtest/gtest.h>

#include "host/launch_config_testing.h"
#include "host/windows/chrome_window_host.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/testing.h"

namespace {

using SightRect = velto_window_sight::Rect;
using velto_windows::testing::Lines;
using velto_windows::testing::WindowsTest;

// Every test starts from the app window with one page at a.test, a delegate that records page
// events, and window observers. All of them write into `order_`.
class PageFullScreenTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    controller_ = appWindow();
    window_ = controller_->coreWindow()->window();
    view_ = pageIn(controller_, "https://a.test/");
    view_->setDelegate(ordered_);
    ordered_->into = &order_;
    // The observers are tied to this window's object only, so other windows' notifications and
    // sight changes stay out of the list.
    auto& centre = foundation::NotificationCenter::defaultCenter();
    for (const char* name : {appkit::NSWindowWillEnterFullScreenNotification, appkit::NSWindowDidEnterFullScreenNotification,
                             appkit::NSWindowWillExitFullScreenNotification, appkit::NSWindowDidExitFullScreenNotification,
                             "VeltoWindowSeenDidChange"})
      tokens_.push_back(centre.addObserver(name, window_.get(), [this](const foundation::Notification& n) {
        std::string line = n.name;
        // Sight is read when the notification arrives, so each line records the answer the UI
        // would get at that moment, not a later one.
        if (line == "VeltoWindowSeenDidChange")
          line += VeltoChromeWindowHost::userSeesWindow(window_) ? " seen" : " unseen";
        order_.push_back(line);
      }));
  }
  void TearDown() override {
    // Tokens go before the base teardown closes the window, so the closures, which hold `this`,
    // receive no posts after the fixture is gone.
    for (auto t : tokens_) foundation::NotificationCenter::defaultCenter().removeObserver(t);
    WindowsTest::TearDown();
  }
  // The window's notifications and the page's "fullscreen" events, in the order they came.
  Lines order() { return std::exchange(order_, {}); }
  // Asks the engine for the change and settles, so full-screen transitions and page draws finish
  // before any check.
  void fullScreen(bool on) {
    engine::testing::requestFullscreen(view_->tab(), on);
    settle();
  }
  // Keeps only "fullscreen" events, as the event name plus its payload's JSON, so they line up
  // with the window notifications in one list.
  struct Ordered : VeltoWebViewDelegate {
    Lines* into = nullptr;
    void webViewEvent(VeltoWebView&, const std::string& event, const velto::Value& payload) override {
      if (into && event == "fullscreen") into->push_back(event + " " + velto::JSONText(payload));
    }
  };
  std::shared_ptr<Ordered> ordered_ = std::make_shared<Ordered>();

  std::shared_ptr<VeltoWindowController> controller_;
  appkit::WindowRef window_;
  std::shared_ptr<VeltoWebView> view_;
  std::vector<foundation::NotificationCenter::ObserverToken> tokens_;
  Lines order_;
};

TEST_F(PageFullScreenTest, APageTakesItsWindowIntoFullScreenAndOutAfterTheUIHeardTheChange) {
  fullScreen(true);
  EXPECT_TRUE(velto_window::IsWindowFullScreen(window_));
  EXPECT_TRUE(VeltoChromeWindowHost::windowFullScreenIsForPage(window_));
  EXPECT_EQ(order(), (Lines{R"(fullscreen {"fullscreen":true})", appkit::NSWindowWillEnterFullScreenNotification,
                            appkit::NSWindowDidEnterFullScreenNotification}));
  fullScreen(false);
  EXPECT_FALSE(velto_window::IsWindowFullScreen(window_));
  EXPECT_EQ(order(), (Lines{R"(fullscreen {"fullscreen":false})", appkit::NSWindowWillExitFullScreenNotification,
                            appkit::NSWindowDidExitFullScreenNotification}));
}

// Both requests come before any settling, so only the last one, leaving, reaches the UI, and the
// window never enters. In the second half the user entered, so leaving on the page's behalf must
// not take the window out.
TEST_F(PageFullScreenTest, QuickChangesTellOnlyTheLastAndTheUsersFullScreenStays) {
  engine::testing::requestFullscreen(view_->tab(), true);
  engine::testing::requestFullscreen(view_->tab(), false);
  settle();
  EXPECT_EQ(order(), (Lines{R"(fullscreen {"fullscreen":false})"}));
  EXPECT_FALSE(velto_window::IsWindowFullScreen(window_));

  window_->toggleFullScreen(nullptr);
  idle();
  // Drops the user's own transition notifications so they don't mix with the checks that follow.
  order();
  fullScreen(true);
  fullScreen(false);
  EXPECT_TRUE(velto_window::IsWindowFullScreen(window_)) << "the user put it there";
  EXPECT_FALSE(VeltoChromeWindowHost::windowFullScreenIsForPage(window_));
}

// The user's toggle must also end the page's full screen, not only the window's.
TEST_F(PageFullScreenTest, TheUserEndingFullScreenAsksThePageToLeaveIt) {
  fullScreen(true);
  order();
  window_->toggleFullScreen(nullptr);
  settle();
  EXPECT_FALSE(view_->tab()->inFullscreen());
}

TEST_F(PageFullScreenTest, SightFollowsActedOcclusion) {
  // The first question makes the window's sight, seen until told otherwise; tests run as a
  // background instance, whose occlusion is acted out.
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  velto_window::ActOcclusion(window_, false);
  EXPECT_FALSE(VeltoChromeWindowHost::userSeesWindow(window_));
  velto_window::ActOcclusion(window_, std::nullopt);
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  EXPECT_EQ(order(), (Lines{"VeltoWindowSeenDidChange unseen", "VeltoWindowSeenDidChange seen"}));
}

// Turns on the real occlusion path, then checks that a state reported while the screen is locked
// leaves sight as it was. Only the state set after unlocking counts, so exactly one unseen change
// is posted.
TEST_F(PageFullScreenTest, SightStaysAsItWasWhileTheScreenIsLocked) {
  // An instance that follows the real occlusion.
  struct FollowsOcclusion {
    // Adds allowOcclusion to any instance flags already set, keeping them, and reloads the launch
    // config so the flag takes effect now.
    FollowsOcclusion() {
      if (const char* was = getenv("VELTO_INSTANCE")) before = was;
      setenv("VELTO_INSTANCE", (before ? *before + ",allowOcclusion" : std::string("allowOcclusion")).c_str(), 1);
      velto_host::testing::reloadLaunchConfig();
    }
    ~FollowsOcclusion() {
      // Puts the variable back exactly as found, including unset, so later tests run under the
      // usual background config.
      before ? setenv("VELTO_INSTANCE", before->c_str(), 1) : unsetenv("VELTO_INSTANCE");
      velto_host::testing::reloadLaunchConfig();
    }
    std::optional<std::string> before;
  } follows;
  window_->setOcclusionStateForTesting(appkit::NSWindowOcclusionStateVisible);
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  order();

  appkit::testing::setScreenLocked(true);
  window_->orderOut(nullptr);
  window_->setOcclusionStateForTesting(0);
  EXPECT_TRUE(VeltoChromeWindowHost::userSeesWindow(window_));
  appkit::testing::setScreenLocked(false);
  window_->setOcclusionStateForTesting(1);
  EXPECT_FALSE(VeltoChromeWindowHost::userSeesWindow(window_));
  EXPECT_EQ(order(), (Lines{"VeltoWindowSeenDidChange unseen"}));
}

// Worked areas on a 100 x 100 target. Two strips cover all but x 0..2, y 0..0.5, which leaves 2 x
// 0.5 = 1. An area starting at x 50 keeps 50 x 100 = 5000. Two identical coverings still leave
// 5000, so overlap is not counted twice.
TEST(VisibleAreaTest, CountsThePartOnADisplayUnderNoOpaqueWindow) {
  SightRect target{0, 0, 100, 100};
  std::vector<SightRect> display{{-1000, -1000, 3000, 3000}};
  struct Case {
    const char* what;
    std::vector<SightRect> covering, areas;
    double area;
  } cases[] = {
      {"uncovered", {}, display, 10000},
      {"covered but a 2 x 0.5 strip", {{0, 0.5, 100, 99.5}, {2, 0, 98, 0.5}}, display, 1.0},
      {"fully covered", {{-10, -10, 200, 200}}, display, 0},
      {"half off the displays", {}, {{50, -1000, 3000, 3000}}, 5000},
      {"two coverings with the same edges", {{0, 0, 50, 100}, {0, 0, 50, 100}}, display, 5000},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(velto_window_sight::VisibleArea(target, c.covering, c.areas), c.area) << c.what;
  // A zero-width target has no area even when nothing covers it.
  EXPECT_EQ(velto_window_sight::VisibleArea({0, 0, 0, 10}, {}, display), 0);
}

}  // namespace
