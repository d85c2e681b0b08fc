/*
 * Tests how velto_swipe decides, for each scroll event in a window, whether a horizontal gesture
 * becomes a swipe for a registered target (and is swallowed) or is delivered. The fixture stacks a
 * container holding content and, above it, a TestTarget. Each test sets the target's policy flags,
 * and the target logs every pager call and swipe event it hears. scroll() builds one event at
 * (100, 100) and reports whether HandleScroll swallowed it. Traces taken between StartTrace and
 * StopTrace hold diag and reason entries, which lastReason() reads back.
 */
#include "host/page_view/swipe.h"

#include <gtest/gtest.h>

#include "host/page_view/renderer_scroll.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using appkit::NSEventPhase;
using appkit::NSRect;
using velto::Value;

// A swipe area as the UI makes it: it never takes the hit itself and records what it hears.
class TestTarget : public appkit::NSView, public VeltoSwipeTarget {
 public:
  // Built once, on the first call: a runtime class under NSView whose hitTest answers an empty
  // view, so the target never takes a hit itself.
  static runtime::Class& cls() {
    static runtime::Class& c = [] () -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("TestSwipeTarget", &appkit::NSView::runtimeClass());
      k.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
      return k;
    }();
    return c;
  }
  TestTarget() : appkit::NSView(cls()) {}
  // Logged as pager, phase, direction and the distance truncated to an int, for example pager
  // began 1 20.
  void pagerInput(const std::string& phase, double distance, int32_t direction, double) override {
    heard.push_back("pager " + phase + " " + std::to_string(direction) + " " + std::to_string(int(distance)));
  }
  void swipeEvent(const Value& e) override {
    // Logged as phase and direction, with unavailable appended when the event marks the direction
    // as not available, for example began back unavailable.
    heard.push_back(e["phase"].asString() + " " + e["direction"].asString() + (e["available"].asBool() ? "" : " unavailable"));
    events.push_back(e);
  }
  bool canSwipeBack() const override { return back; }
  bool canSwipeForward() const override { return forward; }
  bool tracksUnavailableDirections() const override { return tracksUnavailable; }
  bool allowsVerticalMotion() const override { return vertical; }
  bool isPager() const override { return pager; }
  bool hasNativePager() const override { return nativePager; }

  // By default both directions are available and every other policy is off; tests flip these
  // between gestures.
  bool back = true, forward = true, tracksUnavailable = false, vertical = false, pager = false, nativePager = false;
  std::vector<std::string> heard;
  std::vector<Value> events;
};

class SwipeTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    velto_swipe::testing::reset();
    appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(true);
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    container = appkit::NSView::make(NSRect::make(0, 0, 800, 600));
    content = appkit::NSView::make(NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(container);
    container->addSubview(content);
    target = std::make_shared<TestTarget>();
    target->setFrame(NSRect::make(0, 0, 800, 600));
    // Added last so it lies above content. Since its hitTest answers empty, hit testing finds
    // content or its subviews.
    container->addSubview(target);
    VeltoSwipe::addTarget(target);
  }
  void TearDown() override {
    velto_swipe::testing::reset();
    // The preference test switches tracking off; turning it back on here keeps that setting from
    // reaching later tests.
    appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(true);
    DriveTest::TearDown();
  }
  // One gesture event at (100, 100); answers whether the tracker swallowed it.
  bool scroll(NSEventPhase phase, double dx, double dy, double at, NSEventPhase momentum = NSEventPhase::none,
              bool ignorePreference = false, bool precise = true) {
    // The event is precise unless told otherwise and carries the timestamp `at` in seconds. This
    // lets tests control the sample times and the momentum window exactly.
    auto event = appkit::NSEvent::scrollEvent({100, 100}, 0, at, window->windowNumber(),
                                              {dx, dy, precise, phase, momentum});
    return velto_swipe::HandleScroll(event, window, {100, 100}, ignorePreference) == nullptr;
  }
  std::string lastReason() {
    // Walks the trace from its end, so the latest entry that has a reason wins. It answers diag
    // and reason joined, such as reject unavailable, or empty when no entry has a reason.
    for (auto it = trace.rbegin(); it != trace.rend(); ++it)
      if ((*it)["reason"].isString()) return (*it)["diag"].asString() + " " + (*it)["reason"].asString();
    return "";
  }
  appkit::WindowRef window;
  appkit::ViewRef container, content;
  std::shared_ptr<TestTarget> target;
  Value::Array trace;
};

