/*
 * Tests the window host against the platform's test doubles, with one screen of 1440 x 900 whose
 * visible frame is 1440 x 875. Each test makes windows with makeWindowForProfile and drives queued
 * work and time with idle() and RunLoop::main().advance. The tests cover window setup and root
 * embedding, minimum and content sizes under a scale change, bounded close retries, subrole
 * replacement, traffic light placement and slides, and the small window's fitting. TearDown
 * removes the interfaceScale default and the screens, so a scale or screen set by one test does
 * not reach the next.
 */
#include "host/windows/chrome_window_host.h"

#include <gtest/gtest.h>

#include "host/windows/windows_test_support.h"
#include "host/windows/riredo_fit.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/testing.h"
#include "platform/foundation/user_defaults.h"

namespace {

using appkit::NSRect;
using appkit::NSSize;
using velto_windows::testing::WindowsTest;

class ChromeWindowHostTest : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"}});
  }
  void TearDown() override {
    foundation::UserDefaults::standard().removeObjectForKey("interfaceScale");
    appkit::NSScreen::resetScreens();
    WindowsTest::TearDown();
  }
};

TEST_F(ChromeWindowHostTest, AnAppWindowShowsThePersonalProfileDressedForTheUI) {
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  ASSERT_TRUE(window);
  auto controller = VeltoWindowController::forNSWindow(window);
  ASSERT_TRUE(controller);
  idle();
  // idle() is needed because the profile is set in the WithProfile callback, not during
  // makeWindowForProfile.
  EXPECT_EQ(controller->coreWindow()->activeProfile(), profile_);
  // The frame was made for a 1360 x 860 content rectangle (which full-size content then fills).
  auto plain = engine::ZozuvIzirWindow::make(NSRect::make(0, 0, 1360, 860));
  // A plain engine window made with the same content rectangle gives the frame size to compare
  // with; it is closed at once.
  EXPECT_EQ(window->frame().size, plain->window()->frame().size);
  plain->window()->close();
  EXPECT_TRUE(window->styleMask() & appkit::NSWindowStyleMask::fullSizeContentView);
  EXPECT_TRUE(window->titlebarAppearsTransparent && window->titleHidden);
  EXPECT_EQ(window->minSize, (NSSize{500, 460}));

  // The root fills the host view and is fitted to the scale.
  auto root = appkit::NSView::make();
  VeltoChromeWindowHost::embedRootView(root, window);
  EXPECT_EQ(root->frame(), controller->coreWindow()->hostView()->bounds());
  EXPECT_EQ(VeltoWindowRootView(window), root);
  EXPECT_EQ(VeltoInterfaceScale::rootOfWindow(window), root);
  VeltoChromeWindowHost::removeRootViewOfWindow(window);
  EXPECT_FALSE(root->superview());
  EXPECT_EQ(VeltoWindowRootView(window), window->contentView());

  // An id is the controller's; a link window's mark is not.
  auto named = VeltoChromeWindowHost::makeWindowForProfile("", "", "w7");
  EXPECT_EQ(VeltoWindowController::forNSWindow(named)->appWindowId(), "w7");
  auto link = VeltoChromeWindowHost::makeWindowForProfile("", "", "link:3");
  // For "link:3" the id is never set, so the controller's id stays "".
  EXPECT_EQ(VeltoWindowController::forNSWindow(link)->appWindowId(), "");
}

TEST_F(ChromeWindowHostTest, TheMinimumSizeGrowsTheWindowKeepingItsTopInsideTheVisibleFrame) {
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  window->setFrame(NSRect::make(1000, 100, 900, 500));
  // The window is first grown to 1000 x 600 with its top kept at y 600. Its right edge at 2000
  // passes 1440, so x becomes 440, and y = 600 - 600 = 0.
  VeltoChromeWindowHost::setInterfaceMinSize({1000, 600}, window);
  // Grown to 1000 x 600 with its top edge where it was (y 600), then moved left into the screen.
  EXPECT_EQ(window->frame(), NSRect::make(440, 0, 1000, 600));

  // Kept in step with the scale: the content grows by the ratio, capped by the visible frame.
  auto kept = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  kept->setFrame(kept->frameRectForContentRect(NSRect::make(100, 75, 800, 600)));
  double top = kept->frame().maxY();
  VeltoChromeWindowHost::keepInterfaceContentSizeOfWindow(kept);
  // The scale observer resizes the content by 1.25 / 1 and recomputes the other window's minimum
  // from 1000 x 600.
  VeltoInterfaceScale::setScale(1.25);
  EXPECT_EQ(kept->contentRectForFrameRect(kept->frame()).size, (NSSize{1000, 750}));
  // The kept top less the new height fell below the visible frame's bottom, so y was clamped to 0.
  EXPECT_EQ(kept->frame().minY(), 0) << "moved up only as far as the visible frame needs";
  (void)top;
  // The minimum is recomputed at the new scale: 1000 x 600 at 1.25 gives 1250 x 750, under the
  // 1440 x 875 cap.
  EXPECT_EQ(window->minSize, (NSSize{1250, 750}));
}

