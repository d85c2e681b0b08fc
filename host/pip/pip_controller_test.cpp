// The controller around the engine's picture-in-picture window, driven as the user would: presses,
// drags and releases posted to the application, on the virtual clock, with the window's places
// pinned after each step and the gesture log and page events read back.
#include "host/pip/pip_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include <filesystem>

#include "base/files.h"
#include "base/json.h"
#include "host/pip/control_presses.h"
#include "host/pip/gesture_log.h"
#include "host/pip/pip_overlay.h"
#include "host/pip/pip_resize_cursor.h"
#include "host/pip/pip_windows.h"
#include "host/pip/pip_zoom.h"
#include "host/windows/window_controller.h"
#include "host/windows/windows_test_support.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"
#include "platform/engine/window.h"
#include "platform/foundation/user_defaults.h"
#include "platform/modules/react_view.h"
#include "platform/runtime/class.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using appkit::NSEventType;
using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;

class PictureInPictureTest : public velto_windows::testing::WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    velto_pip::testing::ResetGestureLog();
    velto_pip::testing::ResetPictureInPicture();
    foundation::UserDefaults::standard().removeObjectForKey("VCPictureInPictureKeepOnTop");
    foundation::UserDefaults::standard().removeObjectForKey("VCPictureInPictureThrow");
    view_ = pageIn(appWindow(), "https://video.test/watch");
    ASSERT_TRUE(engine::testing::openPictureInPicture(view_->tab()));
    idle();
    window_ = view_->tab()->pictureInPictureWindow();
    ASSERT_TRUE(window_);
    controller_ = VeltoPiPController::forWindow(window_);
    ASSERT_TRUE(controller_);
    visible_ = appkit::NSScreen::mainScreen()->visibleFrame();
  }
  void TearDown() override {
    if (view_->tab()) view_->tab()->exitPictureInPicture();
    idle();
    controller_.reset();
    window_.reset();
    view_.reset();
    WindowsTest::TearDown();
  }

  // A press at a point of the window (window coordinates) and moves in screen points, each step
  // `spacing` seconds after the last, then the release where the last move ended.
  void drag(NSPoint from, std::vector<NSPoint> moves, double spacing = 0.2, long clicks = 1) {
    double t = velto_pip::Uptime();
    auto post = [&](NSEventType type, NSPoint screen, double pressure) {
      NSPoint local = window_->convertPointFromScreen(screen);
      appkit::NSApplication::shared().postEvent(
          appkit::NSEvent::mouseEvent(type, local, 0, t, window_->windowNumber(), clicks, pressure));
      idle();
    };
    NSPoint at = window_->convertPointToScreen(from);
    post(NSEventType::leftMouseDown, at, 1);
    for (NSPoint m : moves) {
      t += spacing;
      at = {at.x + m.x, at.y + m.y};
      post(NSEventType::leftMouseDragged, at, 1);
    }
    post(NSEventType::leftMouseUp, at, 0);
  }
  void click(NSPoint inWindow, long clicks = 1) { drag(inWindow, {}, 0.2, clicks); }
  void wait(double seconds) {
    foundation::RunLoop::main().advance(std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)));
  }
  std::vector<std::string> pageEvents(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : log_->lines)
      if (line.rfind(name + " ", 0) == 0) out.push_back(line);
    return out;
  }

  std::shared_ptr<VeltoWebView> view_;
  appkit::WindowRef window_;
  std::shared_ptr<VeltoPiPController> controller_;
  NSRect visible_;
};

