/*
 * Tests the page view's application-wide input monitors by posting events through the
 * application's event delivery and checking what the monitors asked of the tab. The fixture puts a
 * sidebar view beside the page view in a window and installs the prewarm and scroll-zoom monitors.
 * It then adds a catch-all local monitor to record which event types get passed on. calls() keeps
 * only arming, frame-wake and zoom-step lines and restarts the recording, so each check sees only
 * what happened since the one before it. wait() moves the main run loop forward, which the
 * one-second, tenth-of-a-second and report-deadline checks depend on.
 */
#include "host/page_view/input_monitors.h"

#include <gtest/gtest.h>

#include "base/log.h"
#include "host/page_view/engine_page_test.h"
#include "host/page_view/tab_registry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/display_link.h"
#include "platform/appkit/window.h"

namespace {

using appkit::NSEvent;
using appkit::NSEventPhase;
using appkit::NSEventType;
using appkit::NSPoint;
using appkit::NSRect;
using velto::Value;
namespace mods = appkit::NSEventModifierFlags;

// A page view of another engine: it zooms by ⌘-scroll steps itself.
class OtherEngineView : public appkit::NSView {
 public:
  // Defines the runtime class once, as a function-local static. Its zoomByCommandScroll method
  // appends each step to steps. The static_cast holds because only this type's constructor creates
  // objects of the class.
  static runtime::Class& cls() {
    static runtime::Class& c = []() -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("TestOtherEngineView", &appkit::NSView::runtimeClass());
      k.method(velto_input_sel::zoomByCommandScroll, [](runtime::Object& o, long step) {
        static_cast<OtherEngineView&>(o).steps.push_back(step);
      });
      return k;
    }();
    return c;
  }
  OtherEngineView() : appkit::NSView(cls()) {}
  std::vector<long> steps;
};

// The page view spans x 200–600 and y 0–300 in the window, so this point is its exact centre; the
// sidebar spans x 0–200 over the full height.
constexpr NSPoint kOnPage{400, 150};
constexpr NSPoint kOnSidebar{100, 300};

// The view's page sits right of a sidebar in a window; the monitors are installed as at engine
// start, and a monitor behind them counts what they let through.
class InputMonitorsTest : public EnginePageTest {
 protected:
  // reset() comes first so that monitors and hooks from an earlier test are gone. The counting
  // monitor is added after the installs so it sits behind them, the same arrangement the reveal
  // test restores at its re-install.
  void SetUp() override {
    EnginePageTest::SetUp();
    velto_input_monitors::testing::reset();
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    window->contentView()->addSubview(appkit::NSView::make(NSRect::make(0, 0, 200, 600)));
    view_->setFrame(NSRect::make(200, 0, 400, 300));
    window->contentView()->addSubview(view_);
    window->makeKeyAndOrderFront(nullptr);
    VeltoWebView::installSwitchPrewarm();
    VeltoWebView::installScrollZoom();
    behind = app().addLocalMonitorForEventsMatchingMask(~0ull, [this](const appkit::EventRef& e) {
      passed.push_back(e->type());
      return e;
    });
    // Drains the calls made while setting up, so that every test starts from an empty record.
    idle();
    calls();
  }
  void TearDown() override {
    app().removeMonitor(behind);
    velto_input_monitors::testing::reset();
    VeltoWebView::setCommandScrollZoomEnabled(true);
    view_->removeFromSuperview();
    window.reset();
    EnginePageTest::TearDown();
  }

  static appkit::NSApplication& app() { return appkit::NSApplication::shared(); }
  static double now() { return appkit::CACurrentMediaTime(); }
  void wait(int ms) { foundation::RunLoop::main().advance(std::chrono::milliseconds(ms)); }