TEST_F(SwipeTest, TheStartTestDecidesOnTheSumsWithItsExactThresholds) {
  // State 1 goes with a wait reason and state 3 with a reject reason. State 2 is tracking, the
  // only state in which the changed event is swallowed.
  struct Case {
    const char* name;
    bool pager, nativePager, back, tracksUnavailable;
    double dx, dy;
    int32_t state;
    std::string reason;  // the last reject or wait, "" when tracked without either
  };
  // The cases pin the edges. dx 3 waits and dx 4 starts. For history, dy 4 over dx 1.9 is rejected
  // as vertical, while a pager only waits at that ratio and is rejected at dy 12.
  const Case cases[] = {
      {"3 points is below the start", false, false, true, false, 3, 0, 1, "wait belowStart"},
      {"4 points starts", false, false, true, false, 4, 0.5, 2, ""},
      {"history: dy 4 over dx 1.9 is vertical", false, false, true, false, 1.9, 4, 3, "reject verticalIntent"},
      {"pager: dy 4 over dx 1.9 only waits", true, false, true, false, 1.9, 4, 1, "wait belowStart"},
      {"pager: dy 12 over dx 1.9 is vertical", true, false, true, false, 1.9, 12, 3, "reject verticalIntent"},
      {"dx 10 dy 7 passes", false, false, true, false, 10, 7, 2, ""},
      {"dx 4 dy 7 waits", false, false, true, false, 4, 7, 1, "wait belowStart"},
      {"a native pager starts on any dx", true, true, true, false, 0.5, 0, 2, ""},
      {"a native pager waits on dx 0", true, true, true, false, 0, 0, 1, "wait belowStart"},
      {"no way back rejects", false, false, false, false, 10, 0, 3, "reject unavailable"},
      {"no way back but tracked anyway", false, false, false, true, 10, 0, 2, ""},
  };
  for (const Case& c : cases) {
    // reset also drops the registered targets, so the target is added again for each case.
    velto_swipe::testing::reset();
    VeltoSwipe::addTarget(target);
    target->pager = c.pager;
    target->nativePager = c.nativePager;
    target->back = c.back;
    target->tracksUnavailable = c.tracksUnavailable;
    target->heard.clear();
    velto_swipe::StartTrace();
    // The began event is not swallowed; the decision comes with the first changed event, 16 ms
    // later.
    EXPECT_FALSE(scroll(NSEventPhase::began, 0, 0, 1.0)) << c.name;
    bool swallowed = scroll(NSEventPhase::changed, c.dx, c.dy, 1.016);
    trace = velto_swipe::StopTrace();
    EXPECT_EQ(velto_swipe::CurrentGesture().state, c.state) << c.name;
    EXPECT_EQ(swallowed, c.state == 2) << c.name;
    EXPECT_EQ(c.state == 2 ? "" : lastReason(), c.reason) << c.name;
    if (c.state == 2) {
      ASSERT_FALSE(target->heard.empty()) << c.name;
      // A native pager's first call is pagerInput, while other targets first hear a swipe event;
      // both start with began.
      EXPECT_EQ(target->heard.front().find(c.nativePager ? "pager began" : "began"), 0u) << c.name << target->heard.front();
    }
  }
  // A back swipe the target tracks although it can't go back says so.
  EXPECT_EQ(target->heard.front(), "began back unavailable");
}