TEST_F(PictureInPictureTest, EnteringTakesChargeOfTheEngineWindowOnceAndTellsTheUI) {
  EXPECT_EQ(window_->level(), appkit::NSWindowLevel::floating);  // kept on top when nothing is stored
  EXPECT_FALSE(window_->isOpaque());
  EXPECT_EQ(window_->contentView()->layer()->cornerRadius, 6);
  EXPECT_EQ(controller_->host(), "video.test");
  EXPECT_TRUE(velto_pip::JoinsFullScreenSpaces(window_));
  auto opened = pageEvents("pictureInPicture");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_THAT(opened[0], HasSubstr("\"active\":true"));
  EXPECT_THAT(opened[1], HasSubstr("\"leftTab\":false"));
  EXPECT_THAT(opened[1], HasSubstr("\"epoch\""));
  // Found again (a second notice), the window keeps its controller and the UI hears nothing new.
  velto_pip::VideoEntered(view_, "video.test", VeltoConsentStamp::begin());
  idle();
  EXPECT_EQ(VeltoPiPController::forWindow(window_), controller_);
  EXPECT_EQ(pageEvents("pictureInPicture").size(), 2u);
  std::string log = velto_pip::GestureLog();
  EXPECT_THAT(log, HasSubstr("pip opened kind=video by=- auto=0"));
  EXPECT_THAT(log, HasSubstr("video window=" + std::to_string(window_->windowNumber()) + " size=320x180"));

  // The menu, and keep on top turned off becomes the default of the next window.
  auto menu = controller_->menu();
  ASSERT_EQ(menu->items().size(), 3u);
  EXPECT_EQ(menu->items()[0]->title, "Back to Tab");
  EXPECT_TRUE(menu->items()[0]->enabled);
  EXPECT_EQ(menu->items()[2]->state, appkit::NSControlStateValueOn);
  controller_->toggleKeepOnTop();
  EXPECT_EQ(window_->level(), appkit::NSWindowLevel::normal);
  EXPECT_FALSE(foundation::UserDefaults::standard().boolForKey("VCPictureInPictureKeepOnTop"));
}

TEST_F(PictureInPictureTest, TheSystemLeavesAReachableFrameWhereTheControllerPutIt) {
  // A second screen right above the main one: a window across the two is reachable, though the
  // system's own rule (title bar below the given screen's visible top) would pull it down.
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1440, 900), NSRect::make(0, 0, 1440, 875), 2, "Built-in"},
                                {NSRect::make(0, 900, 1440, 900), NSRect::make(0, 900, 1440, 900), 2, "Above"}});
  struct ScreensBack {
    ~ScreensBack() { appkit::NSScreen::resetScreens(); }
  } back;
  auto lower = appkit::NSScreen::screens()[0];
  // Another frameless engine window, with no controller: the system's rule applies whatever the frame.
  auto plain = appkit::NSWindow::make(NSRect::make(100, 100, 320, 180), appkit::NSWindowStyleMask::resizable,
                                      engine::ZozuvIzirWindow::framelessNativeWindowClass());
  struct Case {
    const char* name;
    double proposedY;
    double pipY, plainY;  // where each window's frame ends up
  };
  const Case cases[] = {
      {"across the two screens", 785, 785, 695},
      {"within the lower screen", 200, 200, 200},
      // Sticking out above every visible frame: the system's rule for both.
      {"above the upper screen", 1700, 695, 695},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NSRect proposed = NSRect::make(400, c.proposedY, 320, 180);
    NSRect kept = window_->constrainFrameRect(proposed, lower);
    EXPECT_EQ(kept.origin.y, c.pipY);
    EXPECT_EQ(kept.origin.x, 400);
    EXPECT_EQ(plain->constrainFrameRect(proposed, lower).origin.y, c.plainY);
  }
}

TEST_F(PictureInPictureTest, ADragPastTheRightEdgeStashesAndAClickOnTheHandleBringsItBack) {
  NSRect start = window_->frame();
  drag({160, 90}, {{300, 0}, {300, 0}});
  // Still, the drag ends beyond the edge: the settle 0.12 s later tucks it, 28 points showing.
  wait(1);
  EXPECT_EQ(controller_->stashedEdge(), 1);
  EXPECT_EQ(window_->frame().minX(), visible_.maxX() - 28);
  EXPECT_EQ(window_->frame().minY(), start.minY());
  EXPECT_FALSE(controller_->overlay()->handle()->isHidden());
  EXPECT_EQ(controller_->overlay()->handle()->frame().minX(), 0);
  EXPECT_THAT(pageEvents("pictureInPictureReleased"), Contains(HasSubstr("\"outcome\":\"tuck\"")));
  // Stashed windows don't skip; a click on the strip unstashes, 16 points in from the edge.
  click({10, 90});
  wait(2);
  EXPECT_EQ(controller_->stashedEdge(), 0);
  EXPECT_TRUE(controller_->overlay()->handle()->isHidden());
  EXPECT_EQ(window_->frame().maxX(), visible_.maxX() - 16);
  EXPECT_EQ(pageEvents("pictureInPictureUnstashed").size(), 1u);
  EXPECT_TRUE(pageEvents("pictureInPictureSkip").empty());
  std::string log = velto_pip::GestureLog();
  EXPECT_THAT(log, HasSubstr("press window=" + std::to_string(window_->windowNumber()) + " clicks=1"));
  EXPECT_THAT(log, HasSubstr("-> grab"));
  EXPECT_THAT(log, HasSubstr("handle=1"));
}