  // What the monitors asked of the tab since the last call: arming, frame wakes and zoom steps.
  Lines calls() {
    // Keeps commandWheel and wakeFrames lines and lines starting with zoomStep. "callPage
    // wakeFrames {}" becomes "page wakeFrames {}", and "callFrame f2 commandWheel …" becomes "f2
    // commandWheel …" (substr(10) drops "callFrame ").
    Lines out;
    for (const auto& call : engine::testing::tabCalls(tab_)) {
      if (call.find("commandWheel") == std::string::npos && call.find("wakeFrames") == std::string::npos &&
          call.rfind("zoomStep", 0) != 0)
        continue;
      out.push_back(call.rfind("callPage ", 0) == 0 ? "page " + call.substr(9)
                    : call.rfind("callFrame ", 0) == 0 ? call.substr(10)
                                                        : call);
    }
    // Turning recording off and on again is what lets the next calls() see only later calls, which
    // every empty-result check relies on.
    engine::testing::recordCalls(false);
    engine::testing::recordCalls(true);
    return out;
  }
  // A scroll through the application's event delivery: a mouse wheel's notches, or a precise
  // delta in a gesture phase.
  void wheel(double dy, uint64_t flags = mods::command, NSPoint at = kOnPage) {
    // The false in the delta triple marks a non-precise scroll, so dy counts wheel notches.
    app().postEvent(NSEvent::scrollEvent(at, flags, now(), window->windowNumber(), {0, dy, false}));
    idle();
  }
  // A precise delta carries its gesture phase and momentum phase. The zoom and trackpad rules
  // below depend on began versus changed.
  void precise(double dy, NSEventPhase phase = NSEventPhase::changed, NSEventPhase momentum = NSEventPhase::none) {
    app().postEvent(NSEvent::scrollEvent(kOnPage, mods::command, now(), window->windowNumber(),
                                         {0, dy, true, phase, momentum}));
    idle();
  }
  // A gesture event with this many fingers touching, posted at the page with no modifier flags. It
  // stands in for trackpad contact ahead of a scroll.
  void touches(int touching) {
    NSEvent::GestureFields g;
    g.touching = touching;
    app().postEvent(NSEvent::gestureEvent(NSEventType::gesture, kOnPage, 0, now(), window->windowNumber(), g));
    idle();
  }
  // Sets the global mouse location in screen coordinates, so that a ⌘ press finds the pointer over
  // the page or the sidebar.
  void pointerAt(NSPoint inWindow) { NSEvent::setMouseLocationForTesting(window->convertPointToScreen(inWindow)); }
  // Counts scroll events the monitors let through to the monitor behind them, then clears the
  // record for the next count.
  size_t scrollsPassed() {
    size_t n = std::count(passed.begin(), passed.end(), NSEventType::scrollWheel);
    passed.clear();
    return n;
  }
  // about:blank commits a page without the page script, so zooming happens directly instead of
  // being offered first. The trailing calls() drops the navigation's own calls.
  void showPlainPage() {
    engine::testing::commitNavigation(tab_, "about:blank");
    idle();
    calls();
  }
  // Assumes the steps are valid JSON. Browser 0 is the default target used by most calls, while
  // the last test passes real and unknown browser ids.
  Value drive(const std::string& steps, int32_t browser = 0) {
    return VeltoWebView::devScrollZoom(velto::parseJSON(steps).value().asArray(), browser);
  }

  appkit::WindowRef window;
  uint64_t behind = 0;
  std::vector<NSEventType> passed;
};