TEST_F(SwipeTest, ATrackedGestureEmitsEveryPhaseAndOwnsItsMomentum) {
  // The direction comes from the sign of dx: positive dx is a back swipe.
  EXPECT_FALSE(scroll(NSEventPhase::began, 0, 0, 1.000));
  EXPECT_TRUE(scroll(NSEventPhase::changed, 6, 0, 1.010));
  EXPECT_TRUE(scroll(NSEventPhase::changed, 6, 1, 1.020));
  EXPECT_FALSE(scroll(NSEventPhase::ended, 6, 0, 1.030));  // the end itself is delivered
  EXPECT_EQ(target->heard, (std::vector<std::string>{"began back", "changed back", "ended back"}));
  // Distance accumulates dx: 6 + 6 = 12 at the second changed event, and 18 at the end.
  EXPECT_DOUBLE_EQ(target->events[1]["distance"].asDouble(), 12);
  EXPECT_DOUBLE_EQ(target->events[2]["distance"].asDouble(), 18);
  // 18 points over the 30 ms between the first and the last sample.
  EXPECT_NEAR(target->events[2]["velocity"].asDouble(), 600, 1e-6);
  // A tracked gesture returns to idle, state 0, once its end has been delivered.
  EXPECT_EQ(velto_swipe::CurrentGesture().state, 0);

  // The momentum that begins within 0.1 s in the same window is swallowed to its end ...
  EXPECT_TRUE(scroll(NSEventPhase::none, 8, 0, 1.100, NSEventPhase::began));
  EXPECT_TRUE(scroll(NSEventPhase::none, 4, 0, 1.120, NSEventPhase::changed));
  EXPECT_TRUE(scroll(NSEventPhase::none, 0, 0, 1.140, NSEventPhase::ended));
  EXPECT_FALSE(scroll(NSEventPhase::none, 1, 0, 1.150, NSEventPhase::changed));  // ... and no further

  // One that begins later is delivered.
  scroll(NSEventPhase::began, 0, 0, 2.000);
  scroll(NSEventPhase::changed, 10, 0, 2.010);
  scroll(NSEventPhase::ended, 1, 0, 2.020);
  EXPECT_FALSE(scroll(NSEventPhase::none, 8, 0, 2.200, NSEventPhase::began));
}

TEST_F(SwipeTest, CancellingAndVerticalDriftEndTheGesture) {
  // dx -10 makes a forward swipe. The cancelled phase is still delivered, and the target hears it
  // as cancelled forward.
  scroll(NSEventPhase::began, 0, 0, 1.0);
  scroll(NSEventPhase::changed, -10, 0, 1.01);
  EXPECT_FALSE(scroll(NSEventPhase::cancelled, -1, 0, 1.02));
  EXPECT_EQ(target->heard, (std::vector<std::string>{"began forward", "cancelled forward"}));
  EXPECT_EQ(velto_swipe::CurrentGesture().state, 0);

  target->heard.clear();
  scroll(NSEventPhase::began, 0, 0, 2.0);
  scroll(NSEventPhase::changed, 5, 0, 2.01);
  EXPECT_FALSE(scroll(NSEventPhase::changed, 0, 20, 2.02));  // 2·5 < 20: drift
  EXPECT_EQ(target->heard, (std::vector<std::string>{"began back", "cancelled back"}));
  // A drift cancel reports velocity 0 and leaves the tracker in the rejected state 3 rather than
  // idle; the began at 3.0 starts afresh.
  EXPECT_EQ(target->events.back()["velocity"].asDouble(), 0);
  EXPECT_EQ(velto_swipe::CurrentGesture().state, 3);
  EXPECT_FALSE(scroll(NSEventPhase::changed, 30, 0, 2.03));  // rejected: delivered, nothing heard
  EXPECT_EQ(target->heard.size(), 2u);

  // A target that allows vertical motion keeps tracking.
  target->vertical = true;
  target->heard.clear();
  scroll(NSEventPhase::began, 0, 0, 3.0);
  scroll(NSEventPhase::changed, 5, 0, 3.01);
  EXPECT_TRUE(scroll(NSEventPhase::changed, 0, 20, 3.02));
  EXPECT_EQ(target->heard.back(), "changed back");

  // An untracked end returns to idle.
  scroll(NSEventPhase::began, 0, 0, 4.0);
  // dx 2 never reaches the 4-point start, so nothing is tracked, yet the end still resets the
  // state to 0.
  scroll(NSEventPhase::changed, 2, 0, 4.01);
  EXPECT_FALSE(scroll(NSEventPhase::ended, 0, 0, 4.02));
  EXPECT_EQ(velto_swipe::CurrentGesture().state, 0);
}