TEST_F(PictureInPictureTest, AFlingThrowsTheWindowIntoTheCornerItPointsAtAndItSettlesThere) {
  // From the bottom right, quickly up and to the left: the spring takes it to the top-left spot.
  drag({160, 90}, {{-20, 10}, {-20, 10}, {-20, 10}}, 0.02);
  wait(3);
  NSRect f = window_->frame();
  EXPECT_EQ(f.minX(), visible_.minX() + 10);
  EXPECT_EQ(f.maxY(), visible_.maxY() - 10);
  EXPECT_EQ(controller_->cornerRadius(), 9);
  EXPECT_EQ(window_->contentView()->layer()->cornerRadius, 9);
  auto info = controller_->throwInfo();
  EXPECT_EQ(info["lastThrow"]["corner"].asString(), "topLeft");
  EXPECT_TRUE(info["lastThrow"].find("settledAfter"));
  EXPECT_FALSE(info["lastThrow"]["frames"].asArray().empty());
  EXPECT_EQ(info["lastRelease"]["outcome"].asString(), "corner");
  EXPECT_THAT(pageEvents("pictureInPictureReleased"), Contains(HasSubstr("\"outcome\":\"corner\"")));
  EXPECT_EQ(pageEvents("pictureInPictureDragged").size(), 1u);
  // With throws off the same fling only places the window.
  foundation::UserDefaults::standard().setBool(false, "VCPictureInPictureThrow");
  NSRect before = window_->frame();
  drag({160, 90}, {{200, -30}, {200, -30}}, 0.02);
  wait(1);
  EXPECT_EQ(window_->frame().minX(), before.minX() + 400);
  EXPECT_EQ(controller_->throwInfo()["lastRelease"]["outcome"].asString(), "placed");
}

TEST_F(PictureInPictureTest, ClicksOnTheSidesSkipTheVideoAndTheMiddleNeverDoes) {
  struct Case {
    double x;
    long clicks;
    double seconds;
  };
  // 320 points wide: the middle 80 points (120 to 200) never skip.
  const Case cases[] = {{20, 1, -10}, {300, 1, 10}, {120, 1, 0}, {200, 1, 0}, {300, 2, 10}, {160, 2, 0}};
  size_t skips = 0;
  for (const auto& c : cases) {
    click({c.x, 90}, c.clicks);
    wait(0.5);
    auto media = engine::testing::mediaCalls(view_->tab());
    if (c.seconds == 0) {
      EXPECT_EQ(media.size(), skips) << c.x;
      continue;
    }
    ASSERT_EQ(media.size(), ++skips) << c.x;
    EXPECT_THAT(media.back(), HasSubstr("\"seconds\":" + std::to_string(static_cast<int>(c.seconds))));
  }
  EXPECT_EQ(window_->frame(), NSRect::make(visible_.maxX() - 336, visible_.minY() + 16, 320, 180));
  auto info = controller_->skipInfo();
  EXPECT_EQ(info["count"].asInt(), 3);
  EXPECT_EQ(info["lastSkip"]["clickCount"].asInt(), 2);
  EXPECT_EQ(pageEvents("pictureInPictureSkip").size(), 3u);
}