// Reports arrive through post() from frame f1. The 450 ms and 600 ms delays place the report
// deadline between them. The two-report cases expect a mismatched or non-finite report to spend
// the step's credit, and a duplicate report to zoom only once.
TEST_F(InputMonitorsTest, AScriptedPageZoomsOnlyByTheWheelStepsItReportsUnhandledInTime) {
  // The page sees the wheel with the opposite sign.
  struct Case {
    const char* name;
    double notches;
    std::vector<const char*> reports;
    int delayMs;
    Lines zooms;
  } cases[] = {
      {"unhandled", 1, {R"({"dy":-1,"handled":false})"}, 0, {"zoomStep 1"}},
      {"unhandled, scrolling down", -1, {R"({"dy":1})"}, 0, {"zoomStep -1"}},
      {"handled by the page", 1, {R"({"dy":-1,"handled":true})"}, 0, {}},
      {"reported too late", 1, {R"({"dy":-1})"}, 600, {}},
      {"reported in time", 1, {R"({"dy":-1})"}, 450, {"zoomStep 1"}},
      {"reported in the wrong direction", 1, {R"({"dy":1})", R"({"dy":-1})"}, 0, {}},
      {"not a finite delta", 1, {R"({"dy":"-1"})", R"({"handled":false})"}, 0, {}},
      {"reported twice", 1, {R"({"dy":-1})", R"({"dy":-1})"}, 0, {"zoomStep 1"}},
  };
  for (const auto& c : cases) {
    wheel(c.notches);
    EXPECT_EQ(scrollsPassed(), 1u) << c.name << ": the page sees the wheel";
    wait(c.delayMs);
    for (const char* report : c.reports) post("commandWheel", report, "f1", true);
    Lines zooms;
    for (const auto& call : calls())
      if (call.rfind("zoomStep", 0) == 0) zooms.push_back(call);
    EXPECT_EQ(zooms, c.zooms) << c.name;
    wait(600);  // nothing left over for the next case
  }
}

// f2 and f3 introduce themselves with peekHello, so arming reaches them as well as the page.
TEST_F(InputMonitorsTest, ArmingTellsThePageAndItsScriptFramesAtMostOnceASecond) {
  post("peekHello", std::nullopt, "f2", false);
  post("peekHello", std::nullopt, "f3", false);
  calls();
  pointerAt(kOnPage);
  // Pressing ⌘ with the pointer over a scripted page arms the page and each frame that said hello:
  // three calls.
  appkit::testing::changeModifiers(mods::command);
  idle();
  EXPECT_EQ(calls(), (Lines{R"(page commandWheel {"armed":true})", R"(f2 commandWheel {"armed":true})",
                            R"(f3 commandWheel {"armed":true})"}));
  // The wheels at 0 ms and 990 ms after arming re-arm nothing. The one at 1010 ms re-arms all
  // three again.
  wheel(1);
  wait(990);
  wheel(1);
  EXPECT_TRUE(calls().empty()) << "armed no more than a second ago";
  wait(20);
  wheel(1);
  EXPECT_EQ(calls().size(), 3u) << "armed again after a second";

  appkit::testing::changeModifiers(0);
  idle();
  EXPECT_EQ(calls(), (Lines{R"(page commandWheel {"armed":false})", R"(f2 commandWheel {"armed":false})",
                            R"(f3 commandWheel {"armed":false})"}));
  // A second release sends nothing, because disarming happens only for pages that are currently
  // armed.
  appkit::testing::changeModifiers(0);
  idle();
  EXPECT_TRUE(calls().empty()) << "nothing is armed";

  // ⌘ pressed over the sidebar arms nothing. Afterwards the plain page shows that a page without
  // the script isn't armed even with the pointer on it.
  pointerAt(kOnSidebar);
  appkit::testing::changeModifiers(mods::command);
  idle();
  EXPECT_TRUE(calls().empty()) << "⌘ beside the page";
  appkit::testing::changeModifiers(0);
  showPlainPage();
  pointerAt(kOnPage);
  appkit::testing::changeModifiers(mods::command);
  idle();
  EXPECT_TRUE(calls().empty()) << "a page without the page script isn't armed";
}

// Without the script there is no offer: a notch zooms at once, and the scroll is swallowed instead
// of reaching the page.
TEST_F(InputMonitorsTest, APageWithoutThePageScriptZoomsAtOnceByNotchesAndBy30PointsOfPreciseScrolling) {
  showPlainPage();
  wheel(1);
  EXPECT_EQ(calls(), Lines{"zoomStep 1"}) << "one notch, one step";
  EXPECT_EQ(scrollsPassed(), 0u) << "the page doesn't scroll as well";

  // Precise deltas accumulate to 30 points: -10, -20, then -30 makes one step down.
  precise(-10);
  precise(-10);
  EXPECT_TRUE(calls().empty());
  precise(-10);
  EXPECT_EQ(calls(), Lines{"zoomStep -1"});

  // Trace: 20, then began resets and adds its own 20, giving 20; the next 10 makes 30, so one step
  // up. Without the reset, 50 would have stepped at the second event.
  precise(20);
  precise(20, NSEventPhase::began);
  EXPECT_TRUE(calls().empty()) << "a new gesture starts from nothing";
  precise(10);
  EXPECT_EQ(calls(), Lines{"zoomStep 1"});

  // Without ⌘, and with only shift held, both scrolls pass through unzoomed.
  wheel(1, 0);
  wheel(1, mods::shift);
  EXPECT_TRUE(calls().empty()) << "no ⌘, no zoom";
  EXPECT_EQ(scrollsPassed(), 2u);
}

