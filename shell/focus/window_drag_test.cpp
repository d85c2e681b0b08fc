// The window server's drag regions, their rebuilds, the drag region's presses and the window move
// fallback, on a browser window of the registry whose UI root holds a drag region across the
// title-bar band.
#include <gmock/gmock.h>

#include <cstdlib>

#include "host/launch_config_testing.h"
#include "platform/appkit/drag_region.h"
#include "platform/appkit/scroll_view.h"
#include "platform/engine/window.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/react_view.h"
#include "platform/modules/ui_manager.h"
#include "shell/focus/focus_test_support.h"
#include "shell/focus/server_window_drag.h"
#include "shell/focus/window_drag_region.h"
#include "shell/focus/window_move.h"
#include "base/json.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/notification_center.h"

namespace {

using appkit::NSPoint;
using appkit::NSRect;
using appkit::ViewRef;
namespace sel = appkit::sel;

// The fixture builds a band at the top of the window. Its subviews are added in z-order, later
// ones in front: behind_, then the region (tag 7) spanning the band, then button_ at x 10–50, then
// passThrough_ at x 300–380, which ignores pointer events.
class WindowDragTest : public focus::testing::FocusTest {
 protected:
  void SetUp() override {
    // Both resets run before the shell is created, so its install starts from a fresh State.
    ServerWindowDrag::testing::reset();
    WindowMove::testing::reset();
    FocusTest::SetUp();
    // The shell's creation installed the move fallback; each test installs it under its own gate.
    WindowMove::testing::reset();
    // Browser windows draw their own title bar over full-size content.
    window_->setStyleMask(window_->styleMask() | appkit::NSWindowStyleMask::fullSizeContentView);
    window_->titlebarAppearsTransparent = true;
    // Each view event is recorded as its tag and name, for example "7 onRegionClick".
    runtime_.setViewEventSink([this](int64_t tag, const std::string& event, const velto::Value&) {
      viewEvents_.push_back(std::to_string(tag) + " " + event);
    });
    root_ = rootOf("w1");
    // Window coordinates start at the bottom-left corner. For example, a 600-point frame with a
    // 28-point band gives a band whose minY is 572.
    band_ = NSRect::make(0, window_->frame().height() - ServerWindowDrag::bandHeight(*window_), window_->frame().width(),
                         ServerWindowDrag::bandHeight(*window_));
    ASSERT_GT(band_.height(), 0);
    // behind_ is added before the region, so the region covers it at x 100–160.
    behind_ = place(appkit::NSView::make(), NSRect::make(100, band_.minY(), 60, band_.height()));
    ASSERT_TRUE(runtime_.createView("VeltoAppWindows", 7));
    region_ = std::dynamic_pointer_cast<WindowDragRegion>(runtime_.view(7));
    ASSERT_TRUE(region_);
    place(region_, band_);
    // The button is added after the region, so it sits in front of it and covers inBand(30).
    button_ = place(appkit::NSView::make(), NSRect::make(10, band_.minY() + 4, 40, 20));
    passThrough_ = std::make_shared<modules::ReactView>();
    passThrough_->setPointerEvents(modules::PointerEvents::none);
    // This view is in front of the region and covers inBand(310), but it ignores pointer events.
    place(passThrough_, NSRect::make(300, band_.minY(), 80, band_.height()));
    // The UI's mount is done: the region is rebuilt for the new tree.
    ServerWindowDrag::refresh(window_);
    settle();
  }
  void TearDown() override {
    FocusTest::TearDown();
    ServerWindowDrag::testing::reset();
    WindowMove::testing::reset();
    appkit::testing::setOperatingSystemVersion(std::nullopt);
    unsetenv("VELTO_SWITCHES");
    velto_host::testing::reloadLaunchConfig();
  }

