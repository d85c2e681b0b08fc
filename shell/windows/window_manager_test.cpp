// The registry end to end on the stand-in engine and AppKit: opening and revealing, placement
// and frame reports, closing, key window and full screen, as the UI hears them.
#include "shell/windows/window_manager.h"

#include <gmock/gmock.h>

#include "platform/appkit/saved_frames.h"
#include "platform/foundation/user_defaults.h"
#include "shell/windows/window_management_test_support.h"

namespace window_management::testing {
namespace {

using ::testing::ElementsAre;

// Drives the window registry end to end through the WindowManagementTest fixture's helpers:
// windows(), contentAppears, wait, settle, windowEvents and call. The tests cover reveal timing
// and key handoff, pending opens, hidden holds, registry queries, setFrame refusals, frame-report
// debouncing, cascading, close flows, animated close, full screen and small windows. browser()
// gives default options that differ only in the focus flag.
shell::OpenWindowOptions browser(bool focus = true) {
  shell::OpenWindowOptions o;
  o.focus = focus;
  return o;
}

class WindowManagerTest : public WindowManagementTest {};

// Until the content appears the window is ordered in at alpha 0 but not key. The UI then hears
// exactly two events: a frame report, then focus.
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

namespace window_management::testing {
namespace {

// Builds default options and lets the lambda set only the fields a test cares about.
shell::OpenWindowOptions options(std::function<void(shell::OpenWindowOptions&)> set) {
  shell::OpenWindowOptions o;
  set(o);
  return o;
}

// With no content the 0.6 s reveal timeout decides: still alpha 0 at 0.5 s, and at 0.65 s revealed
// and made key through focusOnReveal.
TEST_F(WindowManagerTest, AWindowWhoseUINeverDrawsIsRevealedAfterSixTenthsOfASecond) {
  windows().open("w1", browser(), true);
  appkit::WindowRef w = windows().window("w1");
  wait(0.5);
  EXPECT_EQ(w->alphaValue(), 0);
  wait(0.15);
  EXPECT_EQ(w->alphaValue(), 1);
  EXPECT_TRUE(w->isKeyWindow());
}

TEST_F(WindowManagerTest, OpenBehindAWindowWaitsForItsContentOrOneAndAHalfSeconds) {
  windows().open("a", browser(), true);
  auto behindA = options([](auto& o) {
    o.focus = false;
    o.behind = "a";
    o.title = "first";
  });
  windows().open("b", behindA, false);
  // The second open of "b" must replace the queued entry, leaving one pending open with the newer
  // title.
  behindA.title = "second";
  windows().open("b", behindA, false);
  EXPECT_FALSE(windows().window("b"));
  ASSERT_EQ(windows().pending().size(), 1u);
  windows().setTitle("b", "renamed");
  contentAppears("a");
  appkit::WindowRef b = windows().window("b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title(), "renamed");
  EXPECT_TRUE(windows().pending().empty());
  // Ordered directly below its window.
  auto order = appkit::NSApplication::shared().orderedWindows();
  auto a = std::find(order.begin(), order.end(), windows().window("a"));
  ASSERT_NE(a, order.end());
  ASSERT_NE(a + 1, order.end());
  EXPECT_EQ(*(a + 1), b);

  // A window whose UI never draws lets its followers open after 1.5 s.
  windows().open("c", browser(), true);
  windows().open("d", options([](auto& o) {
                   o.focus = false;
                   o.behind = "c";
                 }),
                 false);
  wait(1.4);
  EXPECT_FALSE(windows().window("d"));
  wait(0.2);
  EXPECT_TRUE(windows().window("d"));
}

// Closing b while it is queued must drop its entry, so neither a's content nor the 1.5 s timer
// (covered by the 2 s wait) makes it.
TEST_F(WindowManagerTest, ClosingAPendingOpenCreatesNoWindow) {
  windows().open("a", browser(), true);
  windows().open("b", options([](auto& o) {
                   o.focus = false;
                   o.behind = "a";
                 }),
                 false);
  windows().close("b");
  contentAppears("a");
  wait(2);
  EXPECT_FALSE(windows().window("b"));
}

TEST_F(WindowManagerTest, OpeningARegisteredIdAgainMakesNoSecondWindow) {
  windows().open("w1", browser(), true);
  contentAppears("w1");
  appkit::WindowRef first = windows().window("w1");
  windows().open("w2", browser(), true);
  contentAppears("w2");
  ASSERT_TRUE(windows().window("w2")->isKeyWindow());
  // An unfocused re-open only updates the display and leaves w2 key; the focused re-open then
  // brings the same w1 window key.
  windows().open("w1", options([](auto& o) { o.display = "elsewhere"; }), false);
  EXPECT_EQ(windows().window("w1"), first);
  EXPECT_EQ(windows().record("w1")->display, std::optional<std::string>("elsewhere"));
  EXPECT_TRUE(windows().window("w2")->isKeyWindow());
  windows().open("w1", browser(), true);
  EXPECT_TRUE(first->isKeyWindow());
  EXPECT_EQ(windows().ids().size(), 2u);
}

// The hold is set before the window exists; the reveal leaves it at alpha 0 and click-through
// until setShown lifts the hold with the burst entrance.
TEST_F(WindowManagerTest, AWindowHeldHiddenRevealsInvisibleAndShowsWithTheBurstLater) {
  windows().setShown("w1", false, false);
  windows().open("w1", browser(), true);
  contentAppears("w1");
  appkit::WindowRef w = windows().window("w1");
  EXPECT_EQ(w->alphaValue(), 0);
  EXPECT_TRUE(w->ignoresMouseEvents);
  windows().setShown("w1", true, true);
  EXPECT_EQ(w->alphaValue(), 1);
  EXPECT_FALSE(w->ignoresMouseEvents);
}

// A settings window counts as the key browser window and answers AXDialog. A panel that can't
// become main leaves keyWindowKind at the main browser window, and whenRevealed on an unknown id
// runs at once.
TEST_F(WindowManagerTest, RegistryQueriesFollowTheKeyAndMainWindows) {
  windows().open("s", options([](auto& o) { o.kind = WindowKind::settings; }), true);
  contentAppears("s");
  appkit::WindowRef settings = windows().window("s");
  ASSERT_TRUE(settings && settings->isKeyWindow());
  EXPECT_EQ(windows().keyBrowserWindow(), settings);
  EXPECT_EQ(windows().keyWindowKind(), WindowKind::settings);
  EXPECT_EQ(settings->send(appkit::sel::accessibilitySubrole), "AXDialog");

  windows().open("b", browser(), true);
  contentAppears("b");
  EXPECT_EQ(windows().window("b")->send(appkit::sel::accessibilitySubrole), "AXStandardWindow");
  // A panel: key, never main.
  static runtime::Class& panelClass = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::named("WindowManagerTestPanel", &appkit::NSWindow::runtimeClass());
    c.method(appkit::sel::canBecomeMainWindow, [](runtime::Object&) { return false; });
    return c;
  }();
  auto panel = appkit::NSWindow::make(appkit::NSRect::make(10, 10, 100, 100), appkit::NSWindowStyleMask::titled, panelClass);
  panel->makeKeyAndOrderFront(nullptr);
  ASSERT_TRUE(panel->isKeyWindow());
  EXPECT_EQ(windows().keyWindowKind(), WindowKind::browser);  // the main window is the browser window
  EXPECT_FALSE(windows().closableWindow() == panel);
  EXPECT_FALSE(windows().anyIncognitoWindow());
  bool ran = false;
  windows().whenRevealed("nobody", [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// A zero width, a NaN or a far-out coordinate is refused as "invalid", and a frame away from every
// screen as "offscreen", with no events sent. An oversize frame is clamped to the visible frame,
// and an unknown id answers a null value.
TEST_F(WindowManagerTest, SetFrameRefusesUnusableFramesAndBoundsLargeOnes) {
  windows().open("w1", browser(), true);
  contentAppears("w1");
  windowEvents();
  auto refused = [&](appkit::NSRect frame) {
    velto::Value g = windows().setFrame("w1", frame);
    return g.isObject() && g.asObject().contains("refused") ? g["refused"].asString() : std::string();
  };
  EXPECT_EQ(refused(appkit::NSRect::make(0, 0, 0, 300)), "invalid");
  EXPECT_EQ(refused(appkit::NSRect::make(std::nan(""), 0, 300, 300)), "invalid");
  EXPECT_EQ(refused(appkit::NSRect::make(200000, 0, 300, 300)), "invalid");
  EXPECT_EQ(refused(appkit::NSRect::make(5000, 5000, 300, 300)), "offscreen");
  EXPECT_TRUE(windowEvents().empty());

  velto::Value g = windows().setFrame("w1", appkit::NSRect::make(0, 0, 5000, 5000));
  appkit::NSRect visible = appkit::NSScreen::mainScreen()->visibleFrame();
  appkit::NSRect f = windows().window("w1")->frame();
  EXPECT_EQ(f.width(), visible.width());
  EXPECT_EQ(f.height(), visible.height());
  // The report went out before the answer.
  EXPECT_EQ(windowEvents().size(), 1u);
  EXPECT_EQ(windows().setFrame("nobody", f), velto::Value());
}

// Twenty moves 0.1 s apart send nothing; one frame event follows about 0.25 s after the last move,
// carrying the saved-frame string as lastFrame.
TEST_F(WindowManagerTest, DraggingAWindowForTwoSecondsSendsOneFrameEventAQuarterSecondAfter) {
  windows().open("w1", browser(), true);
  contentAppears("w1");
  windowEvents();
  appkit::WindowRef w = windows().window("w1");
  for (int step = 0; step < 20; ++step) {
    w->setFrameOrigin({w->frame().minX() + 5, w->frame().minY()});
    wait(0.1);
  }
  EXPECT_TRUE(windowEvents().empty());
  wait(0.26);
  auto events = windowEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], ::testing::HasSubstr(R"("type":"frame")"));
  EXPECT_EQ(*windows().lastFrame(), appkit::stringWithSavedFrame(*w));
}

TEST_F(WindowManagerTest, ASecondBrowserWindowCascadesFromTheKeyWindowAndTheFirstTakesTheLastFrame) {
  // reset() makes the registry read the stored last frame again, which the first window takes
  // exactly.
  foundation::UserDefaults::standard().setObject(velto::Value("100 120 700 500 0 0 1440 875"), "VeltoLastWindowFrame");
  window_management::testing::reset();
  windows().open("w1", browser(), true);
  contentAppears("w1");
  appkit::WindowRef first = windows().window("w1");
  EXPECT_EQ(first->frame(), appkit::NSRect::make(100, 120, 700, 500));
  windows().open("w2", browser(), true);
  appkit::NSRect second = windows().window("w2")->frame();
  EXPECT_EQ(second.size, first->frame().size);
  // The second window cascades right and down; down means a lower maxY in AppKit's bottom-left
  // coordinates.
  EXPECT_GT(second.minX(), first->frame().minX());
  EXPECT_LT(second.maxY(), first->frame().maxY());
}

TEST_F(WindowManagerTest, TheCloseButtonAsksTheUIWhichClosesWithoutAnotherEvent) {
  // The UI hears window events only (not app events): the request goes on the channel it hears.
  windows().open("w1", browser(), true);
  contentAppears("w1");
  windowEvents();
  appkit::WindowRef w = windows().window("w1");
  // The button only sends closeRequest; the window stays open until the UI calls close, which
  // sends no further event.
  w->performClose(nullptr);
  settle();
  EXPECT_THAT(windowEvents(), ElementsAre(R"({"id":"w1","type":"closeRequest"})"));
  EXPECT_FALSE(w->isClosed());
  windows().close("w1");
  settle();
  EXPECT_FALSE(windows().window("w1"));
  EXPECT_TRUE(windowEvents().empty());
}

TEST_F(WindowManagerTest, WhenTheUIDoesntHearWindowEventsAUserCloseClosesAtOnce) {
  windows().open("w1", browser(), true);
  contentAppears("w1");
  // The UI hears app events but not window events: the close isn't asked about.
  runtime_.addListener("VeltoShell", "onAppEvent");
  runtime_.removeListeners("VeltoAppWindows", "onWindowEvent");
  settle();
  appkit::WindowRef w = windows().window("w1");
  w->performClose(nullptr);
  settle();
  EXPECT_TRUE(w->isClosed());
  EXPECT_FALSE(windows().window("w1"));
  EXPECT_TRUE(appEvents().empty());
}

// Settings windows close at once, send close, and save their frame under the "VeltoSettings" name,
// starting with the 33 44 origin.
TEST_F(WindowManagerTest, ASettingsWindowClosesAtOnceKeepsItsFrameAndTellsClose) {
  windows().open("w1", options([](auto& o) { o.kind = WindowKind::settings; }), true);
  contentAppears("w1");
  appkit::WindowRef w = windows().window("w1");
  w->setFrameOrigin({33, 44});
  settle();
  windowEvents();
  w->performClose(nullptr);
  settle();
  EXPECT_TRUE(w->isClosed());
  EXPECT_THAT(windowEvents(), ElementsAre(R"({"id":"w1","type":"close"})"));
  auto saved = foundation::UserDefaults::standard().stringForKey("NSWindow Frame VeltoSettings");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->substr(0, 6), "33 44 ");
}

// Both duplicate requests complete, but only 0.2 s after b reveals: not at 0.19 s, both at 0.21 s,
// and a stays visible until then.
TEST_F(WindowManagerTest, AnimatedCloseWaitsForItsSuccessorsRevealThenAFifthOfASecond) {
  windows().open("a", browser(), true);
  contentAppears("a");
  windows().open("b", browser(), true);  // b waits for its content
  int done = 0;
  windows().animateClose("a", std::string("b"), [&] { ++done; });
  windows().animateClose("a", std::string("b"), [&] { ++done; });
  wait(0.3);
  EXPECT_EQ(done, 0);
  EXPECT_TRUE(windows().window("a")->isVisible());
  contentAppears("b");
  wait(0.19);
  EXPECT_EQ(done, 0);
  wait(0.02);
  EXPECT_EQ(done, 2);
  EXPECT_FALSE(windows().window("a")->isVisible());
}

// The key passes to the remaining browser window, skipping settings; animateClose on an unknown id
// completes at once.
TEST_F(WindowManagerTest, AnimatedCloseOfTheKeyWindowHandsTheKeyToTheNextBrowserWindow) {
  windows().open("back", browser(), true);
  contentAppears("back");
  windows().open("s", options([](auto& o) { o.kind = WindowKind::settings; }), true);
  contentAppears("s");
  windows().open("front", browser(), true);
  contentAppears("front");
  bool done = false;
  windows().animateClose("front", std::nullopt, [&] { done = true; });
  EXPECT_TRUE(windows().window("back")->isKeyWindow());
  wait(0.6);
  EXPECT_TRUE(done);
  EXPECT_FALSE(windows().window("front")->isVisible());
  bool unregistered = false;
  windows().animateClose("nobody", std::nullopt, [&] { unregistered = true; });
  EXPECT_TRUE(unregistered);
}

// Entering sends two events, each with on:true and a display; asking again answers the geometry
// without toggling. Leaving sends two events without a display, and an unknown id answers null.
TEST_F(WindowManagerTest, FullScreenAnswersTheSettledGeometryAndReportsBothEdges) {
  windows().open("w1", browser(), true);
  contentAppears("w1");
  windowEvents();
  velto::Value answer = call("setWindowFullScreen", {velto::Value("w1"), velto::Value(true)});
  ASSERT_TRUE(answer.isObject()) << velto::JSONText(answer);
  EXPECT_EQ(answer["fullScreen"], velto::Value(true));
  auto events = windowEvents();
  ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
  for (const auto& e : events) {
    EXPECT_THAT(e, ::testing::HasSubstr(R"("on":true)"));
    EXPECT_THAT(e, ::testing::HasSubstr(R"("display":)"));
  }
  // Already there: the geometry at once, nothing toggled.
  answer = call("setWindowFullScreen", {velto::Value("w1"), velto::Value(true)});
  EXPECT_EQ(answer["fullScreen"], velto::Value(true));
  EXPECT_TRUE(windowEvents().empty());
  answer = call("setWindowFullScreen", {velto::Value("w1"), velto::Value(false)});
  EXPECT_EQ(answer["fullScreen"], velto::Value(false));
  EXPECT_THAT(windowEvents(), ElementsAre(R"({"id":"w1","on":false,"type":"fullScreen"})",
                                          R"({"id":"w1","on":false,"type":"fullScreen"})"));
  EXPECT_EQ(call("setWindowFullScreen", {velto::Value("nobody"), velto::Value(true)}), velto::Value());
}

// A pointer-placed small window reports fitted until a resize, and in full screen it sends no
// fullScreen events.
TEST_F(WindowManagerTest, ARiredoWindowPlacedNearThePointerReportsFittedUntilResized) {
  windows().open("r", options([](auto& o) {
                   o.kind = WindowKind::small;
                   o.pointer = modules::Point{300, 300};
                 }),
                 true);
  contentAppears("r");
  appkit::WindowRef r = windows().window("r");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->identifier, "velto.window.small");
  auto events = windowEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_THAT(events.front(), ::testing::HasSubstr(R"("fitted":true)"));
  r->setFrame(appkit::NSRect::make(r->frame().minX(), r->frame().minY(), 600, 500));
  wait(0.3);
  events = windowEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_THAT(events.back(), ::testing::Not(::testing::HasSubstr("fitted")));
  // A Riredo window in full screen tells nothing.
  r->toggleFullScreen(nullptr);
  settle();
  for (const auto& e : windowEvents()) EXPECT_THAT(e, ::testing::Not(::testing::HasSubstr("fullScreen")));
}

}  // namespace
}  // namespace window_management::testing