// Two fingers touching just before a began mark the whole gesture as a trackpad's. Its changes and
// momentum events pass through and never zoom.
TEST_F(InputMonitorsTest, TrackpadScrollsNeverZoomAndDisarmThePage) {
  showPlainPage();
  touches(2);
  precise(40, NSEventPhase::began);
  precise(40);
  precise(40, NSEventPhase::none, NSEventPhase::changed);
  EXPECT_TRUE(calls().empty()) << "two fingers began the gesture; its changes and momentum stay a trackpad's";
  EXPECT_EQ(scrollsPassed(), 3u);

  // Touches older than 600 ms no longer count. A single finger doesn't count either, so both of
  // those began scrolls zoom.
  touches(2);
  wait(600);
  precise(40, NSEventPhase::began);
  EXPECT_EQ(calls(), Lines{"zoomStep 1"}) << "the touches are too old to count";
  touches(1);
  precise(40, NSEventPhase::began);
  EXPECT_EQ(calls(), Lines{"zoomStep 1"}) << "one finger isn't a scroll gesture";

  // Without touches the input device decides, once per sender: the nearest of four registry
  // entries that says trackpad or event driver.
  struct Device {
    uint64_t sender;
    std::vector<std::string> classes;
    bool trackpad;
  } devices[] = {
      {1, {"MultitouchTrackpadHIDEventDriver"}, true},
      {2, {"IOHIDEventService", "USBTrackpad"}, true},
      {3, {"IOHIDPointingEventDriver", "USBTrackpad"}, false},
      {4, {"A", "B", "C", "D", "USBTrackpad"}, false},
      {5, {}, false},
  };
  int asked = 0;
  uint64_t sender = 0;
  VeltoInputMonitors::hooks().senderOf = [&](const NSEvent&) { return std::optional<uint64_t>(sender); };
  VeltoInputMonitors::hooks().registryClasses = [&](uint64_t id) {
    asked++;
    for (const auto& d : devices)
      if (d.sender == id) return d.classes;
    return std::vector<std::string>{};
  };
  // Zero fingers, so from here on touches don't decide and the device lookup does.
  touches(0);
  // Each sender gets two began scrolls, giving 0 or 2 zoom steps. asked staying at 5 shows the
  // second scroll reused the cached answer.
  for (const auto& d : devices) {
    sender = d.sender;
    precise(30, NSEventPhase::began);
    precise(30, NSEventPhase::began);
    EXPECT_EQ(calls().size(), d.trackpad ? 0u : 2u) << d.sender;
  }
  EXPECT_EQ(asked, 5) << "each sender is looked up once";

  // A page armed by ⌘ is disarmed by a trackpad scroll.
  engine::testing::commitNavigation(tab_, "https://a.test/page");
  pointerAt(kOnPage);
  appkit::testing::changeModifiers(mods::command);
  idle();
  calls();
  sender = 1;
  precise(5, NSEventPhase::began);
  EXPECT_EQ(calls(), Lines{R"(page commandWheel {"armed":false})"});
}