TEST_F(PictureInPictureTest, APinchOverTheWindowZoomsItAboutThePointerAndIsLogged) {
  NSRect start = window_->frame();
  NSPoint centre{start.width() / 2, start.height() / 2};
  auto pinch = [&](appkit::NSEventPhase phase, double magnification, double at) {
    appkit::NSEvent::GestureFields g;
    g.magnification = magnification;
    g.phase = phase;
    appkit::NSApplication::shared().postEvent(appkit::NSEvent::gestureEvent(
        NSEventType::magnify, centre, 0, at, window_->windowNumber(), g));
    idle();
  };
  double t = velto_pip::Uptime();
  pinch(appkit::NSEventPhase::began, 0, t);
  pinch(appkit::NSEventPhase::changed, 0.25, t + 0.01);
  pinch(appkit::NSEventPhase::changed, 0.25, t + 0.02);
  pinch(appkit::NSEventPhase::ended, 0, t + 0.03);
  NSRect f = window_->frame();
  EXPECT_EQ(f.width(), 500);
  EXPECT_EQ(f.height(), 281);
  // Near the right and bottom edges (16 points), those edges stay.
  EXPECT_EQ(f.maxX(), start.maxX());
  EXPECT_EQ(f.minY(), start.minY());
  std::string log = velto_pip::GestureLog();
  EXPECT_THAT(log, HasSubstr("pinch began fromOtherApp=0"));
  EXPECT_THAT(log, HasSubstr("-> window " + std::to_string(window_->windowNumber())));
  EXPECT_THAT(log, HasSubstr("pinch ended fromOtherApp=0 window=" + std::to_string(window_->windowNumber()) +
                             " steps=3 magnification=+0.500"));
  // A stashed window doesn't zoom.
  controller_->stashAt(1);
  wait(1);
  NSRect stashed = window_->frame();
  pinch(appkit::NSEventPhase::began, 0.5, t + 1);
  EXPECT_EQ(window_->frame(), stashed);
}

TEST_F(PictureInPictureTest, TheEngineButtonAndTheMenuTakeTheVideoBackToItsTab) {
  // The engine's own back button near the top left corner passes through to the engine.
  click({26, window_->frame().height() - 26});
  idle();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(VeltoPiPController::forWindow(window_));
  EXPECT_THAT(pageEvents("activateRequest"), Contains(HasSubstr("\"reason\":\"pictureInPictureBackToTab\"")));
  auto closed = pageEvents("pictureInPicture");
  ASSERT_FALSE(closed.empty());
  EXPECT_THAT(closed.back(), HasSubstr("\"closedBy\":\"backToTab\""));
  EXPECT_THAT(velto_pip::GestureLog(), HasSubstr("passed: Chrome control"));
  EXPECT_THAT(velto_pip::GestureLog(), HasSubstr("pip closed kind=video by=backToTab"));

  // Again, through the menu: the UI hears the activation request and the window closes.
  ASSERT_TRUE(engine::testing::openPictureInPicture(view_->tab()));
  idle();
  auto again = VeltoPiPController::forWindow(view_->tab()->pictureInPictureWindow());
  ASSERT_TRUE(again);
  again->backToTab();
  idle();
  EXPECT_FALSE(view_->tab()->pictureInPictureWindow());
  EXPECT_THAT(pageEvents("activateRequest"), Contains(HasSubstr("\"reason\":\"pictureInPicture\"")));
  EXPECT_THAT(velto_pip::GestureLog(), HasSubstr("activate app: Back to Tab (menu)"));
}

}  // namespace