TEST_F(SwipeTest, PreferenceNoTargetAndImpreciseEventsNeverTrack) {
  // With the system preference off, a history target is rejected at began, and later changed
  // events of that gesture pass through.
  appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(false);
  velto_swipe::StartTrace();
  scroll(NSEventPhase::began, 0, 0, 1.0);
  trace = velto_swipe::StopTrace();
  EXPECT_EQ(lastReason(), "reject systemPreferenceOff");
  EXPECT_FALSE(scroll(NSEventPhase::changed, 20, 0, 1.01));
  // A new began at 2.0 starts over, this time ignoring the preference.
  scroll(NSEventPhase::began, 0, 0, 2.0, NSEventPhase::none, /*ignorePreference=*/true);
  EXPECT_TRUE(scroll(NSEventPhase::changed, 20, 0, 2.01));
  target->pager = true;  // pagers swipe whatever the preference
  scroll(NSEventPhase::began, 0, 0, 3.0);
  EXPECT_TRUE(scroll(NSEventPhase::changed, 20, 0, 3.01));

  appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(true);
  // A hidden target is not a candidate, so the gesture finds no target.
  target->setHidden(true);
  velto_swipe::StartTrace();
  scroll(NSEventPhase::began, 0, 0, 4.0);
  trace = velto_swipe::StopTrace();
  EXPECT_EQ(lastReason(), "reject noTarget");
  target->setHidden(false);

  // An imprecise event never starts a phased gesture, even with dx 20.
  EXPECT_FALSE(scroll(NSEventPhase::began, 0, 0, 5.0, NSEventPhase::none, false, /*precise=*/false));
  EXPECT_FALSE(scroll(NSEventPhase::changed, 20, 0, 5.01, NSEventPhase::none, false, false));
}

TEST_F(SwipeTest, ATargetFreedMidGestureRejectsIt) {
  // The gesture is waiting after began when its target leaves the view tree and is released; the
  // next changed event is rejected with targetGone.
  scroll(NSEventPhase::began, 0, 0, 1.0);
  target->removeFromSuperview();
  target.reset();
  velto_swipe::StartTrace();
  EXPECT_FALSE(scroll(NSEventPhase::changed, 10, 0, 1.01));
  trace = velto_swipe::StopTrace();
  EXPECT_EQ(lastReason(), "reject targetGone");
}