// On the scripted page, the first ⌘-wheel arms it. Switching zoom off disarms the armed page at
// once.
TEST_F(InputMonitorsTest, WithZoomSwitchedOffCommandScrollScrollsAndArmedPagesAreDisarmed) {
  wheel(1);
  EXPECT_EQ(calls(), Lines{R"(page commandWheel {"armed":true})"});
  post("commandWheel", R"({"dy":-1,"handled":true})", "f1", true);
  VeltoWebView::setCommandScrollZoomEnabled(false);
  EXPECT_EQ(calls(), Lines{R"(page commandWheel {"armed":false})"});
  scrollsPassed();
  // With zoom off, the wheel is neither offered nor armed, and even a matching report zooms
  // nothing; the scroll reaches the page.
  wheel(1);
  post("commandWheel", R"({"dy":-1})", "f1", true);
  EXPECT_TRUE(calls().empty()) << "not offered, not armed, not zoomed";
  EXPECT_EQ(scrollsPassed(), 1u);

  // The plain page, which would otherwise zoom at once, also just scrolls until zoom is switched
  // back on.
  showPlainPage();
  wheel(1);
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(scrollsPassed(), 1u) << "the plain page scrolls";
  VeltoWebView::setCommandScrollZoomEnabled(true);
  wheel(1);
  EXPECT_EQ(calls(), Lines{"zoomStep 1"});
}

// Each 30-point precise step is offered and waits as a credit. 70 matching reports yield only 64
// zooms, because the waiting list keeps at most 64 steps.
TEST_F(InputMonitorsTest, WheelStepsWaitingForThePageAreCappedAt64) {
  for (int i = 0; i < 70; ++i) precise(30);
  for (int i = 0; i < 70; ++i) post("commandWheel", R"({"dy":-30})", "f1", true);
  Lines calls = this->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "zoomStep 1"), 64);
}

// The other engine's view covers x 0–200 and y 300–600, so {100, 400} lands on it. Its steps keep
// the wheel's sign, and the event is swallowed.
TEST_F(InputMonitorsTest, AnotherEnginesPageZoomsByItsOwnStepsAndNeverSeesTheWheel) {
  auto other = std::make_shared<OtherEngineView>();
  other->setFrame(NSRect::make(0, 300, 200, 300));
  window->contentView()->addSubview(other);
  scrollsPassed();
  wheel(1, mods::command, {100, 400});
  wheel(-1, mods::command, {100, 400});
  EXPECT_EQ(other->steps, (std::vector<long>{1, -1}));
  EXPECT_EQ(scrollsPassed(), 0u);
  // Without ⌘ the other view gets no step, and the engine page gets no call at any point in this
  // test.
  wheel(1, 0, {100, 400});
  EXPECT_EQ(other->steps.size(), 2u) << "no ⌘";
  EXPECT_TRUE(calls().empty()) << "the engine page is left alone";
  other->removeFromSuperview();
}

// A click is a press plus a release. Only one wake results.
TEST_F(InputMonitorsTest, APressBesideThePagesWakesAPageOncePerDisplayEveryTenthOfASecond) {
  appkit::testing::click(window, kOnSidebar);
  idle();
  EXPECT_EQ(calls(), Lines{"page wakeFrames {}"}) << "the release follows the press too closely";
  // At 50 ms nothing happens. At 110 ms the wake comes again, so a suppressed press doesn't
  // restart the tenth of a second.
  wait(50);
  appkit::testing::click(window, kOnSidebar);
  idle();
  EXPECT_TRUE(calls().empty());
  wait(60);
  appkit::testing::click(window, kOnSidebar);
  idle();
  EXPECT_EQ(calls(), Lines{"page wakeFrames {}"});
  wait(200);
  // Presses on the page itself, and right presses, never wake it.
  appkit::testing::click(window, kOnPage);
  appkit::testing::rightClick(window, kOnSidebar);
  idle();
  EXPECT_TRUE(calls().empty()) << "a press on a page, and a right press, wake nothing";

  struct Case {
    const char* name;
    std::function<void()> make, undo;
  } cases[] = {
      {"frozen", [&] { view_->setFrozen(true); }, [&] { view_->setFrozen(false); }},
      {"not visible to the UI", [&] { view_->setVisible(false); }, [&] { view_->setVisible(true); }},
      {"hidden", [&] { view_->setHidden(true); }, [&] { view_->setHidden(false); }},
      {"a plain page", [&] { engine::testing::commitNavigation(tab_, "about:blank"); },
       [&] { engine::testing::commitNavigation(tab_, "https://a.test/page"); }},
  };
  // Waiting 200 ms each time clears the tenth, so only the case's condition stops the wake. The
  // final click shows that undoing all of them restores it.
  for (const auto& c : cases) {
    c.make();
    wait(200);
    appkit::testing::click(window, kOnSidebar);
    idle();
    EXPECT_TRUE(calls().empty()) << c.name;
    c.undo();
  }
  wait(200);
  appkit::testing::click(window, kOnSidebar);
  idle();
  EXPECT_EQ(calls(), Lines{"page wakeFrames {}"});
}