  // Adds the view to the root at a frame given in window coordinates.
  template <typename V>
  std::shared_ptr<V> place(std::shared_ptr<V> view, NSRect inWindow) {
    // Converting from a nil view converts from window coordinates into the root's coordinates.
    NSPoint origin = root_->convertPointFromView(inWindow.origin, nullptr);
    view->setFrame(NSRect{origin, inWindow.size});
    root_->addSubview(view);
    return view;
  }
  NSRect opaqueRect(const ViewRef& view) { return view->send(sel::opaqueRectForWindowMoveWhenInTitlebar); }
  bool canMove(const ViewRef& view) { return view->send(sel::mouseDownCanMoveWindow); }
  // The point returned is at the vertical middle of the band.
  NSPoint inBand(double x) { return NSPoint{x, band_.minY() + band_.height() / 2}; }
  std::vector<std::string> takeViewEvents() { return std::exchange(viewEvents_, {}); }
  void pointerAt(NSPoint inWindow) {
    // The location is set in screen coordinates, because the rebuild scheduling compares the
    // pointer with the band.
    appkit::NSEvent::setMouseLocationForTesting(window_->convertPointToScreen(inWindow));
  }

  ViewRef root_;
  NSRect band_;
  std::shared_ptr<WindowDragRegion> region_;
  ViewRef behind_, button_;
  std::shared_ptr<modules::ReactView> passThrough_;
  std::vector<std::string> viewEvents_;
};

// Three answers must agree for each view: whether it blocks, whether its opaque rect equals its
// bounds, and whether it cannot move the window.
TEST_F(WindowDragTest, ViewsInFrontOfARegionAnswerWhetherTheyTakePresses) {
  ASSERT_TRUE(ServerWindowDrag::capable());
  struct Case {
    const char* name;
    ViewRef view;
    bool blocks;
  } cases[] = {
      {"a button in front of the region", button_, true},
      {"a UI view letting pointer events through", passThrough_, false},
      {"a view behind the region", behind_, false},
      {"the region itself", region_, false},
      {"the UI root", root_, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerWindowDrag::blocks(*c.view), c.blocks);
    EXPECT_EQ(opaqueRect(c.view), c.blocks ? c.view->bounds() : NSRect{});
    EXPECT_EQ(canMove(c.view), !c.blocks);
  }
  // The window's content view and the engine's host view inside it carry the root: open.
  ViewRef content = window_->contentView();
  // The content view and the engine's host view carry the UI root, so neither one blocks presses.
  EXPECT_TRUE(ServerWindowDrag::hostsRoot(*content));
  EXPECT_EQ(opaqueRect(content), NSRect{});
  EXPECT_TRUE(canMove(content));
  ViewRef host = root_->superview();
  ASSERT_TRUE(host && host->isKindOf(engine::ZozuvIzirWindow::contentViewClass()));
  EXPECT_EQ(opaqueRect(host), NSRect{});
  EXPECT_TRUE(canMove(host));
}

// The window server owns a press only inside the band, and only where nothing that blocks lies in
// front of the region.
TEST_F(WindowDragTest, TheWindowServerOwnsPressesInTheBandOutsideItsBlockingRegion) {
  ServerWindowDrag::refresh(window_);
  struct Case {
    const char* name;
    NSPoint point;
    bool owned;
  } cases[] = {
      {"on the open region", inBand(200), true},
      {"on a button in front of it", inBand(30), false},
      {"on a view that lets the pointer through", inBand(310), true},
      {"below the band", NSPoint{200, band_.minY() - 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ServerWindowDrag::serverOwnsPress(window_, c.point), c.owned);
  }
  // Without the window server's framework the app moves every window itself.
  appkit::testing::setSkyLightAvailable(false);
  // The reset clears the cached capability, so the next answer reads the framework's absence.
  ServerWindowDrag::testing::reset();
  EXPECT_FALSE(ServerWindowDrag::serverOwnsPress(window_, inBand(200)));
  appkit::testing::setSkyLightAvailable(true);
}

// One transformed view in front of the region makes every UI view block, including the region
// itself. Only a rebuild made after the transform is removed opens the band again.
TEST_F(WindowDragTest, ATransformedViewInFrontOfARegionMakesEveryUIViewBlockUntilTheNextRebuild) {
  button_->setWantsLayer(true);
  button_->layer()->transform = appkit::CATransform3D::scale(1.2, 1.2);
  ServerWindowDrag::refresh(window_);
  EXPECT_TRUE(ServerWindowDrag::blocks(*region_));
  EXPECT_TRUE(ServerWindowDrag::blocks(*passThrough_));
  EXPECT_FALSE(ServerWindowDrag::serverOwnsPress(window_, inBand(200)));
  button_->layer()->transform = appkit::CATransform3D::identity();
  ServerWindowDrag::refresh(window_);
  EXPECT_FALSE(ServerWindowDrag::blocks(*region_));
  EXPECT_TRUE(ServerWindowDrag::serverOwnsPress(window_, inBand(200)));
}

// Turning the switch off disables the feature, so the refresh does not rebuild and the button
// keeps AppKit's own answers. The all-open experiment turns it back on, and then the button does
// not block.
TEST_F(WindowDragTest, TheLaunchSwitchAndTheAllOpenExperimentGateTheAnswers) {
  struct Case {
    const char* switches;
    bool enabled;
    bool buttonBlocks;
  } cases[] = {
      {"serverWindowDrag=off", false, true},
      {"serverWindowDrag=off,serverWindowDragAllOpen=on", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.switches);
    setenv("VELTO_SWITCHES", c.switches, 1);
    velto_host::testing::reloadLaunchConfig();
    ServerWindowDrag::testing::reset();
    EXPECT_EQ(ServerWindowDrag::enabled(), c.enabled);
    // The rebuild counter shows whether refresh reached the window server.
    int before = appkit::testing::dragRegionRebuilds();
    ServerWindowDrag::refresh(window_);
    EXPECT_EQ(appkit::testing::dragRegionRebuilds() - before, c.enabled ? 1 : 0);
    EXPECT_EQ(opaqueRect(button_).isEmpty(), !c.buttonBlocks);
    EXPECT_EQ(canMove(button_), !c.buttonBlocks);
  }
}

// Mount with the pointer 100 points below the band: the rebuild waits, the region is still stale
// at 1.9 s, and it is rebuilt once by 2.1 s, counted as one deferred rebuild.
TEST_F(WindowDragTest, MountsRebuildSoonWithThePointerInTheBandElseWithinTwoSecondsOrAtAPress) {
  pointerAt({200, band_.minY() - 100});
  auto counts = ServerWindowDrag::counts();
  ServerWindowDrag::mounted();
  EXPECT_TRUE(ServerWindowDrag::testing::isStale(window_));
  wait(1.9);
  EXPECT_TRUE(ServerWindowDrag::testing::isStale(window_));
  wait(0.2);
  EXPECT_FALSE(ServerWindowDrag::testing::isStale(window_));
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, counts.rebuilds + 1);
  EXPECT_EQ(ServerWindowDrag::counts().deferred, counts.deferred + 1);

  // A press into the band rebuilds a stale region at once.
  ServerWindowDrag::mounted();
  // The press lands on the button, yet the stale region is rebuilt at once and counted as a stale
  // press.
  appkit::testing::click(window_, inBand(30));
  settle();
  EXPECT_FALSE(ServerWindowDrag::testing::isStale(window_));
  EXPECT_EQ(ServerWindowDrag::counts().stalePresses, counts.stalePresses + 1);

  // With the pointer in the band a mount rebuilds after 0.1 s.
  pointerAt(inBand(200));
  long rebuilds = ServerWindowDrag::counts().rebuilds;
  // With the pointer in the band, the mount schedules a rebuild instead of marking the region
  // stale, and the rebuild runs 0.1 s later.
  ServerWindowDrag::mounted();
  EXPECT_FALSE(ServerWindowDrag::testing::isStale(window_));
  EXPECT_TRUE(ServerWindowDrag::testing::hasPending(window_));
  wait(0.11);
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds + 1);
}