// What a recording of the app window asks of picture-in-picture: its video window with the
// controller's corner and controls, pictures of pages and of the engine-drawn window, and whether
// the window's profile may be shown at all.
TEST_F(PictureInPictureTest, RecordingsFindTheVideoWindowAndPicturesOfPagesAndEngineWindows) {
  auto app = VeltoWindowController::holding(view_->tab());
  ASSERT_TRUE(app);
  appkit::WindowRef appWindow = app->coreWindow()->window();
  EXPECT_EQ(VeltoWebView::recordingPictureInPictureWindowsOfWindow(appWindow), std::vector<appkit::WindowRef>{window_});
  EXPECT_TRUE(VeltoWebView::recordingPictureInPictureWindowsOfWindow(window_).empty());
  EXPECT_EQ(VeltoWebView::recordingCornerRadiusOfWindow(window_), controller_->cornerRadius());
  EXPECT_EQ(VeltoWebView::recordingControlsOfWindow(window_), std::static_pointer_cast<appkit::NSView>(controller_->overlay()));
  EXPECT_FALSE(VeltoWebView::recordingControlsOfWindow(appWindow));

  // The personal profile may be shown; a window without a controller, or without a profile yet,
  // counts as private, and so does an off-the-record profile.
  auto plain = appkit::NSWindow::make(NSRect::make(100, 100, 320, 180), appkit::NSWindowStyleMask::resizable);
  EXPECT_FALSE(VeltoWebView::recordingWindowIsPrivate(appWindow));
  EXPECT_TRUE(VeltoWebView::recordingWindowIsPrivate(plain));
  auto bare = engine::ZozuvIzirWindow::make(NSRect::make(0, 0, 400, 300));
  VeltoWindowController::attach(bare->window(), std::make_shared<VeltoWindowController>(bare));
  EXPECT_TRUE(VeltoWebView::recordingWindowIsPrivate(bare->window()));
  bare->setActiveProfile(std::make_shared<engine::ZozuvIzirProfile>("", "", true, profile_));
  EXPECT_TRUE(VeltoWebView::recordingWindowIsPrivate(bare->window()));

  // A shown page answers a bitmap at half its size, later; a hidden one nothing, at once.
  auto other = pageIn(this->appWindow(), "https://pages.test/", "k2");
  ASSERT_TRUE(other->recordingShowsPage());
  appkit::NSSize size = other->tab()->view()->frame().size;
  std::optional<appkit::CGImageRef> page;
  other->copyRecordingPicture([&](appkit::CGImageRef image) { page = image; });
  EXPECT_FALSE(page);
  idle();
  ASSERT_TRUE(page && *page);
  EXPECT_EQ((*page)->width(), static_cast<uint32_t>(std::ceil(size.width / 2)));
  EXPECT_EQ((*page)->height(), static_cast<uint32_t>(std::ceil(size.height / 2)));
  other->setHidden(true);
  page.reset();
  other->copyRecordingPicture([&](appkit::CGImageRef image) { page = image; });
  ASSERT_TRUE(page);
  EXPECT_FALSE(*page);

  // The engine draws its video window and answers its picture; the app's own windows it doesn't.
  std::map<std::string, appkit::CGImageRef> windows;
  VeltoWebView::copyRecordingPictureOfWindow(window_, [&](appkit::CGImageRef image) { windows["video"] = image; });
  VeltoWebView::copyRecordingPictureOfWindow(plain, [&](appkit::CGImageRef image) { windows["plain"] = image; });
  idle();
  ASSERT_EQ(windows.size(), 2u);
  ASSERT_TRUE(windows["video"]);
  double scale = window_->backingScaleFactor();
  EXPECT_EQ(windows["video"]->width(), static_cast<uint32_t>(std::ceil(window_->contentView()->bounds().size.width * scale)));
  EXPECT_FALSE(windows["plain"]);
  plain->close();
}

