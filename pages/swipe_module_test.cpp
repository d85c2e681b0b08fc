// VeltoSwipe through the UI runtime: swipe areas mounted by tag, their props and events, the
// pagers they share by key, and the module's functions.
#include "pages/swipe_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "base/json.h"
#include "host/page_view/pager.h"
#include "host/page_view/swipe.h"
#include "host/page_view/swipe_area.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/ui_runtime.h"

namespace {

using velto::Value;

// Runs on virtual time, so timers and the main queue move only when the test advances or drains
// the loop. The runtime knows only SwipeModule.
class SwipeModuleTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    // Clears the swipe library's testing state, which is cleared again in TearDown, so pagers and
    // recordings from one test never reach the next.
    velto_swipe::testing::reset();
    // HandleScroll tracks only when swipe tracking from scroll events is on.
    appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(true);
    // Each event is stored as "tag event json", which is the format that count() and the expected
    // strings match.
    runtime.setViewEventSink([this](int64_t tag, const std::string& event, const Value& body) {
      events.push_back(std::to_string(tag) + " " + event + " " + velto::JSONText(body));
    });
    runtime.start();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
  }
  void TearDown() override {
    runtime.stop();
    // Two virtual seconds let delayed work queued before stop run out before the state is cleared.
    loop().advance(std::chrono::seconds(2));
    velto_swipe::testing::reset();
    VirtualTimeTest::TearDown();
  }
  // An area under the tag, 500 points wide at the window's left edge.
  std::shared_ptr<SwipeArea> mount(int64_t tag, Value::Object props) {
    EXPECT_TRUE(runtime.createView("VeltoSwipe", tag));
    auto area = std::dynamic_pointer_cast<SwipeArea>(runtime.view(tag));
    // The frame and window come before the props, so the area already has its size and window when
    // a pager config arrives.
    area->setFrame(appkit::NSRect::make(0, 0, 500, 600));
    window->contentView()->addSubview(area);
    runtime.updateProps(tag, props);
    return area;
  }
  // Defaults to page 0 of 3. Tests pass a key, and sometimes a selection, to vary it.
  static Value::Object pagerProps(const std::string& key, int64_t selected = 0, int64_t count = 3) {
    return {{"isPager", true},
            {"nativePager", Value::Object{{"key", key}, {"selected", selected}, {"count", count}}}};
  }
  std::string call(const std::string& function, Value::Array args) {
    // This stays "unsettled" if the promise has not settled once the loop is idle. A rejection
    // reads as "code message".
    std::string said = "unsettled";
    runtime.callAsync("VeltoSwipe", function, args, modules::Promise([&](modules::Promise::Settlement s) {
                        said = s.resolved ? velto::JSONText(s.value) : s.code + " " + s.message;
                      }));
    loop().runUntilIdle();
    return said;
  }
  // Hands back the events heard so far and empties the list, so each check sees only what followed
  // the last take().
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // A two-finger scroll gesture at a point of the window, through the tracker.
  bool scroll(appkit::NSEventPhase phase, double dx, double at, appkit::NSPoint point = {100, 100}) {
    auto event = appkit::NSEvent::scrollEvent(point, 0, at, window->windowNumber(), {dx, 0, true, phase});
    // True when HandleScroll returns null. The at value is the event's timestamp in seconds.
    return velto_swipe::HandleScroll(event, window, point, true) == nullptr;
  }

  modules::UIRuntime runtime{{modules::ModuleClass::of<SwipeModule>("SwipeModule")}};
  appkit::WindowRef window;
  std::vector<std::string> events;
};

