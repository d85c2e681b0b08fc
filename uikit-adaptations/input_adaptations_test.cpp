// Touch release, glide layout animations and hit testing, through the UI manager and the events
// appkit::testing posts.
#include <gtest/gtest.h>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/modules/layout_animation.h"
#include "platform/modules/touch_handler.h"
#include "platform/runtime/replace_method.h"
#include "base/json.h"
#include "uikit-adaptations/adaptations_test_support.h"
#include "uikit-adaptations/glide.h"
#include "uikit-adaptations/hit_testing.h"
#include "uikit-adaptations/touch_release.h"

namespace uikit {
namespace {

using appkit::NSEventType;
using appkit::NSPoint;
using modules::TouchHandler;
using velto::Value;

// The helpers post raw mouse events through the shared application and read the touch handler's
// record incrementally.
class InputTest : public testing::AdaptationsTest {
 protected:
  // A press whose release never comes (a menu's loop took it).
  void press(NSEventType type, NSPoint p, uint64_t modifiers = 0) {
    appkit::NSApplication::shared().postEvent(
        appkit::NSEvent::mouseEvent(type, inWindow(p), modifiers, 0, window->windowNumber(), 1));
    idle();
  }
  // The touches dispatched since the last call, as "phase tag".
  std::vector<std::string> touches() {
    std::vector<std::string> out;
    const auto& all = root->touchHandler()->touches();
    // `seen` counts the recorded touches already returned, so each call yields only the newer
    // ones. The handler's own list is never cleared here.
    for (size_t i = seen; i < all.size(); ++i) out.push_back(all[i].phase + " " + std::to_string(all[i].reactTag));
    seen = all.size();
    return out;
  }
  size_t seen = 0;
};

// In the left-then-left case, the second press in view 3 first cancels the unreleased touch in
// view 2, and that cancel is counted. In the right-then-left case nothing is cancelled, because
// the cancel follows only a new press of the same button.
TEST_F(InputTest, APressWithoutReleaseIsCancelledByTheNextPressOfItsButton) {
  make(2, 0, box(0, 0, 200, 200));
  make(3, 0, box(200, 0, 200, 200));
  struct Case {
    const char* name;
    NSEventType first, second;
    std::vector<std::string> touches;
    uint64_t cancelled;
  };
  const Case cases[] = {
      {"left, then left", NSEventType::leftMouseDown, NSEventType::leftMouseDown,
       {"start 2", "cancel 2", "start 3"}, 1},
      {"right, then left", NSEventType::rightMouseDown, NSEventType::leftMouseDown, {"start 2", "start 3"}, 0},
  };
  for (const Case& c : cases) {
    // The counter is process-wide and grows across cases, so each case checks a difference from
    // its own starting value.
    uint64_t before = touch_release::touchesCancelledWithoutRelease();
    press(c.first, {50, 50});
    press(c.second, {250, 50});
    EXPECT_EQ(touches(), c.touches) << c.name;
    EXPECT_EQ(touch_release::touchesCancelledWithoutRelease() - before, c.cancelled) << c.name;
    // The pressed buttons come up; the handler starts afresh.
    appkit::testing::click(window, inWindow({250, 50}));
    appkit::testing::rightClick(window, inWindow({250, 50}));
    idle();
    touches();
    while (!root->touchHandler()->nativeTouches().empty())
      root->touchHandler()->removeTouches({0});
  }
  // The count is what the views' press diagnostics read by name.
  EXPECT_EQ(TouchHandler::runtimeClass().classObject().valueForKey("velto_touchesCancelledWithoutRelease"),
            Value(static_cast<int64_t>(touch_release::touchesCancelledWithoutRelease())));
}

// Two unreleased presses with different buttons on one view. Opening a menu must cancel both,
// count both, and leave the handler cancelled.
TEST_F(InputTest, AMenuTrackingCancelsEveryHeldPress) {
  make(2, 0, box(0, 0, 200, 200));
  press(NSEventType::leftMouseDown, {50, 50});
  press(NSEventType::rightMouseDown, {60, 60});
  touches();
  uint64_t before = touch_release::touchesCancelledWithoutRelease();
  auto menu = appkit::NSMenu::make("context");
  // Popping up the menu is what triggers the cancels checked below.
  menu->popUpMenuPositioningItem(nullptr, {0, 0}, nullptr);
  EXPECT_EQ(touches(), (std::vector<std::string>{"cancel 2", "cancel 2"}));
  EXPECT_EQ(touch_release::touchesCancelledWithoutRelease() - before, 2u);
  EXPECT_EQ(root->touchHandler()->state(), TouchHandler::State::cancelled);
}

// A control-left press comes out of the menu release as a cancel and a right press as an end.
// Neither changes the counter, which only counts presses cancelled without a release.
TEST_F(InputTest, TheContextMenuReleaseEndsOrCancelsThePressThatOpensIt) {
  make(2, 0, box(0, 0, 200, 200));
  struct Case {
    const char* name;
    NSEventType type;
    uint64_t modifiers;
    std::string phase;
    TouchHandler::State state;
  };
  const Case cases[] = {
      {"a control-left press", NSEventType::leftMouseDown, appkit::NSEventModifierFlags::control, "cancel",
       TouchHandler::State::cancelled},
      {"a right press", NSEventType::rightMouseDown, 0, "end", TouchHandler::State::ended},
  };
  for (const Case& c : cases) {
    uint64_t before = touch_release::touchesCancelledWithoutRelease();
    auto event = appkit::NSEvent::mouseEvent(c.type, inWindow({50, 50}), c.modifiers, 0, window->windowNumber(), 1);
    appkit::NSApplication::shared().postEvent(event);
    idle();
    touches();
    // The handler that owns view 2 is looked up through the class method and must answer the
    // menu-release selector before the press event is sent to it.
    runtime::Id handler = TouchHandler::runtimeClass().sendClass(
        modules::sel::touchHandlerForView, runtime::Id(ui().viewForReactTag(2)));
    ASSERT_TRUE(handler && handler->responds(touch_release::kReleaseTouchForMenu));
    handler->send(touch_release::kReleaseTouchForMenu, event);
    EXPECT_EQ(touches(), std::vector<std::string>{c.phase + " 2"}) << c.name;
    EXPECT_EQ(root->touchHandler()->state(), c.state) << c.name;
    EXPECT_EQ(touch_release::touchesCancelledWithoutRelease(), before) << c.name;
    // A release that comes after all matches nothing.
    handler->send(modules::sel::interactionsEnded, std::vector<appkit::EventRef>{event}, event);
    EXPECT_TRUE(touches().empty()) << c.name;
  }
}

// View 2 is 100 by 40 at the origin. relayout queues a 300 ms layout animation with the given
// update config, then mounts the prop change.
class GlideTest : public testing::AdaptationsTest {
 protected:
  std::shared_ptr<modules::ReactView> view;
  void SetUp() override {
    AdaptationsTest::SetUp();
    view = make(2, 0, box(0, 0, 100, 40, {{"backgroundColor", "#ff0000"}}));
  }
  void relayout(Value update, Value::Object props) {
    ui().configureNextLayoutAnimation(Value::object({{"duration", 300}, {"update", std::move(update)}}));
    ui().updateView(2, props);
    ui().performMounting();
  }
  std::vector<std::string> glideKeys() {
    std::vector<std::string> out;
    for (const auto& k : view->layer()->animationKeys())
      if (k.rfind(glide::kKeyPrefix, 0) == 0) out.push_back(k);
    return out;
  }
};

TEST_F(GlideTest, AMoveAndGrowGlidesFromTheOldPlaceWhileTheModelTakesTheNewFrame) {
  relayout(Value::object({{"type", "easeInEaseOut"}}), {{"left", 100}, {"width", 150}});
  EXPECT_EQ(view->frame(), appkit::NSRect::make(100, 0, 150, 40)) << "the model is final at once";
  auto keys = glideKeys();
  ASSERT_EQ(keys.size(), 2u);
  // No order of the two keys is assumed, so each animation is picked by the suffix in its key.
  auto position = view->layer()->animationForKey(keys[0].find(".position") != std::string::npos ? keys[0] : keys[1]);
  auto size = view->layer()->animationForKey(keys[0].find(".size") != std::string::npos ? keys[0] : keys[1]);
  // Additive glides start from old minus new. Left 0 to 100 gives x -100, and width 100 to 150
  // gives width -50. The unchanged y and height give 0.
  EXPECT_EQ(position->fromValue, Value::object({{"x", -100}, {"y", 0}}));
  EXPECT_EQ(size->fromValue, Value::object({{"width", -50}, {"height", 0}}));
  EXPECT_TRUE(position->additive && size->additive);
  EXPECT_EQ(glide::inFlight(), 2);
  // A second change while the first flies adds to it under a new number.
  relayout(Value::object({{"type", "linear"}}), {{"left", 120}});
  EXPECT_EQ(glideKeys().size(), 3u);
  // 0.35 s outlasts the 300 ms duration, so every glide key is gone and the in-flight count is
  // back to zero.
  wait(0.35);
  EXPECT_TRUE(glideKeys().empty());
  EXPECT_EQ(glide::inFlight(), 0);
}

TEST_F(GlideTest, DelayedOrInstantUpdatesTakeTheFrameworksPath) {
  // One update has a delay and the other has a type, but both run with duration 0. Either way no
  // glide key appears and the frame's x is final at once. The 0.5 s wait lets anything scheduled
  // settle before the next case.
  const Value updates[] = {Value::object({{"delay", 100}}), Value::object({{"type", "linear"}})};
  double left = 10;
  for (const Value& update : updates) {
    ui().configureNextLayoutAnimation(Value::object({{"duration", 0}, {"update", update}}));
    ui().updateView(2, {{"left", left}});
    ui().performMounting();
    EXPECT_TRUE(glideKeys().empty()) << velto::JSONText(update);
    EXPECT_EQ(view->frame().origin.x, left);
    left += 10;
    wait(0.5);
  }
}

// Ten milliseconds into a 300 ms move from left 0 to 200, a click at x 250, inside the view's new
// frame, must miss it. After 0.3 s more the same click hits it.
TEST_F(GlideTest, AGlidingViewTakesNoClickUntilItArrives) {
  relayout(Value::object({{"type", "linear"}}), {{"left", 200}});
  wait(0.01);
  EXPECT_NE(hitAt({250, 20}), view) << "drawn about 100 points away from its model";
  wait(0.3);
  EXPECT_EQ(hitAt({250, 20}), view);
}

TEST(GlideCurve, ControlPointsNeedFourNumbers) {
  struct Case {
    Value config;
    int type;
    std::array<double, 4> curve;
  };
  // Exactly four numbers are used as given. A wrong count, a non-number or a missing key falls
  // back to a curve chosen by the type, and the rows expect a different fallback for types 1, 2
  // and 3.
  const Case cases[] = {
      {Value::object({{"controlPoints", Value::array({0.1, 0.2, 0.3, 0.4})}}), 0, {0.1, 0.2, 0.3, 0.4}},
      {Value::object({{"controlPoints", Value::array({0.1, 0.2, 0.3})}}), 1, {0.42, 0, 1, 1}},
      {Value::object({{"controlPoints", Value::array({0.1, "x", 0.3, 0.4})}}), 2, {0, 0, 0.58, 1}},
      {Value::object(), 3, {0.42, 0, 0.58, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(glide::curveOf(c.config, c.type), c.curve) << velto::JSONText(c.config);
}

using HitTest = testing::AdaptationsTest;

TEST_F(HitTest, ClearViewsTakeNoHitsUnlessMarked) {
  struct Case {
    const char* name;
    Value::Object props;
    std::function<void(modules::ReactView&)> fade;
  };
  const Case cases[] = {
      {"alpha 0.005", {{"opacity", 0.005}}, [](modules::ReactView&) {}},
      {"layer opacity 0", {{"backgroundColor", "#00ff00"}}, [](modules::ReactView& v) { v.layer()->opacity = 0; }},
  };
  // Each case gets a fresh tag and empties the root's children afterwards, so no case sees
  // another's view.
  int64_t tag = 2;
  for (const Case& c : cases) {
    auto view = make(tag, 0, box(0, 0, 100, 100, c.props));
    c.fade(*view);
    EXPECT_NE(hitAt({50, 50}), view) << c.name;
    ASSERT_TRUE(view->respondsToSelector("setVeltoKeepsHitsWhileClear:"));
    // The respondsToSelector check above makes sure the setter exists before the marking is set by
    // name through key-value coding.
    view->setValueForKey("veltoKeepsHitsWhileClear", Value(true));
    EXPECT_EQ(hitAt({50, 50}), view) << c.name << ", marked";
    ui().setChildren(rootTag, {});
    ui().performMounting();
    ++tag;
  }
}

TEST_F(HitTest, AWheelOverAChildOutsideItsParentGoesToWhatLiesBehind) {
  // Behind: a wide view; in front: a small parent whose child sticks out to the right.
  auto behind = make(2, 0, box(0, 0, 400, 300));
  auto parent = make(3, 0, box(0, 0, 100, 100));
  auto child = make(4, 3, box(80, 0, 100, 50));
  EXPECT_EQ(hitAt({150, 20}), child) << "a click takes the child";
  // The view the wheel reaches, and whether hit tests knew a wheel was being routed.
  ASSERT_FALSE(hit_testing::routingWheel());
  bool sawFlag = false;
  appkit::ViewRef target;
  // Replaces scrollWheel on ReactView to record which view gets the wheel and whether routingWheel
  // was up at that moment. restore puts the previous method back before the checks.
  auto restore = runtime::replaceMethod(modules::ReactView::runtimeClass(), appkit::sel::scrollWheel,
                                        [&](const runtime::Implementation<void(const appkit::EventRef&)>&) {
                                          return runtime::Implementation<void(const appkit::EventRef&)>(
                                              [&](runtime::Object& o, const appkit::EventRef&) {
                                                sawFlag = hit_testing::routingWheel();
                                                target = std::static_pointer_cast<appkit::NSView>(o.shared_from_this());
                                              });
                                        });
  // x 150 lies in the child but outside its parent's 100-point width. A click there hits the
  // child, but the wheel is expected to reach the view behind.
  appkit::testing::scroll(window, inWindow({150, 20}), 0, -3);
  idle();
  if (restore) restore->restore();
  EXPECT_EQ(target, behind);
  EXPECT_TRUE(sawFlag);
  EXPECT_FALSE(hit_testing::routingWheel()) << "the flag is only up while the window routes the event";
  (void)parent;
}

// With box-none the parent itself takes no hit. A point inside the parent but outside its 50-point
// child reaches the view behind, while a point in the child still hits the child.
TEST_F(HitTest, BoxNoneWithoutAHitSubviewLetsTheClickThrough) {
  auto behind = make(2, 0, box(0, 0, 400, 300));
  make(3, 0, box(0, 0, 200, 200, {{"pointerEvents", "box-none"}}));
  make(4, 3, box(0, 0, 50, 50));
  EXPECT_EQ(hitAt({100, 100}), behind);
  EXPECT_EQ(hitAt({20, 20}), ui().viewForReactTag(4));
}

}  // namespace
}  // namespace uikit