// The resize cursor follows the pointer over the window's edges, as the user moves it there with
// the app in the background, and keeps out of presses, stashed windows and a disabled switch.
TEST_F(PictureInPictureTest, TheResizeCursorShowsOnTheEdgesAndCountsWhatItShowed) {
  auto cursor = controller_->resizeCursor();
  ASSERT_TRUE(cursor);
  appkit::NSCursor::resetForTesting();
  double w = window_->frame().width(), h = window_->frame().height();
  auto move = [&](NSPoint p) {
    appkit::NSApplication::shared().postEvent(
        appkit::NSEvent::mouseEvent(NSEventType::mouseMoved, p, 0, velto_pip::Uptime(), window_->windowNumber(), 0, 0));
    idle();
  };
  // A probe's field, copied out of the record.
  auto probe = [&](const char* key) { return Value(Value(cursor->probe())[key]); };
  struct Case {
    NSPoint at;
    appkit::CursorRef cursor;
  };
  const Case cases[] = {
      {{w - 1, h / 2}, appkit::NSCursor::resizeLeftRightCursor()},
      {{w / 2, 1}, appkit::NSCursor::resizeUpDownCursor()},
      {{1, h - 1}, appkit::NSCursor::crosshairCursor()},  // no private diagonal cursor here
      {{w / 2, h / 2}, appkit::NSCursor::arrowCursor()},
  };
  for (const Case& c : cases) {
    move(c.at);
    EXPECT_EQ(appkit::NSCursor::currentCursor(), c.cursor) << c.at.x << "," << c.at.y;
  }
  // One showing from the first edge on to the middle: moving between edges doesn't count again.
  EXPECT_FALSE(cursor->showing());
  EXPECT_EQ(probe("shown"), Value(1));
  EXPECT_EQ(probe("backgroundCursorResult"), Value(-99));

  // The engine window's cursor update over an edge is taken; elsewhere it runs as before.
  window_->send(appkit::sel::cursorUpdate,
                appkit::NSEvent::mouseEvent(NSEventType::mouseMoved, {w - 1, h / 3}, 0, 0, window_->windowNumber(), 0, 0));
  EXPECT_TRUE(cursor->showing());
  EXPECT_EQ(appkit::NSCursor::currentCursor(), appkit::NSCursor::resizeLeftRightCursor());
  // Disabled while showing: the arrow comes back and the edges stay plain.
  cursor->setEnabled(false);
  EXPECT_FALSE(cursor->showing());
  EXPECT_EQ(appkit::NSCursor::currentCursor(), appkit::NSCursor::arrowCursor());
  EXPECT_FALSE(cursor->follow({w - 1, h / 2}));
  cursor->setEnabled(true);
  // Stashed, the window doesn't resize from the pointer at all.
  controller_->stashAt(1);
  wait(1);
  EXPECT_FALSE(cursor->follow({1, h / 2}));
  EXPECT_EQ(probe("resizes"), Value(false));
  controller_->unstash();
  wait(1);
  EXPECT_EQ(probe("resizes"), Value(true));

  // The probe walks in from outside each edge.
  Value edges = probe("edges");
  ASSERT_EQ(edges.asArray().size(), 6u);
  for (const auto& edge : edges.asArray()) {
    if (edge["edge"] != Value("right")) continue;
    std::map<double, std::string> seen;
    for (const auto& point : edge["points"].asArray()) seen[point["in"].asDouble()] = point["cursor"].asString();
    EXPECT_EQ(seen[-6], "");
    EXPECT_EQ(seen[-3], "right");
    EXPECT_EQ(seen[1], "right");
    EXPECT_EQ(seen[14], "");
  }
  EXPECT_EQ(probe("size"), Value(velto_pip::SizeText(window_->frame().size)));

  // A live resize begun from inside the window with no resize cursor showing is counted, and the
  // UI hears how it began.
  log_->take();
  cursor->stopShowing(nullptr);
  appkit::NSEvent::setMouseLocationForTesting(window_->convertPointToScreen({w / 2, h / 2}));
  foundation::NotificationCenter::defaultCenter().post(appkit::NSWindowWillStartLiveResizeNotification,
                                                       static_cast<const runtime::Object*>(window_.get()));
  auto resized = pageEvents("pictureInPictureResized");
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_THAT(resized[0], HasSubstr("\"inside\":true"));
  EXPECT_THAT(resized[0], HasSubstr("\"cursorShown\":false"));
  EXPECT_EQ(probe("resizeStartsWithoutCursor"), Value(1));
  EXPECT_EQ(probe("resizeStarts"), Value(1));
}

// The stash handle darkens under the pointer, shows the pointing hand, and lays its chevron out
// pointing back into the screen.
TEST_F(PictureInPictureTest, TheStashHandleTracksThePointerAndPointsBackIntoTheScreen) {
  controller_->stashAt(1);
  wait(1);
  auto handle = controller_->overlay()->handle();
  ASSERT_FALSE(handle->isHidden());
  controller_->overlay()->layout();
  handle->layout();
  EXPECT_EQ(handle->frame(), NSRect::make(0, 0, 28, window_->frame().height()));
  EXPECT_EQ(handle->chevron()->frame(), NSRect::make(6, std::floor((window_->frame().height() - 28) / 2), 16, 28));
  ASSERT_EQ(handle->trackingAreas().size(), 1u);
  EXPECT_EQ(handle->trackingAreas()[0]->options(), 0x285u);
  auto move = [&](NSPoint p) {
    appkit::NSApplication::shared().postEvent(
        appkit::NSEvent::mouseEvent(NSEventType::mouseMoved, p, 0, velto_pip::Uptime(), window_->windowNumber(), 0, 0));
    idle();
  };
  move({10, 90});
  EXPECT_TRUE(handle->hovered());
  EXPECT_EQ(handle->layer()->backgroundColor.alpha, 0.7);
  handle->send(appkit::sel::cursorUpdate, appkit::EventRef());
  EXPECT_EQ(appkit::NSCursor::currentCursor(), appkit::NSCursor::pointingHandCursor());
  move({200, 90});
  EXPECT_FALSE(handle->hovered());
  EXPECT_EQ(handle->layer()->backgroundColor.alpha, 0.5);
}