// How many of the events are the tag's of that name.
size_t count(const std::vector<std::string>& events, int64_t tag, const std::string& name) {
  std::string prefix = std::to_string(tag) + " " + name + " ";
  return std::count_if(events.begin(), events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
}

TEST_F(SwipeModuleTest, AreasWithOneKeyShareOnePagerAndALateAreaStartsWhereItStands) {
  auto first = mount(1, pagerProps("profiles"));
  auto second = mount(2, pagerProps("profiles"));
  ASSERT_TRUE(first->pager());
  EXPECT_EQ(first->pager(), second->pager());
  EXPECT_EQ(first->pager(), Pager::existing("profiles"));
  // Drops the events from mounting so that only the drag's events are counted.
  take();
  // Fingers on the second area: it alone hears positions, both hear the states.
  second->pagerInput("began", 0, -1, 1.0);
  // The drag steps at timestamps 1.0 and 1.01, and the position must read 0.2 on the shared pager.
  second->pagerInput("changed", 200, -1, 1.01);
  auto heard = take();
  EXPECT_EQ(count(heard, 1, "onPagerState"), 1u);
  EXPECT_EQ(count(heard, 2, "onPagerState"), 1u);
  EXPECT_EQ(count(heard, 1, "onPagerPosition"), 0u);
  EXPECT_EQ(count(heard, 2, "onPagerPosition"), 2u);
  EXPECT_DOUBLE_EQ(first->pager()->position(), 0.2);
  // A third area mounted mid-drag hears the position first, then its configuration keeps the
  // drag (same count, no order).
  EXPECT_TRUE(runtime.createView("VeltoSwipe", 3));
  runtime.updateProps(3, pagerProps("profiles"));
  heard = take();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.front(), "3 onPagerPosition {\"position\":0.2}");
  // The drag is still in progress after the late area's configuration.
  EXPECT_EQ(first->pager()->phase(), Pager::Phase::tracking);
}

TEST_F(SwipeModuleTest, ChangingTheKeyMovesTheAreaAndTheOldPagerGoesWithItsSnapshot) {
  auto area = mount(1, pagerProps("a", 1));
  ASSERT_TRUE(Pager::snapshot("a"));
  EXPECT_EQ(runtime.callSync("VeltoSwipe", "pagerState", {"a"})["selected"].asInt(), 1);
  // The new key creates pager "b" with selection 2, and "a" loses its last area, so both the pager
  // and its snapshot go.
  runtime.updateProps(1, pagerProps("b", 2));
  EXPECT_EQ(area->pager(), Pager::existing("b"));
  EXPECT_FALSE(Pager::existing("a"));
  EXPECT_TRUE(runtime.callSync("VeltoSwipe", "pagerState", {"a"}).isNull());
  EXPECT_EQ(runtime.callSync("VeltoSwipe", "pagerState", {"b"})["selected"].asInt(), 2);
  // Null lets the pager go; the area keeps its other props.
  runtime.updateProps(1, {{"nativePager", nullptr}});
  EXPECT_FALSE(area->pager());
  EXPECT_FALSE(Pager::existing("b"));
  EXPECT_TRUE(area->isPager());
  // A destroyed area's pager goes on the next turn of the main queue.
  mount(2, pagerProps("c"))->removeFromSuperview();
  runtime.destroyView(2);
  loop().runUntilIdle();
  EXPECT_FALSE(Pager::existing("c"));
  EXPECT_FALSE(Pager::snapshot("c"));
}

