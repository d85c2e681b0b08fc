// The open transition of a window and its ends: stale did-notifications logged and ignored,
// polling that settles a silent transition, and waiters settled only by later transitions. And
// the restore after launch, one window at a time.
#include "shell/windows/full_screen_lifecycle.h"

#include <gmock/gmock.h>

#include "shell/windows/full_screen_restore.h"
#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using ::testing::ElementsAre;

// Each test records log lines and poll-settled states in the fixture instead of the real log,
// starts observing, and shows a titled 400 by 300 window that sends the notifications.
class FullScreenLifecycleTest : public WindowManagementTest {
 protected:
  void SetUp() override {
    WindowManagementTest::SetUp();
    lifecycle().log = [this](const std::string& line) { logged_.push_back(line); };
    lifecycle().settledByCheck = [this](const appkit::WindowRef&, bool state) { settled_.push_back(state); };
    lifecycle().start();
    window_ = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), appkit::NSWindowStyleMask::titled);
    window_->orderFront(nullptr);
  }
  FullScreenLifecycle& lifecycle() { return FullScreenLifecycle::shared(); }
  // Posts the named notification from the test window, then settles pending work before the test
  // goes on.
  void post(const char* name) {
    window_->notify(name, appkit::sel::windowWillEnterFullScreen);
    settle();
  }
  // Sets or clears only the full-screen bit of the style mask, keeping every other style bit.
  void setStyleFullScreen(bool on) {
    uint64_t style = window_->styleMask() & ~appkit::NSWindowStyleMask::fullScreen;
    window_->setStyleMask(on ? style | appkit::NSWindowStyleMask::fullScreen : style);
  }
  appkit::WindowRef window_;
  Lines logged_;
  std::vector<bool> settled_;
};

// The open transition enters and the window is in full screen, so a didExit fails the direction
// check: it is logged once, and the transition stays open until the matching didEnter closes it.
TEST_F(FullScreenLifecycleTest, AStaleDidExitIsLoggedAndTheTransitionStaysOpen) {
  post(appkit::NSWindowWillEnterFullScreenNotification);
  setStyleFullScreen(true);
  post(appkit::NSWindowDidExitFullScreenNotification);
  EXPECT_TRUE(lifecycle().isUnresolved(window_));
  EXPECT_THAT(logged_, ElementsAre("[fullscreen] window " + std::to_string(window_->windowNumber()) +
                                   ": ignored a stale didExit; the open transition is to enter and the window is in "
                                   "full screen"));
  post(appkit::NSWindowDidEnterFullScreenNotification);
  EXPECT_FALSE(lifecycle().isUnresolved(window_));
}

// The first poll at 6 s records full screen; the poll a second later agrees, so the transition
// ends and settledByCheck receives true.
TEST_F(FullScreenLifecycleTest, ASilentTransitionIsSettledWhenTwoPollsAgree) {
  post(appkit::NSWindowWillEnterFullScreenNotification);
  setStyleFullScreen(true);
  wait(6.0);
  EXPECT_TRUE(lifecycle().isUnresolved(window_));
  wait(1.0);
  EXPECT_FALSE(lifecycle().isUnresolved(window_));
  EXPECT_THAT(settled_, ElementsAre(true));
}

// Flipping the state every second makes each poll differ from the last, so the transition outlives
// 29 s and is cleared by the give-up rule at 30 s, with exactly one log line.
TEST_F(FullScreenLifecycleTest, AStateThatKeepsChangingIsClearedAfterThirtySeconds) {
  post(appkit::NSWindowWillEnterFullScreenNotification);
  bool on = false;
  for (int second = 0; second < 29; ++second) {
    setStyleFullScreen(on = !on);
    wait(1.0);
  }
  EXPECT_TRUE(lifecycle().isUnresolved(window_));
  for (int second = 0; second < 3 && lifecycle().isUnresolved(window_); ++second) {
    setStyleFullScreen(on = !on);
    wait(1.0);
  }
  EXPECT_FALSE(lifecycle().isUnresolved(window_));
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_THAT(logged_[0], ::testing::EndsWith(": no end to the full-screen transition after 30 s; clearing it"));
}

// The waiter shares the open transition's generation, so that transition's didEnter leaves it
// waiting; the will-exit starts a newer transition, whose didExit settles it once.
TEST_F(FullScreenLifecycleTest, AWaiterAddedDuringATransitionWaitsForTheNextOne) {
  post(appkit::NSWindowWillEnterFullScreenNotification);
  int settles = 0;
  lifecycle().addWaiter(window_, [&] { ++settles; });
  setStyleFullScreen(true);
  post(appkit::NSWindowDidEnterFullScreenNotification);
  EXPECT_EQ(settles, 0);
  post(appkit::NSWindowWillExitFullScreenNotification);
  setStyleFullScreen(false);
  post(appkit::NSWindowDidExitFullScreenNotification);
  EXPECT_EQ(settles, 1);
}

// While a will-enter is unanswered the window has an open transition, and a full-screen request
// for it is expected to answer at once with transition "busy".
TEST_F(FullScreenLifecycleTest, ASecondRequestWhileTheTransitionIsOpenAnswersBusy) {
  windows().open("w1", shell::OpenWindowOptions{}, true);
  contentAppears("w1");
  appkit::WindowRef w = windows().window("w1");
  w->notify(appkit::NSWindowWillEnterFullScreenNotification, appkit::sel::windowWillEnterFullScreen);
  velto::Value answer = call("setWindowFullScreen", {velto::Value("w1"), velto::Value(true)});
  ASSERT_TRUE(answer.isObject());
  EXPECT_EQ(answer["transition"], velto::Value("busy"));
}

// Window a is already in full screen, so only b is expected to be toggled; b, named as the focus
// window, must end up key, and the restore queue must be empty afterwards.
TEST_F(FullScreenLifecycleTest, RestoreTogglesOnlyTheWindowsNotInFullScreenAndKeysTheFocusWindow) {
  windows().open("a", shell::OpenWindowOptions{}, true);
  contentAppears("a");
  windows().window("a")->toggleFullScreen(nullptr);
  settle();
  ASSERT_TRUE(windows().isFullScreen("a"));
  windows().open("b", shell::OpenWindowOptions{}, false);
  contentAppears("b");
  windowEvents();
  appkit::NSApplication::shared().activate();
  windows().fullScreenRestore().restore({"a", "b"}, std::string("b"));
  settle();
  EXPECT_TRUE(windows().isFullScreen("b"));
  EXPECT_TRUE(windows().window("b")->isKeyWindow());
  EXPECT_TRUE(windows().fullScreenRestore().queue().empty());
}

// A listed window opened 2 s after the restore still gets full screen. "never" is expected to be
// given up and reported as a fullScreen event with on false, the only window event after the wait.
TEST_F(FullScreenLifecycleTest, RestoreWaitsForAWindowShownLaterAndGivesUpOnOneThatNeverComes) {
  windows().fullScreenRestore().restore({"late", "never"}, std::nullopt);
  wait(2.0);
  windows().open("late", shell::OpenWindowOptions{}, true);
  contentAppears("late");
  settle();
  EXPECT_TRUE(windows().isFullScreen("late"));
  windowEvents();
  wait(5.1);
  EXPECT_THAT(windowEvents(), ElementsAre(R"({"id":"never","on":false,"type":"fullScreen"})"));
}

}  // namespace
}  // namespace window_management::testing