// An assistive technology's press on a UI control backs the UI's later request as a key press
// would: once, for that control, in that window, for two seconds.
TEST_F(PictureInPictureTest, AnAccessibilityPressOnAControlBacksOneRequest) {
  runtime::Class& buttonClass = runtime::Class::named("PiPTestButton", &modules::ReactView::runtimeClass());
  buttonClass.property("reactTag", [](const runtime::Object&) { return Value(42); });
  auto button = std::make_shared<modules::ReactView>(buttonClass);
  auto app = VeltoWindowController::holding(view_->tab())->coreWindow()->window();
  app->contentView()->addSubview(button);
  velto_web_view::InstallControlPressMonitor();
  constexpr runtime::Selector<bool()> press{"accessibilityPerformPress"};
  EXPECT_FALSE(button->send(press));  // the container's own answer comes back
  EXPECT_EQ(velto_web_view::TakeControlPress(0, 41, app), 0);
  EXPECT_EQ(velto_web_view::TakeControlPress(0, 42, window_), 0);
  EXPECT_GT(velto_web_view::TakeControlPress(0, 42, app), 0);
  EXPECT_EQ(velto_web_view::TakeControlPress(0, 42, app), 0);  // used up
  button->send(press);
  wait(2.5);
  EXPECT_EQ(velto_web_view::TakeControlPress(0, 42, app), 0);  // too old
  // A view inside web content is no control.
  auto inPage = std::make_shared<modules::ReactView>(buttonClass);
  view_->addSubview(inPage);
  EXPECT_FALSE(velto_web_view::ControlTag(inPage));
  EXPECT_EQ(velto_web_view::ControlTag(button), 42);
}

// Two-finger swipes, played as the trackpad sends them: the window follows the fingers, a quick
// last step or a fast coast throws it into a corner, a slow one leaves it placed (told 0.3 s
// later), and wheels, Command and a switched-off throw leave the scroll to the page.
TEST_F(PictureInPictureTest, SwipesMoveTheWindowAndEndThrownPlacedOrPassedToThePage) {
  struct Case {
    const char* name;
    std::vector<std::string> swipe;
    const char* logged;
    const char* outcome;  // null: nothing released
    double moved;         // the window's move left once settled, when placed
  };
  const Case cases[] = {
      {"quick last step", {"-200", "0", "10"}, "swipe began", "corner", 0},
      {"slow, no coast", {"-50", "0", "10"}, "swipe began", "placed", 50},
      {"slow, fast coast", {"-50", "0", "10", "momentum"}, "swipe momentum", "corner", 0},
      {"mouse wheel", {"-200", "0", "10", "wheel"}, "passed: not precise", nullptr, 0},
      {"command held", {"-200", "0", "10", "command"}, "passed: command held", nullptr, 0},
  };
  NSRect home = window_->frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_->setFrame(home, true);
    wait(1);
    velto_pip::testing::ResetGestureLog();
    log_->take();
    controller_->devSwipe(c.swipe);
    wait(0.2);
    if (c.outcome && std::string(c.outcome) == "placed") {
      // Placed after the 0.08 s wait for momentum, and told only 0.3 s after that.
      EXPECT_TRUE(pageEvents("pictureInPictureReleased").empty());
      EXPECT_EQ(window_->frame().minX(), home.minX() - c.moved);
    }
    wait(3);
    EXPECT_THAT(velto_pip::GestureLog(), HasSubstr(c.logged));
    auto released = pageEvents("pictureInPictureReleased");
    if (!c.outcome) {
      EXPECT_TRUE(released.empty());
      EXPECT_EQ(window_->frame(), home);
      continue;
    }
    ASSERT_EQ(released.size(), 1u);
    EXPECT_THAT(released[0], HasSubstr(std::string("\"outcome\":\"") + c.outcome + "\""));
    if (std::string(c.outcome) == "corner")
      EXPECT_EQ(window_->frame().minX(), visible_.minX() + 10);  // thrown to the left corner spot
  }
  // Throwing switched off: the swipe is the page's.
  foundation::UserDefaults::standard().setBool(false, "VCPictureInPictureThrow");
  velto_pip::testing::ResetGestureLog();
  controller_->devSwipe({"-200", "0", "10"});
  wait(1);
  EXPECT_THAT(velto_pip::GestureLog(), HasSubstr("passed: throw off"));
}