TEST_F(WindowDragTest, ARebuildDueWhileThePageScrollsWaitsForTheScrollingToStopAndCountsOneWait) {
  pointerAt({200, band_.minY() - 100});
  long waits = ServerWindowDrag::counts().scrollWaits;
  long rebuilds = ServerWindowDrag::counts().rebuilds;
  ServerWindowDrag::scheduleRefresh(window_, 0.1, false);
  // Each scroll arrives before the 0.1 s delay runs out, so the rebuild keeps waiting. Once
  // scrolling stops, the rebuild runs within 0.3 s, and the whole run counts as one scroll wait.
  for (int i = 0; i < 3; ++i) {
    appkit::testing::scroll(window_, {200, band_.minY() - 100}, 0, -5);
    settle();
    wait(0.1);
  }
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds);
  wait(0.3);
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds + 1);
  EXPECT_EQ(ServerWindowDrag::counts().scrollWaits, waits + 1);
}

TEST_F(WindowDragTest, ARegionMovedToAnotherWindowRebuildsBothAndAClosedWindowLeavesNoTimers) {
  auto other = window_management::testing::openWindow("w2");
  contentAppears("w2");
  int before = appkit::testing::dragRegionRebuilds();
  // Moving the region rebuilds the window it left and the window it joined: two rebuilds.
  rootOf("w2")->addSubview(region_);
  EXPECT_EQ(appkit::testing::dragRegionRebuilds() - before, 2);
  EXPECT_FALSE(ServerWindowDrag::serverOwnsPress(window_, inBand(200))) << "the band the region left is the app's";
  EXPECT_TRUE(ServerWindowDrag::classify(window_).open.empty());
  EXPECT_FALSE(ServerWindowDrag::classify(other).open.empty());

  // The pointer is placed far outside every band, so the mount only marks the windows stale.
  pointerAt({200, -500});
  ServerWindowDrag::mounted();
  ServerWindowDrag::scheduleRefresh(other, 0.5, false);
  EXPECT_TRUE(ServerWindowDrag::testing::isStale(other));
  // Closing the window must clear its stale mark and its pending timer.
  other->close();
  settle();
  EXPECT_FALSE(ServerWindowDrag::testing::isStale(other));
  EXPECT_FALSE(ServerWindowDrag::testing::hasPending(other));
}