TEST_F(SwipeModuleTest, PropsTakeNullAsFalseAndAConfigWithoutFieldsTakesTheDefaults) {
  auto area = mount(1, {{"canSwipeBack", true}, {"canSwipeForward", true}, {"allowsVerticalMotion", true},
                        {"tracksUnavailableDirections", true}, {"isPager", true}});
  EXPECT_TRUE(area->canSwipeBack() && area->canSwipeForward() && area->allowsVerticalMotion() &&
              area->tracksUnavailableDirections() && area->isPager());
  runtime.updateProps(1, {{"canSwipeBack", nullptr}, {"canSwipeForward", nullptr}, {"allowsVerticalMotion", nullptr},
                          {"tracksUnavailableDirections", nullptr}, {"isPager", nullptr}});
  EXPECT_FALSE(area->canSwipeBack() || area->canSwipeForward() || area->allowsVerticalMotion() ||
               area->tracksUnavailableDirections() || area->isPager());
  // An empty config gives key "", count 1 and width 0.
  runtime.updateProps(1, {{"nativePager", Value::Object{}}});
  ASSERT_TRUE(area->pager());
  EXPECT_EQ(area->pager()->key(), "");
  EXPECT_EQ(area->pager()->count(), 1);
  EXPECT_EQ(area->pagerWidth(), 0);
  // A count of 0 comes out as 1, and the width is taken as given.
  runtime.updateProps(1, {{"nativePager", Value::Object{{"key", ""}, {"count", 0}, {"width", 320.0}}}});
  EXPECT_EQ(area->pager()->count(), 1);
  EXPECT_EQ(area->pagerWidth(), 320);
}

TEST_F(SwipeModuleTest, TheTrackerFeedsPhasesToANativePagerAndDictionariesOtherwise) {
  // A pager area without a native pager hears swipe dictionaries.
  auto area = mount(1, {{"isPager", true}, {"canSwipeForward", true}});
  EXPECT_FALSE(area->hasNativePager());
  // Timestamps 10 ms apart. Only the changed phase is checked for being taken.
  scroll(appkit::NSEventPhase::began, 0, 1.0);
  EXPECT_TRUE(scroll(appkit::NSEventPhase::changed, -20, 1.01));
  scroll(appkit::NSEventPhase::ended, 0, 1.02);
  auto heard = take();
  EXPECT_EQ(count(heard, 1, "onSwipe"), 2u);  // "began" once tracked, "ended"
  EXPECT_EQ(count(heard, 1, "onPagerPosition"), 0u);
  // With one, the same fingers move the carousel: 20 points forward on a 500-point area.
  runtime.updateProps(1, pagerProps("carousel"));
  take();
  scroll(appkit::NSEventPhase::began, 0, 2.0);
  EXPECT_TRUE(scroll(appkit::NSEventPhase::changed, -20, 2.01));
  EXPECT_DOUBLE_EQ(area->pager()->position(), 0.02);
  EXPECT_EQ(area->pager()->phase(), Pager::Phase::tracking);
  EXPECT_TRUE(scroll(appkit::NSEventPhase::changed, -20, 2.02));
  scroll(appkit::NSEventPhase::ended, 0, 2.03);  // 2 pages per second: a flick to page 1
  EXPECT_EQ(area->pager()->phase(), Pager::Phase::settling);
  // One virtual second is enough for the settle to reach idle.
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(area->pager()->phase(), Pager::Phase::idle);
  EXPECT_EQ(area->pager()->selected(), 1);
  heard = take();
  EXPECT_EQ(count(heard, 1, "onSwipe"), 0u);
  EXPECT_EQ(count(heard, 1, "onPagerState"), 3u);  // began, selected, settled
}

TEST_F(SwipeModuleTest, ClicksFallThroughTheArea) {
  auto below = appkit::NSView::make(appkit::NSRect::make(0, 0, 800, 600));
  window->contentView()->addSubview(below);
  auto area = mount(1, {});
  area->addSubview(appkit::NSView::make(appkit::NSRect::make(0, 0, 100, 100)));
  // The area and its subview both cover (50, 50), yet the hit lands on the view below.
  EXPECT_EQ(window->contentView()->hitTest({50, 50}), below);
}