// A window closing with a parked tab waits until the tab moved to a stray window of its own; the
// engine's "not now" is asked again on the next turn, then at a slower pace (so not a new stray
// window each turn), and for a bounded time only.
TEST_F(ChromeWindowHostTest, ClosingWaitsForItsParkedTabsToMoveToAStrayWindowForABoundedTime) {
  struct Case {
    const char* name;
    bool engineMakesUpItsMind;
  };
  // Both cases park a tab and run a first close. One then lets the engine adopt the tab; the other
  // never lets it, so the bound runs out.
  for (const Case& c : {Case{"rehomed", true}, Case{"gave up", false}}) {
    SCOPED_TRACE(c.name);
    auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
    auto core = VeltoWindowController::forNSWindow(window)->coreWindow();
    engine::TabRef tab = core->openTab("https://a.test/", profile_, false);
    VeltoTabParking::park(tab, "moving");
    size_t windowsBefore = VeltoWindowController::all().size();
    engine::testing::answerFirstAdoptionInNewWindows(2);
    VeltoChromeWindowHost::closeWindow(window);
    // idle() runs the next-turn retry; after it, the window must still be open, and every stray
    // window that declined must be gone again.
    idle();
    EXPECT_FALSE(core->isClosed());
    EXPECT_EQ(VeltoWindowController::all().size(), windowsBefore) << "each stray window that said not now closed";
    if (c.engineMakesUpItsMind) {
      engine::testing::answerFirstAdoptionInNewWindows(std::nullopt);
      // One retry step after the engine agrees is enough for the close to finish.
      foundation::RunLoop::main().advance(VeltoChromeWindowHost::kCloseRetryStep);
      EXPECT_TRUE(core->isClosed());
      EXPECT_FALSE(tab->closed());
      auto holder = VeltoWindowController::holding(tab);
      ASSERT_TRUE(holder);
      EXPECT_TRUE(holder->stray());
      EXPECT_EQ(VeltoTabParking::parkedTabForKey("moving"), tab) << "still parked for its next view";
    } else {
      // 29 s is still inside the 30 s bound; 2 s more brings it to 31 s, past the bound, so the
      // window closes and the tab closes with it.
      foundation::RunLoop::main().advance(std::chrono::seconds(29));
      EXPECT_FALSE(core->isClosed());
      foundation::RunLoop::main().advance(std::chrono::seconds(2));
      EXPECT_TRUE(core->isClosed()) << "the close goes on once the bound has passed";
      EXPECT_TRUE(tab->closed());
      engine::testing::answerFirstAdoptionInNewWindows(std::nullopt);
    }
    // Resets parking so the second case starts with no parked tab.
    VeltoTabParking::resetForTesting();
  }
  // A null window with no handler set still gets true.
  EXPECT_TRUE(VeltoChromeWindowHost::windowShouldClose(nullptr)) << "no handler: may close";
}

TEST_F(ChromeWindowHostTest, AWindowWithoutParkedTabsClosesAtOnceAndMakesNoStrayWindow) {
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  auto core = VeltoWindowController::forNSWindow(window)->coreWindow();
  size_t windowsBefore = VeltoWindowController::all().size();
  // With no tab in transfer, the close happens synchronously, with no retry and no stray window.
  VeltoChromeWindowHost::closeWindow(window);
  EXPECT_TRUE(core->isClosed());
  EXPECT_EQ(VeltoWindowController::all().size(), windowsBefore - 1);
}