// The self-test runs its whole schedule on the window: every step but the engine's remembered
// place (the stand-in writes none) passes, and the report and pictures land in the report folder.
TEST_F(PictureInPictureTest, TheSelfTestStashesAtBothEdgesTogglesKeepOnTopAndGoesBackToTheTab) {
  std::string folder = velto_pip::ReportFolder();
  std::filesystem::remove(folder + "/pip-selftest.json");
  controller_->runSelfTest();
  wait(13);
  auto text = velto::files::readBounded(folder + "/pip-selftest.json", 1 << 20);
  ASSERT_EQ(text.status, velto::files::ReadStatus::ok);
  auto report = velto::parseJSON(text.contents);
  ASSERT_TRUE(report && report->isObject());
  EXPECT_EQ((*report)["host"], Value("video.test"));
  const auto& steps = (*report)["steps"].asArray();
  ASSERT_EQ(steps.size(), 15u);
  for (const auto& step : steps) {
    bool engineFile = step["step"] == Value("Chrome remembers where it was left");
    EXPECT_EQ(step["pass"], Value(!engineFile)) << velto::JSONText(step);
  }
  for (const char* picture : {"rest", "stashed-right", "stashed-left"}) {
    auto png = velto::files::readBounded(folder + "/pip-" + picture + ".png", 1 << 24);
    ASSERT_EQ(png.status, velto::files::ReadStatus::ok) << picture;
    auto image = appkit::CGImage::fromPNG(png.contents);
    ASSERT_TRUE(image) << picture;
    EXPECT_EQ(image->width(), 640u);  // two pixels a point of the 320-point window
  }
}

// The hover test reports the window's look at once and keeps going only while the window shows.
TEST_F(PictureInPictureTest, TheHoverTestReportsTheWindowsLook) {
  std::string folder = velto_pip::ReportFolder();
  std::filesystem::remove(folder + "/pip-hover.json");
  controller_->runHoverSelfTest();
  auto text = velto::files::readBounded(folder + "/pip-hover.json", 1 << 16);
  ASSERT_EQ(text.status, velto::files::ReadStatus::ok);
  auto report = velto::parseJSON(text.contents);
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["hover"], Value("video"));
  EXPECT_EQ((*report)["cornerRadius"], Value(6));
  EXPECT_EQ((*report)["masksToBounds"], Value(true));
  EXPECT_EQ((*report)["opaque"], Value(false));
  EXPECT_EQ((*report)["frame"], Value(velto_pip::RectText(window_->frame())));
  wait(3);  // the pointer rests there while the window shows
}

// A synthetic pinch's frames are counted with their refresh gaps; no cover window comes up here.
TEST_F(PictureInPictureTest, PinchStatisticsCountTheFramesASyntheticPinchApplied) {
  EXPECT_EQ(VeltoPiPZoom::devPinchStats(window_)["gapMsMax"], Value(0));  // nothing applied yet
  VeltoPiPZoom::devPinch(window_, {Value(1.5), Value(5), Value(50)});
  wait(1);
  Value stats = VeltoPiPZoom::devPinchStats(window_);
  EXPECT_EQ(stats["applied"], Value(5));
  EXPECT_NEAR(stats["gapMsMedian"].asDouble(), 20, 0.5);
  EXPECT_NEAR(stats["gapMsMax"].asDouble(), 20, 0.5);
  EXPECT_EQ(stats["standIn"], Value(false));
  EXPECT_EQ(stats["frame"], Value(velto_pip::RectText(window_->frame())));
  EXPECT_EQ(VeltoPiPZoom::devStandInWindow(window_), "?");
}