TEST_F(SwipeTest, OverAPageTheRendererMustLetTheScrollGo) {
  // The tab's page view is placed inside content, under the target, so the start waits on the
  // renderer's acknowledgements.
  engine::TabRef tab = window_->openTab("https://a.test/", profile_, true);
  auto page = tab->view();
  page->setFrame(NSRect::make(0, 0, 800, 600));
  content->addSubview(page);
  struct Case {
    bool consumed;
    bool overscroll;
    bool allowed;
    int32_t state;
    std::string reason;
  };
  // Only an unconsumed update with an allowed overscroll is tracked. A consumed update rejects, a
  // missing overscroll keeps the gesture waiting, and a disallowed overscroll rejects.
  const Case cases[] = {{false, true, true, 2, ""},
                        {true, false, false, 3, "reject rendererConsumed"},
                        {false, false, false, 1, "wait rendererNoOverscroll"},
                        {false, true, false, 3, "reject overscrollBehavior"}};
  for (const Case& c : cases) {
    target->heard.clear();
    velto_swipe::StartTrace();
    scroll(NSEventPhase::began, 0, 0, 1.0);
    scroll(NSEventPhase::changed, 10, 0, 1.01);  // nothing acknowledged yet
    trace = velto_swipe::StopTrace();
    EXPECT_EQ(lastReason(), "wait renderer1");
    // An update ahead of the begin is ignored.
    engine::testing::ackScroll(tab, "update", true);
    engine::testing::ackScroll(tab, "begin", false);
    engine::testing::ackScroll(tab, "update", c.consumed);
    engine::testing::ackScroll(tab, "update", !c.consumed);  // only the first update counts
    if (c.overscroll) engine::testing::overscroll(tab, c.allowed);
    velto_swipe::StartTrace();
    // A further changed event makes the tracker decide on the acknowledgements received so far.
    bool swallowed = scroll(NSEventPhase::changed, 1, 0, 1.02);
    trace = velto_swipe::StopTrace();
    EXPECT_EQ(swallowed, c.state == 2);
    EXPECT_EQ(velto_swipe::CurrentGesture().state, c.state) << c.reason;
    EXPECT_EQ(c.state == 2 ? "" : lastReason(), c.reason);
    // Each case ends its gesture, so the next case begins from idle.
    scroll(NSEventPhase::ended, 0, 0, 1.03);
  }
  // A page that takes swipes itself gets no record and the gesture follows the plain rules.
  page->setTakesSwipes(true);
  scroll(NSEventPhase::began, 0, 0, 2.0);
  EXPECT_TRUE(scroll(NSEventPhase::changed, 10, 0, 2.01));
  scroll(NSEventPhase::ended, 0, 0, 2.02);
  // Over a page, momentum after the swipe goes to the page.
  EXPECT_FALSE(scroll(NSEventPhase::none, 5, 0, 2.05, NSEventPhase::began));
}

TEST_F(SwipeTest, WheelAndDiscreteSwipesTakeOneStepEach) {
  // A wheel event here is imprecise and has no phase, so each one is handled as a step of its own.
  auto wheel = [&](double dx, double dy) {
    auto event = appkit::NSEvent::scrollEvent({100, 100}, 0, 1.0, window->windowNumber(), {dx, dy, false});
    return velto_swipe::HandleScroll(event, window, {100, 100}, false) == nullptr;
  };
  EXPECT_FALSE(wheel(5, 0));  // not a pager
  target->pager = true;
  // Only a pager takes wheel steps, and only mostly horizontal ones. (5, 5) is delivered, while
  // (5, 1) is taken as back and (-3, 0) as forward.
  EXPECT_FALSE(wheel(5, 5));
  EXPECT_TRUE(wheel(5, 1));
  EXPECT_TRUE(wheel(-3, 0));
  EXPECT_EQ(target->heard, (std::vector<std::string>{"wheel back", "wheel forward"}));
  EXPECT_DOUBLE_EQ(target->events[0]["distance"].asDouble(), 5);

  target->heard.clear();
  // For discrete swipes, 0.4 is too small and 1.0 goes back. -1.0 would go forward, which the
  // target now refuses.
  target->forward = false;
  EXPECT_FALSE(velto_swipe::HandleDiscreteSwipe(window, {100, 100}, 0.4));
  EXPECT_TRUE(velto_swipe::HandleDiscreteSwipe(window, {100, 100}, 1.0));
  EXPECT_FALSE(velto_swipe::HandleDiscreteSwipe(window, {100, 100}, -1.0));  // can't go forward
  EXPECT_EQ(target->heard, (std::vector<std::string>{"swipe back"}));
}