TEST_F(ChromeWindowHostTest, FloatingForWindowManagersReplacesTheSubroleOncePerClassForMarkedWindowsOnly) {
  auto a = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  auto b = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  auto c = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  std::string ordinary = c->send(appkit::sel::accessibilitySubrole);
  VeltoChromeWindowHost::floatForWindowManagers(a);
  VeltoChromeWindowHost::floatForWindowManagers(b);
  EXPECT_EQ(a->send(appkit::sel::accessibilitySubrole), "AXSystemFloatingWindow");
  EXPECT_EQ(b->send(appkit::sel::accessibilitySubrole), "AXSystemFloatingWindow");
  // c shares the class whose method was replaced but is unmarked, so it still answers the previous
  // subrole.
  EXPECT_EQ(c->send(appkit::sel::accessibilitySubrole), ordinary);
}

TEST_F(ChromeWindowHostTest, TrafficLightsSitWhereTheUIWantsThemAndSlideBackAndForth) {
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  auto close = window->standardWindowButton(appkit::NSWindowButton::close);
  auto inFrameView = [&] { return close->superview()->convertPointToView(close->frame().origin, window->frameView().get()); };
  NSSize b = close->frame().size;
  double height = window->frameView()->bounds().size.height;
  // The default place: 18 points in, 20 below the top.
  EXPECT_EQ(inFrameView().x, 18);
  EXPECT_EQ(height - (inFrameView().y + b.height), 20);

  long commits = appkit::CATransaction::commitCount();
  VeltoChromeWindowHost::setTrafficLightsCenter(std::nullopt, false, window);
  // The default center on the leading side, with no slide shown, is already in place, so no
  // transaction is committed.
  EXPECT_EQ(appkit::CATransaction::commitCount(), commits) << "unchanged: not even a transaction";

  VeltoChromeWindowHost::setTrafficLightsCenter(appkit::NSPoint{60, 30}, true, window);
  // On the trailing side, x is counted from the right edge, so the lights' center sits 60 points
  // inside the frame's width.
  EXPECT_EQ(inFrameView().x + b.width / 2, window->frame().size.width - 60);
  EXPECT_EQ(VeltoTrafficLightsCenter(window), (appkit::NSPoint{60, 30}));

  // A horizontal move slides the layers and settles 50 ms after the last one.
  VeltoChromeWindowHost::setTrafficLightsCenter(appkit::NSPoint{40, 30}, false, window);
  // Three moves 20 ms apart slide the layers, and the reported center stays 40 until 50 ms after
  // the last move. The translation is 100 - 40 = 60.
  for (double x : {60.0, 80.0, 100.0}) {
    VeltoChromeWindowHost::moveTrafficLightsCenter(appkit::NSPoint{x, 30}, false, window);
    foundation::RunLoop::main().advance(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(VeltoTrafficLightsCenter(window), (appkit::NSPoint{40, 30})) << "not settled yet";
  EXPECT_EQ(close->layer()->transform.m[3][0], 60);
  // 40 ms more puts 60 ms since the last move, past the 50 ms, so the lights settle at 100 and
  // their transform is cleared.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(40));
  idle();
  EXPECT_EQ(VeltoTrafficLightsCenter(window), (appkit::NSPoint{100, 30}));
  EXPECT_TRUE(close->layer()->transform.isIdentity());
  EXPECT_EQ(inFrameView().x + b.width / 2, 100);

  // A move that changes the height is set outright; lights above the top hide, and show again.
  VeltoChromeWindowHost::moveTrafficLightsCenter(appkit::NSPoint{100, -40}, false, window);
  EXPECT_EQ(VeltoTrafficLightsCenter(window), (appkit::NSPoint{100, -40}));
  EXPECT_TRUE(close->isHidden());
  VeltoChromeWindowHost::setTrafficLightsCenter(appkit::NSPoint{100, 30}, false, window);
  EXPECT_FALSE(close->isHidden());
}

TEST_F(ChromeWindowHostTest, WhileSharedTheIndicatorAndSharingWindowGoWithTheLightsAndHideOutsideTheWindow) {
  auto window = VeltoChromeWindowHost::makeWindowForProfile(std::nullopt);
  VeltoChromeWindowHost::setTrafficLightsCenter(appkit::NSPoint{40, 30}, false, window);
  appkit::testing::shareWindow(window, true);
  auto indicator = std::dynamic_pointer_cast<appkit::NSView>(window->frameView()->send(runtime::Selector<runtime::Id()>{"sharingIndicator"}));
  ASSERT_TRUE(indicator);
  ASSERT_EQ(window->childWindows().size(), 1u);
  auto sharing = window->childWindows().front();
  double placedAt = sharing->frame().origin.x;
  struct Step {
    double lightsX, shift;
    bool shown;
  } steps[] = {{100, 60, true}, {-200, -240, false}, {40, 0, true}};
  for (const auto& step : steps) {
    VeltoChromeWindowHost::moveTrafficLightsCenter(appkit::NSPoint{step.lightsX, 30}, false, window);
    EXPECT_EQ(indicator->layer()->transform.m[3][0], step.shift) << step.lightsX;
    EXPECT_EQ(indicator->isHidden(), !step.shown) << step.lightsX;
    EXPECT_EQ(sharing->frame().origin.x, placedAt + step.shift) << step.lightsX;
    EXPECT_EQ(sharing->alphaValue(), step.shown ? 1 : 0) << step.lightsX;
    EXPECT_EQ(sharing->ignoresMouseEvents, !step.shown) << step.lightsX;
  }

  // Settled elsewhere, the platform's own layout places both again and nothing is shifted twice.
  VeltoChromeWindowHost::moveTrafficLightsCenter(appkit::NSPoint{70, 30}, false, window);
  // 60 ms passes the settle delay. The layout then places both again at 70, 30 points from 40: the
  // indicator's transform returns to 0, and the sharing window is not shifted twice.
  foundation::RunLoop::main().advance(std::chrono::milliseconds(60));
  idle();
  EXPECT_EQ(indicator->layer()->transform.m[3][0], 0);
  EXPECT_EQ(sharing->frame().origin.x, placedAt + 30);
  EXPECT_FALSE(indicator->isHidden());
  appkit::testing::shareWindow(window, false);
}

TEST_F(ChromeWindowHostTest, TheSmallWindowIsSizedForItsDisplayAndCorrectedOnlyWhenItLandedBadly) {
  using velto_riredo_fit::Rect;
  // The 1152 x 700 frame is centred in the visible frame: x = (1440 - 1152) / 2 = 144, and y = 25
  // + (875 - 700) / 2 = 112.5, which gives 113.
  EXPECT_EQ(VeltoChromeWindowHost::riredoFrameForSize({1200, 900}, {400, 300}, NSRect::make(0, 25, 1440, 875)),
            NSRect::make(144, 113, 1152, 700));
  // A minimum above the fitted size wins: 1300 x 800 centred gives x 70, and y 25 + 37.5 = 62.5,
  // which gives 63.
  EXPECT_EQ(VeltoChromeWindowHost::riredoFrameForSize({1200, 900}, {1300, 800}, NSRect::make(0, 25, 1440, 875)),
            NSRect::make(70, 63, 1300, 800));
  // A minimum larger than the visible frame still ends at the visible frame itself.
  EXPECT_EQ(VeltoChromeWindowHost::riredoFrameForSize({100, 100}, {2000, 1000}, NSRect::make(0, 25, 1440, 875)),
            NSRect::make(0, 25, 1440, 875));

  std::vector<velto_riredo_fit::Display> displays{{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                                 {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}}};
  Rect out;
  // A landing at x -1 may stay, but at x -2 it is corrected: centred on the first display's
  // visible frame, x = (1440 - 800) / 2 = 320, and y = (875 - 600) / 2 = 137.5, which gives 138.
  EXPECT_FALSE(velto_riredo_fit::FitLanding({-1, 100, 800, 600}, displays, {400, 300}, nullptr, &out));
  ASSERT_TRUE(velto_riredo_fit::FitLanding({-2, 100, 800, 600}, displays, {400, 300}, nullptr, &out));
  EXPECT_EQ(out, (Rect{320, 138, 800, 600}));
  velto_riredo_fit::Placement onA{{800, 600}, {100, 100, 800, 600}};
  ASSERT_TRUE(velto_riredo_fit::FitLanding({1600, 100, 800, 600}, displays, {400, 300}, &onA, &out));
  // The landing is on the second display: x = 1440 + (1920 - 800) / 2 = 2000, and y = (1080 - 600)
  // / 2 = 240.
  EXPECT_EQ(out, (Rect{2000, 240, 800, 600})) << "re-sized and centred on the display it went to";
  // x 1040 overlaps each display by 400 points, so the first display in the list decides.
  EXPECT_TRUE(velto_riredo_fit::FitLanding({1040, 100, 800, 600}, displays, {400, 300}, nullptr, &out));
  EXPECT_EQ(out, (Rect{320, 138, 800, 600})) << "equal overlaps: the first display judges";
  // A landing that overlaps no display is not corrected.
  EXPECT_FALSE(velto_riredo_fit::FitLanding({5000, 5000, 10, 10}, displays, {400, 300}, nullptr, &out));
}

}  // namespace