TEST_F(InputMonitorsTest, EachDisplayHasItsOwnTenthOfASecond) {
  // Two side-by-side screens. The second window at x 1100 lands on the second screen, which the
  // ASSERT_NE confirms.
  appkit::NSScreen::setScreens({{NSRect::make(0, 0, 1000, 800), NSRect::make(0, 0, 1000, 780)},
                                {NSRect::make(1000, 0, 1000, 800), NSRect::make(1000, 0, 1000, 800)}});
  auto other = appkit::NSWindow::make(NSRect::make(1100, 0, 800, 600), 15);
  auto otherView = VeltoWebView::make(NSRect::make(200, 0, 400, 300));
  engine::TabRef otherTab = window_->openTab("https://b.test/", profile_, false);
  otherView->attachTab(otherTab);
  engine::testing::commitNavigation(otherTab, "https://b.test/");
  other->contentView()->addSubview(otherView);
  other->makeKeyAndOrderFront(nullptr);
  ASSERT_NE(other->screen(), window->screen());
  idle();
  calls();

  // The third click comes within the first display's tenth and wakes nothing. The click on the
  // other display wakes its page independently.
  appkit::testing::click(window, kOnSidebar);
  appkit::testing::click(other, kOnSidebar);
  appkit::testing::click(window, kOnSidebar);
  idle();
  Lines woken;
  // Reads otherTab's raw calls, so the line keeps its callPage prefix; calls() only covers tab_.
  for (const auto& call : engine::testing::tabCalls(otherTab))
    if (call.find("wakeFrames") != std::string::npos) woken.push_back(call);
  EXPECT_EQ(woken, Lines{"callPage wakeFrames {}"}) << "the second display has its own";
  EXPECT_EQ(calls(), Lines{"page wakeFrames {}"}) << "the first display once";
  otherView->removeFromSuperview();
  other->close();
}

TEST_F(InputMonitorsTest, TheRevealAheadOfASwitchSeesPressesFirstAndMayHoldOrSkipEvents) {
  // Starts without the built hooks, so that installation picks up this test's hooks.
  velto_input_monitors::testing::reset();
  Lines heard;
  bool swallow = false, skip = false;
  auto& hooks = VeltoInputMonitors::hooks();
  hooks.installRevealGuards = [&] { heard.push_back("guards"); };
  hooks.skipsEventMonitors = [&](const NSEvent&) { return skip; };
  hooks.swallowsAheadOfSwitch = [&](const NSEvent&) { return swallow; };
  hooks.revealForPress = [&](const NSEvent& e) { heard.push_back("reveal " + std::to_string(int(e.type()))); };
  // Installed twice, yet guards appear once below. The counting monitor is re-added so it sits
  // behind the new one.
  VeltoWebView::installSwitchPrewarm();
  VeltoWebView::installSwitchPrewarm();
  app().removeMonitor(behind);
  behind = app().addLocalMonitorForEventsMatchingMask(~0ull, [this](const appkit::EventRef& e) {
    passed.push_back(e->type());
    return e;
  });

  appkit::testing::click(window, kOnSidebar);
  appkit::testing::rightClick(window, kOnSidebar);
  idle();
  // Only the left click's events reach revealForPress; the right click's don't. The press still
  // prewarms as usual.
  EXPECT_EQ(heard, (Lines{"guards", "reveal 1", "reveal 2"})) << "installed once; left presses only";
  EXPECT_EQ(calls(), Lines{"page wakeFrames {}"});

  heard.clear();
  passed.clear();
  // While swallowing, the press and a key press are held back from the reveal, the prewarm and the
  // monitor behind.
  swallow = true;
  wait(200);
  appkit::testing::click(window, kOnSidebar);
  appkit::testing::pressKey("a");
  idle();
  EXPECT_TRUE(heard.empty() && calls().empty() && passed.empty()) << "held back from everything after";

  swallow = false;
  // Skipped events reach none of the monitors' own work, yet both of the click's events are still
  // delivered.
  skip = true;
  appkit::testing::click(window, kOnSidebar);
  idle();
  EXPECT_TRUE(heard.empty() && calls().empty()) << "skipped";
  EXPECT_EQ(passed.size(), 2u) << "but delivered";
}