TEST_F(SwipeModuleTest, TheFunctionsAnswerByKey) {
  struct Case {
    const char* function;
    Value::Array args;
    const char* said;
  };
  // Each of these answers without any pager under the key.
  const Case unknown[] = {
      {"switchPager", {"none", 1, nullptr}, "false"},
      {"selectPager", {"none", "a", Value::Array{"a"}}, "false"},
      {"stepPager", {"none", 1, true, nullptr}, "false"},
      {"devPagerState", {"any"}, "null"},
      {"devSimulate", {1.0, 2.0, 3, Value::Array{Value::Object{}}, false}, "{\"error\":\"DEV builds only\"}"},
  };
  // The function name labels any failing case.
  for (const Case& c : unknown) EXPECT_EQ(call(c.function, c.args), c.said) << c.function;
  EXPECT_TRUE(runtime.callSync("VeltoSwipe", "pagerState", {"none"}).isNull());

  // A pager with three pages and ids a, b, c, starting at 0.
  auto area = mount(1, {{"nativePager", Value::Object{{"key", "k"}, {"count", 3}, {"order", Value::Array{"a", "b", "c"}}}}});
  EXPECT_EQ(call("switchPager", {"k", 2, nullptr}), "true");
  EXPECT_EQ(area->pager()->selected(), 2);
  // From page 2, a step of +1 with wrap gives page 0.
  EXPECT_EQ(call("stepPager", {"k", 1, true, nullptr}), "true");
  EXPECT_EQ(area->pager()->selected(), 0);
  EXPECT_EQ(call("selectPager", {"k", "b", Value::Array{"a", "b", "c"}}), "true");
  // An id missing from the order answers false and leaves "b" selected.
  EXPECT_EQ(call("selectPager", {"k", "z", Value::Array{"a", "b", "c"}}), "false");
  Value state = runtime.callSync("VeltoSwipe", "pagerState", {"k"});
  // profileId is the selected page's id in the order, here "b".
  EXPECT_EQ(state["profileId"].asString(), "b");
  EXPECT_EQ(state["phase"].asString(), "idle");

  std::vector<std::string> haptics;
  velto_swipe::testing::recordHaptics(&haptics);
  runtime.callSync("VeltoSwipe", "haptic", {"levelChange"});
  runtime.callSync("VeltoSwipe", "haptic", {"tap"});
  // Both calls have returned, but the feedback waits on the main queue.
  EXPECT_TRUE(haptics.empty());  // queued on the main queue
  loop().runUntilIdle();
  velto_swipe::testing::recordHaptics(nullptr);
  // The kind "tap" is recorded as "generic".
  EXPECT_EQ(haptics, (std::vector<std::string>{"levelChange", "generic"}));
}

TEST_F(SwipeModuleTest, DevLocateMeasuresFromTheRootsTopEdge) {
  EXPECT_TRUE(runtime.createView("VeltoSwipe", 1));
  std::string outside;
  runtime.callViewFunction(1, "devLocate", {}, modules::Promise([&](modules::Promise::Settlement s) {
                             outside = velto::JSONText(s.value);
                           }));
  loop().runUntilIdle();
  // An area outside any window locates to null.
  EXPECT_EQ(outside, "null");
  // The content view is not flipped: an area 100 points below its top at x 40.
  auto area = std::dynamic_pointer_cast<SwipeArea>(runtime.view(1));
  // The content view's origin is at the bottom, so y = 600 - 100 - 50 puts the top edge at 500,
  // which is 100 points below the top at 600. devLocate should therefore report y 100.
  area->setFrame(appkit::NSRect::make(40, 600 - 100 - 50, 200, 50));
  window->contentView()->addSubview(area);
  ASSERT_FALSE(window->contentView()->isFlipped());
  Value located;
  runtime.callViewFunction(1, "devLocate", {}, modules::Promise([&](modules::Promise::Settlement s) { located = s.value; }));
  loop().runUntilIdle();
  EXPECT_EQ(located["windowNumber"].asInt(), window->windowNumber());
  EXPECT_DOUBLE_EQ(located["x"].asDouble(), 40);
  EXPECT_DOUBLE_EQ(located["y"].asDouble(), 100);
  EXPECT_DOUBLE_EQ(located["width"].asDouble(), 200);
  EXPECT_DOUBLE_EQ(located["height"].asDouble(), 50);
}

}  // namespace