TEST_F(WindowDragTest, TheWindowsPointerWatcherAndTheUIsMountPassesReachTheRegions) {
  // The window's watcher hears the pointer over its frame view: in the band it rebuilds (at most
  // once per 0.1 s, and once more after the debounce), below it nothing.
  wait(0.2);
  long rebuilds = ServerWindowDrag::counts().rebuilds;
  appkit::testing::movePointer(window_, {200, band_.minY() - 50});
  settle();
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds);
  // Two moves inside 0.1 s give one rebuild now plus a pending one, which runs after 0.11 s.
  appkit::testing::movePointer(window_, inBand(200));
  appkit::testing::movePointer(window_, inBand(210));
  settle();
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds + 1);
  EXPECT_TRUE(ServerWindowDrag::testing::hasPending(window_));
  wait(0.11);
  EXPECT_EQ(ServerWindowDrag::counts().rebuilds, rebuilds + 2);

  // Mount passes are reported on the main queue, after the passes.
  pointerAt({200, band_.minY() - 100});
  // The three mount passes are reported only after settle runs the main queue, so the window is
  // not stale yet.
  for (int i = 0; i < 3; ++i) runtime_.uiManager().performMounting();
  EXPECT_FALSE(ServerWindowDrag::testing::isStale(window_));
  settle();
  EXPECT_TRUE(ServerWindowDrag::testing::isStale(window_));
}