TEST_F(SwipeTest, ANativePagerIsPreparedAndAbandoned) {
  target->pager = true;
  target->nativePager = true;
  // mayBegin prepares the native pager without swallowing anything. A second mayBegin first
  // abandons the prepared pager, as the heard log shows.
  EXPECT_FALSE(scroll(NSEventPhase::mayBegin, 0, 0, 1.0));
  EXPECT_FALSE(scroll(NSEventPhase::mayBegin, 0, 0, 1.1));  // a new mayBegin abandons the last
  scroll(NSEventPhase::began, 0, 0, 1.2);
  EXPECT_TRUE(scroll(NSEventPhase::changed, 20, 0, 1.21));  // the prepared pager is now tracked
  scroll(NSEventPhase::ended, 0, 0, 1.22);
  // Direction 1 and distance 20 come from the single changed step of dx 20.
  EXPECT_EQ(target->heard, (std::vector<std::string>{"pager prepare 0 0", "pager abandon 0 0", "pager prepare 0 0",
                                                      "pager began 1 20", "pager ended 1 20"}));
}

TEST_F(SwipeTest, TargetsMissForTheFirstReasonThatApplies) {
  // A target in another window, a nested target inside content's inner view, and a plain view
  // beside the container set up competing candidates.
  auto other = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
  auto elsewhere = std::make_shared<TestTarget>();
  elsewhere->setFrame(NSRect::make(0, 0, 800, 600));
  other->contentView()->addSubview(elsewhere);
  VeltoSwipe::addTarget(elsewhere);
  auto inner = appkit::NSView::make(NSRect::make(0, 0, 400, 600));
  content->addSubview(inner);
  auto innerLeaf = appkit::NSView::make(NSRect::make(0, 0, 400, 600));
  inner->addSubview(innerLeaf);
  auto nested = std::make_shared<TestTarget>();
  nested->setFrame(NSRect::make(0, 0, 400, 600));
  inner->addSubview(nested);
  VeltoSwipe::addTarget(nested);
  auto beside = appkit::NSView::make(NSRect::make(400, 0, 400, 600));
  window->contentView()->addSubview(beside);

  Value::Array candidates;
  // HitView finds innerLeaf, because the nested target above it passes hits through.
  auto hit = velto_swipe::HitView(window, {100, 100});
  EXPECT_EQ(hit, innerLeaf);
  EXPECT_EQ(velto_swipe::TargetAt(window, hit, &candidates, {100, 100}), nested);  // the inner container wins
  std::set<std::string> misses;
  // The only miss reason recorded besides the empty string is otherWindow, from the target in the
  // second window.
  for (const auto& c : candidates) misses.insert(c["miss"].asString());
  EXPECT_EQ(misses, (std::set<std::string>{"", "otherWindow"}));

  // At x 500 the nested target's bounds end; a hit outside the outer container misses it.
  EXPECT_EQ(velto_swipe::TargetAt(window, velto_swipe::HitView(window, {500, 100}), nullptr, {500, 100}), nullptr);
  // Starting from content instead, the point lies within the outer target's bounds, so the outer
  // target is found.
  EXPECT_EQ(velto_swipe::TargetAt(window, content, nullptr, {500, 100}), target);
  // Hiding the inner view takes the nested target out of the search, leaving the outer target.
  inner->setHidden(true);
  EXPECT_EQ(velto_swipe::TargetAt(window, content, nullptr, {100, 100}), target);
  VeltoSwipe::removeTarget(target);
  // Once it is removed, no registered target remains in this window.
  EXPECT_EQ(velto_swipe::TargetAt(window, content, nullptr, {100, 100}), nullptr);
}