// Each driver step returns whether it zoomed or armed. ⌘ over the page armed it first, and
// releasing ⌘ disarmed it last.
TEST_F(InputMonitorsTest, TheTestDriverFindsAnUncoveredPointOfThePageAndReportsEachStep) {
  EXPECT_EQ(drive(R"([{"phase":"command"},{"phase":"wheel","dy":1},{"phase":"began","dy":4},{"phase":"commandUp"}])"),
            velto::parseJSON("[true,true,true,true]").value());
  Lines seen = calls();
  EXPECT_EQ(seen.front(), R"(page commandWheel {"armed":true})") << "⌘ over the page armed it";
  EXPECT_EQ(seen.back(), R"(page commandWheel {"armed":false})");

  // A step marked as trackpad never zooms. With zoom off, the step fails and the log names the
  // setting as the reason.
  EXPECT_EQ(drive(R"([{"phase":"began","dy":4,"trackpad":true}])"), velto::parseJSON("[false]").value());
  {
    velto::log::Capture log;
    VeltoWebView::setCommandScrollZoomEnabled(false);
    EXPECT_EQ(drive(R"([{"phase":"wheel","dy":1}])"), velto::parseJSON("[false]").value());
    EXPECT_EQ(log.lines(), Lines{"[scroll-zoom] a \u2318-wheel step didn't zoom: \u2318-scroll zoom is off in Settings"});
    VeltoWebView::setCommandScrollZoomEnabled(true);
  }

  // A cover over the page's left part: the driver aims beside it; over all of it, at the centre.
  auto cover = appkit::NSView::make(NSRect::make(200, 0, 280, 300));
  window->contentView()->addSubview(cover);
  EXPECT_EQ(drive(R"([{"phase":"wheel","dy":1}])"), velto::parseJSON("[true]").value());
  // Now the cover spans x 150–650 and y 0–400, hiding the whole page. The driver falls back to the
  // centre {400, 150} and logs what was hit there.
  cover->setFrame(NSRect::make(150, 0, 500, 400));
  {
    velto::log::Capture log;
    EXPECT_EQ(drive(R"([{"phase":"wheel","dy":1}])"), velto::parseJSON("[false]").value());
    Lines lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[scroll-zoom] the page is covered everywhere: <NSView> over its centre");
    EXPECT_EQ(lines[1], "[scroll-zoom] a \u2318-wheel step didn't zoom: not over a page: window " +
                            std::to_string(window->windowNumber()) + " {400, 150}, hit <NSView>");
  }
  cover->removeFromSuperview();

  // An unknown browser id gives an empty result array rather than one false per step.
  EXPECT_EQ(drive(R"([{"phase":"wheel","dy":1}])", velto_host::BrowserId(tab_) + 1000), Value::array()) << "no such browser";
  // After reset() no monitor is installed, so the step is reported as never seen.
  velto_input_monitors::testing::reset();
  velto::log::Capture log;
  EXPECT_EQ(drive(R"([{"phase":"wheel","dy":1}])", velto_host::BrowserId(tab_)), velto::parseJSON("[false]").value());
  EXPECT_EQ(log.lines(), Lines{"[scroll-zoom] a \u2318-wheel step didn't zoom: the zoom monitor never saw it"});
}

}  // namespace