TEST_F(WindowDragTest, PressesOnTheRegion) {
  // The app is made active so presses take the direct path rather than waiting for activation.
  appkit::NSApplication::shared().activateIgnoringOtherApps(true);
  window_->makeKeyAndOrderFront(nullptr);
  settle();
  struct Case {
    const char* name;
    NSPoint at;
    uint64_t modifiers;
    bool clickable;
    int drags;
    std::vector<std::string> events;
  } cases[] = {
      {"a press on the region moves the window", inBand(200), 0, false, 1, {}},
      {"Control passes the press on", inBand(200), appkit::NSEventModifierFlags::control, false, 0, {}},
      {"a press on a button in front is the button's", inBand(30), 0, false, 0, {}},
      {"a clickable region hears its click", inBand(200), 0, true, 0, {"7 onRegionClick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    region_->clickable = c.clickable;
    // The window server drag counter shows whether a press moved the window.
    int before = appkit::testing::windowServerDrags();
    appkit::testing::click(window_, c.at, c.modifiers);
    settle();
    EXPECT_EQ(appkit::testing::windowServerDrags() - before, c.drags);
    EXPECT_EQ(takeViewEvents(), c.events);
  }
}

TEST_F(WindowDragTest, APressOnTheEmptyAreaOfAScrollViewInFrontOfARegionMovesTheWindow) {
  appkit::NSApplication::shared().activateIgnoringOtherApps(true);
  window_->makeKeyAndOrderFront(nullptr);
  auto scroll = appkit::NSScrollView::make(NSRect{});
  place(scroll, NSRect::make(500, band_.minY(), 120, band_.height()));
  // The document view is 40 points wide at x 500–540. So x 510 hits the document view and x 600
  // hits the scroll view's empty area.
  scroll->setDocumentView(appkit::NSView::make(NSRect::make(0, 0, 40, band_.height())));
  settle();
  struct Case {
    const char* name;
    double x;
    int drags;
  } cases[] = {{"the scroll view's empty area", 600, 1}, {"its document view", 510, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The press lands in the scroll view, not on the region behind it.
    ViewRef hit = window_->frameView()->hitTest(inBand(c.x));
    ASSERT_TRUE(hit && hit->isDescendantOf(*scroll));
    int before = appkit::testing::windowServerDrags();
    appkit::testing::click(window_, inBand(c.x));
    settle();
    EXPECT_EQ(appkit::testing::windowServerDrags() - before, c.drags);
  }
}

// With the app inactive the monitor lets the press on to AppKit and keeps it for the next turn;
// the press then reaching the region's own mouseDown: takes it, and the kept one does nothing more.
TEST_F(WindowDragTest, AnInactiveAppsPressIsHandledOnceWhenItReachesTheRegion) {
  // Each of the two cases adds one press that waited for activation, which the final check counts.
  appkit::NSApplication::shared().deactivate();
  settle();
  ASSERT_FALSE(appkit::NSApplication::shared().isActive());
  long waited = WindowDragRegion::activatingPresses();
  struct Case {
    const char* name;
    bool clickable;
    int drags;
    size_t clicks;
  } cases[] = {{"a plain region moves the window once", false, 1, 0},
               {"a clickable region sends one click", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    region_->clickable = c.clickable;
    int before = appkit::testing::windowServerDrags();
    appkit::testing::click(window_, inBand(200));
    settle();
    EXPECT_EQ(appkit::testing::windowServerDrags() - before, c.drags);
    EXPECT_EQ(takeViewEvents().size(), c.clicks);
  }
  EXPECT_EQ(WindowDragRegion::activatingPresses(), waited + 2);
}

TEST_F(WindowDragTest, AClickableRegionTellsAClickFromADragByThreePoints) {
  appkit::NSApplication::shared().activateIgnoringOtherApps(true);
  window_->makeKeyAndOrderFront(nullptr);
  region_->clickable = true;
  settle();
  struct Case {
    double distance;
    int drags;
    size_t clicks;
  } cases[] = {{2.9, 0, 1}, {3.0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    int before = appkit::testing::windowServerDrags();
    appkit::testing::drag(window_, inBand(200), NSPoint{200 + c.distance, inBand(200).y}, 1);
    settle();
    EXPECT_EQ(appkit::testing::windowServerDrags() - before, c.drags);
    EXPECT_EQ(takeViewEvents().size(), c.clicks);
  }
}

TEST_F(WindowDragTest, ADoubleClickFollowsTheUsersSettingAtTheSecondRelease) {
  appkit::NSApplication::shared().activateIgnoringOtherApps(true);
  window_->makeKeyAndOrderFront(nullptr);
  settle();
  // The user's title-bar action is read from the global defaults. A null value means the setting
  // is unset, which zooms.
  foundation::UserDefaults global("NSGlobalDomain");
  struct Case {
    const char* name;
    velto::Value action;
    bool titleBarDoubleClick;
    bool zoomed, miniaturized;
    std::vector<std::string> events;
  } cases[] = {
      {"zoom by default", velto::Value(), true, true, false, {}},
      {"the user's Minimize", velto::Value("Minimize"), true, false, true, {}},
      {"the user's None", velto::Value("None"), true, false, false, {}},
      {"the region handles it itself", velto::Value("Minimize"), false, false, false, {"7 onRegionDoubleClick"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is restored to its normal state before each case, so zoomed and miniaturized come
    // from this case alone.
    if (window_->isMiniaturized()) window_->deminiaturize(nullptr);
    if (window_->isZoomed()) window_->zoom(nullptr);
    settle();
    global.setObject(c.action, "AppleActionOnDoubleClick");
    region_->titleBarDoubleClick = c.titleBarDoubleClick;
    // The two presses have click counts 1 and 2. The action runs at the second release.
    appkit::testing::click(window_, inBand(200), 0, 1);
    appkit::testing::click(window_, inBand(200), 0, 2);
    settle();
    EXPECT_EQ(window_->isZoomed(), c.zoomed);
    EXPECT_EQ(window_->isMiniaturized(), c.miniaturized);
    EXPECT_EQ(takeViewEvents(), c.events);
  }
  // The global setting is cleared so it cannot affect later tests.
  global.setObject(velto::Value(), "AppleActionOnDoubleClick");
}


// The window is made active and key, and the app events from SetUp are drained, so each test sees
// only its own events.
class WindowMoveTest : public WindowDragTest {
 protected:
  void SetUp() override {
    WindowDragTest::SetUp();
    appkit::NSApplication::shared().activateIgnoringOtherApps(true);
    window_->makeKeyAndOrderFront(nullptr);
    settle();
    appEvents();
  }
  appkit::EventRef mouse(appkit::NSEventType type, NSPoint at) {
    // Each mouse event is a single click at the current time in this window.
    return appkit::NSEvent::mouseEvent(type, at, 0, now(), window_->windowNumber(), 1);
  }
  double now() { return appkit::CACurrentMediaTime(); }
  std::vector<std::string> appEventTypes() {
    std::vector<std::string> types;
    for (const std::string& line : appEvents()) {
      velto::Value v = velto::parseJSON(line).value();
      types.push_back(v["type"].asString());
    }
    return types;
  }
  // A press on the region with the button held: the down alone reaches the app.
  void holdPressOnRegion() {
    // Only the down is posted, so the button is still held when the completion checks.
    appkit::NSApplication::shared().postEvent(mouse(appkit::NSEventType::leftMouseDown, inBand(200)));
    settle();
  }
};

TEST_F(WindowMoveTest, OnSystemsBeforeTheReplacementDragsStayTheSystemsOwn) {
  // The version is set before install, because replacesNativeDrag caches its answer and 27.1 is
  // below 27.2.
  appkit::testing::setOperatingSystemVersion(appkit::OperatingSystemVersion{27, 1, 0});
  installWindowMoveFallback();
  EXPECT_FALSE(WindowMove::replacesNativeDrag());
  appkit::testing::setSkyLightAvailable(false);
  int before = appkit::testing::windowServerDrags();
  appkit::testing::click(window_, inBand(200));
  settle();
  EXPECT_EQ(appkit::testing::windowServerDrags() - before, 1);  // the system's own drag
  EXPECT_THAT(appEventTypes(), ::testing::IsEmpty());
  appkit::testing::setSkyLightAvailable(true);
}

TEST_F(WindowMoveTest, APressTheWindowServerOwnsReturnsAtOnceWithoutAnyEvent) {
  installWindowMoveFallback();
  ASSERT_TRUE(WindowMove::replacesNativeDrag());
  // The press falls on the open region, so the window server owns it: the app neither drags nor
  // reports anything.
  ServerWindowDrag::refresh(window_);
  int before = appkit::testing::windowServerDrags();
  appkit::testing::click(window_, inBand(200));
  settle();
  EXPECT_EQ(appkit::testing::windowServerDrags() - before, 0);
  EXPECT_THAT(appEventTypes(), ::testing::IsEmpty());
}

TEST_F(WindowMoveTest, TheSystemsDragEndsNativeAfterTheReleaseAndIsTakenOverWhileTheButtonIsHeld) {
  installWindowMoveFallback();
  // With the framework unavailable, no press is owned by the server, so each press goes to the
  // completion-based drag.
  appkit::testing::setSkyLightAvailable(false);
  ServerWindowDrag::testing::reset();
  // The click's release comes before the completion runs, so the system's drag is reported as
  // native.
  appkit::testing::click(window_, inBand(200));
  settle();
  EXPECT_THAT(appEventTypes(), ::testing::ElementsAre("windowDragNative"));

  // With the button held, the completion takes the drag over. The follow has ended by the time
  // settle returns, because no more events come.
  holdPressOnRegion();
  EXPECT_THAT(appEventTypes(), ::testing::ElementsAre("windowDragTakeover"));
  EXPECT_FALSE(WindowMove::testing::isFollowing());
  appkit::NSApplication::shared().postEvent(mouse(appkit::NSEventType::leftMouseUp, inBand(200)));
  settle();

  // A newer press before the first one's completion makes that completion do nothing.
  auto& app = appkit::NSApplication::shared();
  // The first pair's completion finds a newer press stamped 0.01 s later and does nothing. The
  // held newer press then gives the single takeover.
  app.postEvent(mouse(appkit::NSEventType::leftMouseDown, inBand(200)));
  app.postEvent(mouse(appkit::NSEventType::leftMouseUp, inBand(200)));
  auto newer = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, inBand(210), 0, now() + 0.01,
                                           window_->windowNumber(), 1);
  app.postEvent(newer);
  settle();
  EXPECT_THAT(appEventTypes(), ::testing::ElementsAre("windowDragTakeover"));
  app.postEvent(mouse(appkit::NSEventType::leftMouseUp, inBand(210)));
  settle();
  appkit::testing::setSkyLightAvailable(true);
}

TEST_F(WindowMoveTest, AFollowedDragMovesTheWindowWithThePointerAndLeavesTheReleaseQueued) {
  installWindowMoveFallback();
  struct Case {
    const char* name;
    double dx, dy;
    bool moves;
  } cases[] = {{"a move by a few points", 40, -30, true}, {"less than half a point", 0.4, 0.2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSPoint origin = window_->frame().origin;
    int willDrag = 0;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        WindowMove::kWillDrag, window_.get(), [&](const foundation::Notification&) { ++willDrag; });
    auto& app = appkit::NSApplication::shared();
    auto press = mouse(appkit::NSEventType::leftMouseDown, inBand(200));
    NSPoint end{200 + c.dx, inBand(200).y + c.dy};
    // All drags and the release are queued before follow is called, so follow consumes them in one
    // call.
    app.postEvent(mouse(appkit::NSEventType::leftMouseDragged, NSPoint{200 + c.dx / 2, inBand(200).y + c.dy / 2}));
    app.postEvent(mouse(appkit::NSEventType::leftMouseDragged, end));
    auto release = mouse(appkit::NSEventType::leftMouseUp, end);
    app.postEvent(release);
    // Movements of 0.4 and 0.2 round to the same origin, so no kWillDrag and no windowDragLoop are
    // sent.
    EXPECT_TRUE(WindowMove::follow(window_, press, VeltoConsentStamp::begin(), std::nullopt, false));
    // The release is back at the front for the view under the pointer.
    EXPECT_EQ(app.nextEventMatchingMask(~0ull), release);
    NSPoint moved = window_->frame().origin;
    EXPECT_NEAR(moved.x - origin.x, c.moves ? c.dx : 0, 1);
    EXPECT_NEAR(moved.y - origin.y, c.moves ? c.dy : 0, 1);
    EXPECT_EQ(willDrag, c.moves ? 1 : 0);
    EXPECT_EQ(appEventTypes(), c.moves ? std::vector<std::string>{"windowDragLoop"} : std::vector<std::string>{});
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    settle();
  }
}

TEST_F(WindowMoveTest, AWindowDraggedUpwardsStopsAtTheVisibleTopAndAppKitsEchoesDoNotMoveItBack) {
  installWindowMoveFallback();
  ASSERT_TRUE(WindowMove::holdsPlacement());
  appkit::ScreenRef screen = window_->screen();
  ASSERT_TRUE(screen);
  // The window starts near the bottom of the visible frame, and the release lies 5000 points above
  // it. With no screen above, place() clamps the top to the visible frame.
  window_->setFrameOrigin(NSPoint{screen->visibleFrame().minX() + 20, screen->visibleFrame().minY() + 10});
  auto& app = appkit::NSApplication::shared();
  auto press = mouse(appkit::NSEventType::leftMouseDown, inBand(200));
  NSPoint end{200, inBand(200).y + 5000};
  app.postEvent(mouse(appkit::NSEventType::leftMouseUp, end));
  appkit::NSEvent::setMouseLocationForTesting(window_->convertPointToScreen(inBand(200)));
  ASSERT_TRUE(WindowMove::follow(window_, press, VeltoConsentStamp::begin(), std::nullopt, false));
  EXPECT_LE(window_->frame().maxY(), screen->visibleFrame().maxY());
  // The recorded final frame is inside the drain window, so it counts as an echo. The unrelated
  // rect that follows erases the record.
  EXPECT_TRUE(WindowMove::echoesPlacement(window_, window_->frame()));
  EXPECT_FALSE(WindowMove::echoesPlacement(window_, NSRect::make(0, 0, 10, 10)));
  // The first frame that is no echo drops the record.
  EXPECT_FALSE(WindowMove::echoesPlacement(window_, window_->frame()));
}

}  // namespace