TEST_F(SwipeTest, ANativeScrollViewThatCanStillScrollThatWayKeepsTheSwipe) {
  // The cases put the edge between scroll offsets of 0.4 and 0.6. A document no more than 0.5
  // wider than the 800-point view counts as fitting.
  struct Case {
    const char* name;
    double documentWidth, scrolledTo, dx;
    bool tracked;
  } cases[] = {
      {"back at x 0.4 is at the edge", 1600, 0.4, 10, true},
      {"back at x 0.6 still scrolls", 1600, 0.6, 10, false},
      {"forward with room to the right", 1600, 0, -10, false},
      {"forward at the right edge", 1600, 800, -10, true},
      {"a document 0.5 wider never blocks", 800.5, 0.5, -10, true},
  };
  for (const Case& c : cases) {
    velto_swipe::testing::reset();
    VeltoSwipe::addTarget(target);
    // Each case swaps a fresh scroll view in as content, scrolled to that case's offset.
    content->removeFromSuperview();
    auto scroller = appkit::NSScrollView::make(NSRect::make(0, 0, 800, 600));
    scroller->hasHorizontalScroller = true;
    auto document = appkit::NSView::make(NSRect::make(0, 0, c.documentWidth, 600));
    scroller->setDocumentView(document);
    scroller->scrollToPoint({c.scrolledTo, 0});
    container->addSubview(scroller, false, target);
    content = scroller;

    velto_swipe::StartTrace();
    scroll(NSEventPhase::began, 0, 0, 1.0);
    bool swallowed = scroll(NSEventPhase::changed, c.dx, 0, 1.016);
    trace = velto_swipe::StopTrace();
    EXPECT_EQ(swallowed, c.tracked) << c.name;
    // A scroll view that can still move in the swipe's direction rejects the swipe with
    // nativeContentScrolls.
    if (!c.tracked) EXPECT_EQ(lastReason(), "reject nativeContentScrolls") << c.name;

    // The report walks from the document up to the container and lists one entry, for the scroll
    // view, with which side it blocks.
    Value::Array report = velto_swipe::NativeScrollReport(document, container);
    ASSERT_EQ(report.size(), 1u) << c.name;
    EXPECT_EQ(report[0]["class"], Value("NSScrollView"));
    EXPECT_EQ(report[0]["wrapper"], Value(container->className()));
    EXPECT_EQ(report[0]["hasHorizontalScroller"], Value(true));
    // fits is true for document widths up to 800.5.
    EXPECT_EQ(report[0]["fits"], Value(c.documentWidth <= 800.5));
    EXPECT_EQ(report[0][c.dx > 0 ? "blocksBack" : "blocksForward"], Value(!c.tracked)) << c.name;
    velto_swipe::testing::reset();
  }
  // Nothing below the stop counts: the walk ends before it.
  EXPECT_TRUE(velto_swipe::NativeScrollReport(content, content).empty());
}

TEST(SwipeVelocity, OnlyRecentSamplesOverMoreThanFourMillisecondsCount) {
  // Two samples of 5 points each, taken 2 ms apart.
  velto_swipe::Gesture g;
  g.samples = 2;
  g.sampleTimes[0] = 1.0;
  g.sampleDx[0] = 5;
  g.sampleTimes[1] = 1.002;
  g.sampleDx[1] = 5;
  EXPECT_EQ(velto_swipe::ReleaseVelocity(g, 1.003), 0);  // spans 3 ms
  EXPECT_EQ(velto_swipe::ReleaseVelocity(g, 1.2), 0);    // all older than 0.1 s
  // At 1.01 both samples lie within 0.1 s. That gives 10 points over the 0.01 s since the first
  // sample, or 1000 points per second.
  EXPECT_NEAR(velto_swipe::ReleaseVelocity(g, 1.01), 10 / 0.01, 1e-6);
  // HapticFor maps levelChange to default timing, alignment to its own pattern, and any other name
  // to generic.
  EXPECT_EQ(velto_swipe::HapticFor("levelChange").time, "default");
  EXPECT_EQ(velto_swipe::HapticFor("alignment").pattern, "alignment");
  EXPECT_EQ(velto_swipe::HapticFor("other").pattern, "generic");
}

}  // namespace
