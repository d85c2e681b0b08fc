// The peek stage as the UI drives it: mounted by name with the scrim, chrome and page children,
// begun, pinched, promoted and closed on the virtual clock, with the host's page view and mesh
// played by the test.
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"
#include "shell/peek/peek_stage.h"

namespace peek {
namespace {

using velto::Value;
using namespace std::chrono_literals;

// Builds a rect value in the shape the geometry prop reads: an object with x, y, width and height
// keys.
Value box(double x, double y, double w, double h) {
  return Value::object({{"x", x}, {"y", y}, {"width", w}, {"height", h}});
}

// The geometry every test mounts with: a 1000 by 800 stage whose page fills it, a 600 by 480 rest
// rect inside a 620 by 540 card, and a 100 by 20 source rect near the top. The open page scale the
// flow test expects, 0.6, is the rest size over the page size: 600 / 1000 and 480 / 800.
Value::Object geometryProp() {
  return Value::Object{{"width", 1000.0},  {"height", 800.0},          {"page", box(0, 0, 1000, 800)},
                       {"rest", box(200, 150, 600, 480)}, {"card", box(190, 100, 620, 540)},
                       {"source", box(300, 40, 100, 20)}, {"restRadius", 12.0}};
}

// The page the stage shows, as the host answers for it.
struct PlayedPage : PeekPageView {
  // The stage reads these through showsPaintedFrame and asksBeforeLeaving, so a test flips them to
  // stand for the page painting or guarding against leaving.
  bool painted = false, asks = false;
  std::vector<std::function<void(bool)>> prompts;
  bool showsPaintedFrame() const override { return painted; }
  bool asksBeforeLeaving() const override { return asks; }
  // Each leave prompt's answer is kept and not called, so a test answers it later, as the prompt
  // test does with prompts[0](true).
  void askBeforeLeaving(std::function<void(bool)> answer) override { prompts.push_back(std::move(answer)); }
};

class PeekStageTest : public foundation::testing::VirtualTimeTest {
 protected:
  // The host is installed before the test settings are reread, since the settings come through its
  // testValue and testFlag callbacks. Only then do the runtime, the key 1000 by 800 window and its
  // registered root view start.
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::testing::reset();
    played = std::make_shared<PlayedPage>();
    PeekHost host;
    // Only the view with tag 5, the page child, maps to the played page; a null view or any other
    // maps to none, so pageWebView finds the page only under the page container.
    host.pageView = [this](const appkit::ViewRef& view) -> std::shared_ptr<PeekPageView> {
      return view && view == pageChild() ? played : nullptr;
    };
    // meshReason starts as "class", so meshes stay unavailable unless a test resets it to none
    // before mounting.
    host.meshUnavailableReason = [this] { return meshReason; };
    host.applyMesh = [this](const std::shared_ptr<appkit::CALayer>&, const std::vector<PeekMeshPoint>& points,
                            unsigned rows, unsigned columns) -> std::optional<std::string> {
      // A mesh call is recorded as its point count and rows by columns. For example "185 36x4" is
      // 37 * 5 grid points for 36 rows and 4 columns.
      meshCalls.push_back(std::to_string(points.size()) + " " + std::to_string(rows) + "x" + std::to_string(columns));
      // No answer means the mesh took; a string is a failure, which the stage then reports as the
      // state's fallback.
      return meshAnswer;
    };
    host.clearMesh = [this](const std::shared_ptr<appkit::CALayer>&) { meshCalls.push_back("clear"); };
    host.testValue = [this](const std::string& name) -> std::optional<std::string> {
      auto it = testValues.find(name);
      return it == testValues.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // A flag is on only when its value is present and not "0"; the count check comes first, so
    // operator[] never inserts a missing name.
    host.testFlag = [this](const std::string& name) { return testValues.count(name) && testValues[name] != "0"; };
    PeekHost::install(std::move(host));
    testing::rereadTestSettings();
    runtime = std::make_unique<modules::UIRuntime>(
        std::vector<modules::ModuleClass>{modules::ModuleClass::of<PeekStageModule>("PeekStageModule")});
    // Every view event is kept as its name and JSON body, which take() later parses and compares
    // as lines.
    runtime->setViewEventSink([this](int64_t, const std::string& event, const Value& body) {
      events.push_back(event + " " + velto::JSONText(body));
    });
    runtime->start();
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 1000, 800), appkit::NSWindowStyleMask::titled);
    root = modules::RootView::make("main", {{"windowId", "w1"}}, appkit::NSRect::make(0, 0, 1000, 800));
    rootTag = runtime->uiManager().registerRootView(root);
    window->setContentView(root);
    window->makeKeyAndOrderFront(nullptr);
  }
  // The runtime goes before the window closes. The host is then replaced with an empty one, so no
  // callback holding this fixture outlives it.
  void TearDown() override {
    runtime.reset();
    window->close();
    window.reset();
    PeekHost::install({});
    VirtualTimeTest::TearDown();
  }
  // The stage (tag 2) with its three children (3 scrim, 4 chrome, 5 page) in the root.
  void mount(Value::Object props) {
    // The style lays the stage over the whole 1000 by 800 root. Plain views 3, 4 and 5 become its
    // children in that order, and the stage sorts them into scrim, chrome and page by position.
    auto& ui = runtime->uiManager();
    props.set("style", Value::object({{"left", 0.0}, {"top", 0.0}, {"width", 1000.0}, {"height", 800.0}}));
    ASSERT_TRUE(ui.createView(2, "VeltoPeekStage", rootTag, props));
    for (int64_t tag : {3, 4, 5}) ASSERT_TRUE(ui.createView(tag, modules::UIManager::kViewName, rootTag, {}));
    ui.setChildren(2, {3, 4, 5});
    ui.setChildren(rootTag, {2});
    // The queued creations and child lists take effect only here, so the stage can be fetched by
    // tag 2 only after this call.
    ui.performMounting();
    stage = std::dynamic_pointer_cast<PeekStage>(runtime->view(2));
    ASSERT_TRUE(stage);
    // Events raised while mounting are dropped, so take() sees only what the test itself drives.
    events.clear();
  }
  appkit::ViewRef pageChild() const { return runtime ? runtime->uiManager().viewForReactTag(5) : nullptr; }
  // The answer stays "unsettled" if the promise hasn't settled by idle. Otherwise it is the
  // resolved value or the rejection code.
  Value call(const std::string& function, Value::Array args) {
    Value answer("unsettled");
    runtime->callViewFunction(2, function, args, modules::Promise([&answer](modules::Promise::Settlement s) {
                                answer = s.resolved ? s.value : Value(s.code);
                              }));
    // Running to idle lets the view function and any work it posts finish before the answer is
    // read.
    loop().runUntilIdle();
    return answer;
  }
  void pinch(std::initializer_list<std::pair<const char*, double>> steps) {
    // Steps go straight to magnify and not through the loop, so a test can check their effect at
    // once.
    for (auto [phase, total] : steps) stage->magnify(phase, total);
  }
  // The state events' phases (one line for a run of states that differ only in what is shown),
  // and every other event whole, since the last look.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (const auto& e : std::exchange(events, {})) {
      // 12 is the length of "onPeekState ". Each state becomes phase/entrance plus any fallback.
      // Repeated equal lines collapse, so many entering frames read as one "entering/affine
      // switch".
      if (e.rfind("onPeekState ", 0) == 0) {
        Value body = *velto::parseJSON(e.substr(12));
        std::string line = body["phase"].asString() + "/" + body["entrance"].asString() +
                           (body.asObject().contains("fallback") ? " " + body["fallback"].asString() : "");
        if (out.empty() || out.back() != line) out.push_back(line);
      } else {
        out.push_back(e);
      }
    }
    return out;
  }

  std::shared_ptr<PlayedPage> played;
  std::map<std::string, std::string> testValues;
  std::optional<std::string> meshReason = "class";
  std::optional<std::string> meshAnswer;
  std::vector<std::string> meshCalls;
  std::unique_ptr<modules::UIRuntime> runtime;
  appkit::WindowRef window;
  std::shared_ptr<modules::RootView> root;
  int64_t rootTag = 0;
  std::shared_ptr<PeekStage> stage;
  std::vector<std::string> events;
};

using Lines = std::vector<std::string>;

// The stage's own subviews are only the scrim and the card, while chrome and page hold the UI's
// views. The page layer is masked by pageMask, and the card spans the whole stage.
TEST_F(PeekStageTest, TheUIsChildrenGoIntoTheContainersByPosition) {
  mount({{"geometry", Value(geometryProp())}});
  auto& ui = runtime->uiManager();
  EXPECT_EQ(stage->scrim->subviews(), std::vector<appkit::ViewRef>{ui.viewForReactTag(3)});
  EXPECT_EQ(stage->chrome->subviews(), std::vector<appkit::ViewRef>{ui.viewForReactTag(4)});
  EXPECT_EQ(stage->page->subviews(), std::vector<appkit::ViewRef>{ui.viewForReactTag(5)});
  EXPECT_EQ(stage->subviews(), (std::vector<appkit::ViewRef>{stage->scrim, stage->card}));
  EXPECT_EQ(stage->pageWebView(), played);
  EXPECT_EQ(stage->page->layer()->mask, stage->pageMask);
  EXPECT_EQ(stage->card->frame(), appkit::NSRect::make(0, 0, 1000, 800));
}

TEST_F(PeekStageTest, APeekGrowsFollowsAPinchIntoATabAndTheNextOneCloses) {
  mount({{"geometry", Value(geometryProp())}});
  // A begin with the generation already begun answers false.
  EXPECT_EQ(call("begin", {int64_t(1), true}), Value(true));
  EXPECT_EQ(call("begin", {int64_t(1), true}), Value(false)) << "the same generation again";
  // With meshes not allowed, the entrance is still named genie while waiting, but its fallback
  // reads switch.
  EXPECT_EQ(take(), Lines{"waiting/genie switch"}) << "meshes not allowed: the stage says it switched";
  loop().advance(100ms);
  // The stage waits until the page paints. Here that happens at 100 ms, so the entrance starts at
  // the next frame, within the 120 ms advanced. That is before the 0.15 s ready time-out, so
  // readyTimedOut stays false and the entrance is affine.
  played->painted = true;  // the page paints: the entrance starts on the next frame
  loop().advance(20ms);
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::entering);
  EXPECT_FALSE(stage->motion.readyTimedOut);
  EXPECT_EQ(stage->motion.entrance, PeekMotion::Entrance::affine);
  // After 1.5 s the peek is open and has stopped ticking. The card transform is the identity and
  // only the page sublayer keeps the 0.6 rest scale.
  loop().advance(1500ms);
  EXPECT_EQ(take(), (Lines{"entering/affine switch", "open/affine switch"}));
  EXPECT_FALSE(stage->ticking()) << "an open peek doesn't tick";
  EXPECT_TRUE(stage->card->layer()->sublayerTransform.isIdentity());
  EXPECT_NEAR(stage->page->layer()->sublayerTransform.m[0][0], 0.6, 1e-9);

  // A growing pinch puts the stage in the gesture phase and scales the page past 0.6.
  pinch({{"began", 0.1}, {"changed", 0.2}});
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::gesture);
  EXPECT_GT(stage->page->layer()->sublayerTransform.m[0][0], 0.6) << "the page follows the pinch";
  // Ending at a total of 0.3 reports the pinch as "open" and promotes. After 2 s the peek is
  // finished as "promoted", with the page at the full 0,0,1000,800 tab rect.
  pinch({{"ended", 0.3}});
  loop().advance(2s);
  EXPECT_EQ(take(), (Lines{"gesture/affine switch", R"(onPeekPinch {"generation":1,"outcome":"open"})",
                           "promoting/affine switch", "finished/affine switch",
                           R"(onPeekDone {"generation":1,"outcome":"promoted"})"}));
  EXPECT_EQ(stage->lastFrame.shownPage, appkit::NSRect::make(0, 0, 1000, 800)) << "the page lies at the tab";

  // Once the page no longer shows a painted frame, the stage drops the page's opacity to 0.
  played->painted = false;  // the promoted page went to its tab
  loop().runUntilIdle();
  EXPECT_EQ(stage->page->layer()->opacity, 0) << "once the tab shows it, the stage lets the page go";

  // An unanimated begin reaches open within 200 ms. A close naming generation 1 is refused because
  // generation 2 is current.
  EXPECT_EQ(call("begin", {int64_t(2), false}), Value(true));
  loop().advance(200ms);
  EXPECT_EQ(call("close", {int64_t(1)}), Value(false)) << "an older generation";
  EXPECT_EQ(call("close", {int64_t(2)}), Value(true));
  loop().advance(2s);
  EXPECT_EQ(take(), (Lines{"waiting/genie switch", "open/genie switch", "closing/genie switch",
                           "finished/genie switch", R"(onPeekDone {"generation":2,"outcome":"closed"})"}));
}

// The cases bracket the thresholds: 0.3 opens but 0.29 stays, and -0.25 closes but -0.2 stays. The
// stay cases settle back instead of ending.
TEST_F(PeekStageTest, PinchesEndByTheirSumAndTheBase) {
  struct Case {
    double total;
    const char* pinchOutcome;
    PeekMotion::Phase after;
  } cases[] = {
      {0.3, "open", PeekMotion::Phase::promoting},
      {-0.25, "close", PeekMotion::Phase::closing},
      {-0.2, "stay", PeekMotion::Phase::settling},
      {0.29, "stay", PeekMotion::Phase::settling},
  };
  int64_t generation = 0;
  mount({{"geometry", Value(geometryProp())}});
  // Each case begins a new generation on the same stage, and 3 s lets it finish before the next
  // begin.
  for (const Case& c : cases) {
    ASSERT_EQ(call("begin", {++generation, false}), Value(true));
    loop().advance(200ms);
    ASSERT_EQ(stage->motion.phase, PeekMotion::Phase::open);
    take();
    pinch({{"began", 0}, {"changed", c.total}, {"ended", c.total}});
    EXPECT_EQ(stage->motion.phase, c.after) << c.total;
    bool found = false;
    for (const auto& e : take())
      found = found || e == "onPeekPinch {\"generation\":" + std::to_string(generation) + ",\"outcome\":\"" +
                               c.pinchOutcome + "\"}";
    EXPECT_TRUE(found) << c.total;
    loop().advance(3s);
  }
  EXPECT_EQ(call("close", {generation}), Value(true));
  loop().advance(3s);
  take();
  // Once the last peek is closed and finished, a pinch raises no event at all.
  pinch({{"began", 0}});
  EXPECT_EQ(take(), Lines{}) << "a finished peek takes no pinch and draws nothing";
}

// Over a page that asks before leaving, a closing pinch of -0.4 opens a prompt instead of closing,
// and the pinch is reported as "stay".
TEST_F(PeekStageTest, AClosingPinchOverAPageThatAsksWaitsForTheLeavePrompt) {
  mount({{"geometry", Value(geometryProp())}});
  played->asks = true;
  call("begin", {int64_t(4), false});
  loop().advance(200ms);
  take();
  pinch({{"began", 0}, {"ended", -0.4}});
  ASSERT_EQ(played->prompts.size(), 1u);
  EXPECT_TRUE(stage->askingToLeave);
  // A second closing pinch while the prompt is open raises no pinch event and no second prompt,
  // and close is refused.
  pinch({{"began", 0}, {"ended", -0.5}});
  EXPECT_EQ(call("close", {int64_t(4)}), Value(false)) << "while the prompt is open";
  // Answering leave reports onPeekAsked with leave true, then the deferred "close" pinch, and the
  // peek starts closing.
  played->prompts[0](true);
  Lines seen = take();
  std::vector<std::string> told;
  for (const auto& e : seen)
    if (e.rfind("onPeek", 0) == 0 && e.rfind("onPeekState", 0) != 0) told.push_back(e);
  EXPECT_EQ(told, (Lines{R"(onPeekPinch {"generation":4,"outcome":"stay"})",
                         R"(onPeekAsked {"generation":4,"leave":true})",
                         R"(onPeekPinch {"generation":4,"outcome":"close"})"}));
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::closing);
}

// Meshes are available and allowed, but the host fails the first one with "construction". The
// stage makes exactly one mesh call, turns the entrance affine and clears canWarp.
TEST_F(PeekStageTest, AMeshThatFailsOnTheFirstGenieFrameTurnsTheEntranceAffine) {
  meshReason.reset();
  meshAnswer = "construction";
  mount({{"geometry", Value(geometryProp())}, {"meshAllowed", true}});
  call("begin", {int64_t(1), true});
  loop().advance(200ms);
  EXPECT_EQ(meshCalls, Lines{"185 36x4"});
  EXPECT_EQ(stage->motion.entrance, PeekMotion::Entrance::affine);
  EXPECT_FALSE(stage->motion.canWarp);
  Lines states = take();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[0], "waiting/genie");
  // From then on, every state carries that failure as its fallback.
  EXPECT_EQ(states[1], "entering/affine construction") << "the failure is the fallback from then on";

  meshCalls.clear();
  // A later begin on the same stage makes no mesh call at all.
  call("begin", {int64_t(2), true});
  loop().advance(200ms);
  EXPECT_TRUE(meshCalls.empty()) << "a stage asks no more after a failure";
}

// With a working mesh, meshShown holds during the genie, and the shown card is the warped grid's
// width, less than the 620 card. Reaching open clears the mesh, and "clear" is the last host call.
TEST_F(PeekStageTest, AWorkingMeshCarriesTheGenieAndIsClearedWhenItEnds) {
  meshReason.reset();
  mount({{"geometry", Value(geometryProp())}, {"meshAllowed", true}});
  call("begin", {int64_t(1), true});
  loop().advance(200ms);
  EXPECT_TRUE(stage->meshShown);
  EXPECT_EQ(stage->motion.entrance, PeekMotion::Entrance::genie);
  EXPECT_TRUE(stage->shownCard().size.width < 620) << "the card is as wide as its warped grid";
  loop().advance(2s);
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::open);
  EXPECT_FALSE(stage->meshShown);
  EXPECT_EQ(meshCalls.back(), "clear");
  // No state names "class" as a fallback, because meshReason was reset to none.
  for (const auto& e : take()) EXPECT_EQ(e.find(" class"), std::string::npos) << "no fallback: " << e;
}

// The peekSlow value of 0.5 is raised to 1, since the setting can only slow motion down. "never"
// keeps a painted page from starting the entrance, and peekReduceMotion makes the entrance a fade.
TEST_F(PeekStageTest, TestSettingsHoldTheEntranceForTheTimeOutAndReduceMotionToAFade) {
  testValues = {{"peekReady", "never"}, {"peekReduceMotion", "1"}, {"peekSlow", "0.5"}};
  testing::rereadTestSettings();
  mount({{"geometry", Value(geometryProp())}});
  EXPECT_TRUE(stage->motion.reduce);
  EXPECT_EQ(stage->motion.slow, 1) << "slower only";
  played->painted = true;
  call("begin", {int64_t(1), true});
  // At 140 ms the peek still waits. By 180 ms a frame has passed 0.15 s, so the time-out starts
  // the entrance and readyTimedOut is set.
  loop().advance(140ms);
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::waiting) << "a painted page doesn't start it";
  loop().advance(40ms);  // the first frame at or past 0.15 s
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::entering);
  EXPECT_TRUE(stage->motion.readyTimedOut);
  EXPECT_EQ(stage->motion.entrance, PeekMotion::Entrance::fade);
}

// Removing the stage from its window 50 ms into a peek finishes it with no onPeekDone and stops
// ticking.
TEST_F(PeekStageTest, LeavingTheWindowEndsThePeekWithoutAnOutcome) {
  mount({{"geometry", Value(geometryProp())}});
  call("begin", {int64_t(1), true});
  loop().advance(50ms);
  stage->removeFromSuperview();
  loop().advance(1s);
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::finished);
  for (const auto& e : take()) EXPECT_EQ(e.rfind("onPeekDone", 0), std::string::npos) << e;
  EXPECT_FALSE(stage->ticking());
}

// The page point (500, 400) is carried through lastFrame.page into stage and then window
// coordinates, as the user would see it. The rebuilt press lands back at (500, 400), and the press
// cuts the entrance short to open.
TEST_F(PeekStageTest, PressesOnTheScaledPageAreRebuiltWhereThePageLies) {
  mount({{"geometry", Value(geometryProp())}});
  call("begin", {int64_t(1), true});
  loop().advance(200ms);  // the ready time-out: an affine entrance, not open yet
  ASSERT_EQ(stage->motion.phase, PeekMotion::Phase::entering);
  PeekAffine seen = stage->lastFrame.page;
  appkit::NSPoint shown = seen.apply(appkit::NSPoint{500, 400});
  appkit::NSPoint inWindow = stage->convertPointToView(shown, nullptr);
  auto down = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, inWindow, 0, 1, window->windowNumber(), 1);
  auto routed = stage->remap(down, inWindow);
  ASSERT_TRUE(routed);
  EXPECT_EQ(stage->motion.phase, PeekMotion::Phase::open) << "the press cut the entrance short";
  appkit::NSPoint at = stage->convertPointFromView(routed->locationInWindow(), nullptr);
  EXPECT_NEAR(at.x, 500, 1e-6);
  EXPECT_NEAR(at.y, 400, 1e-6);

  // The drag keeps the transform the user saw at the press, though the card snapped open.
  auto drag = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDragged, inWindow, 0, 2,
                                          window->windowNumber(), 1);
  // The drag is mapped with the transform kept from the press, pressMapping, and not the card's
  // new open one. The release then clears pressMapping.
  auto dragged = stage->remap(drag, inWindow);
  ASSERT_TRUE(dragged);
  EXPECT_NEAR(stage->convertPointFromView(dragged->locationInWindow(), nullptr).x, 500, 1e-6);
  auto up = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, inWindow, 0, 3, window->windowNumber(), 1);
  ASSERT_TRUE(stage->remap(up, inWindow));
  EXPECT_FALSE(stage->pressMapping);

  // A press on the card beside the shown page isn't routed, nor is its release.
  appkit::NSPoint beside = stage->convertPointToView({195, 120}, nullptr);
  auto off = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, beside, 0, 4, window->windowNumber(), 1);
  EXPECT_FALSE(stage->remap(off, beside));
  auto offUp = appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseUp, beside, 0, 5, window->windowNumber(), 1);
  EXPECT_FALSE(stage->remap(offUp, beside));

  // A scroll over the scaled page lands unscaled, in the page's window.
  appkit::NSPoint middle = stage->convertPointToView(stage->lastFrame.page.apply(appkit::NSPoint{100, 100}), nullptr);
  auto scroll = appkit::NSEvent::scrollEvent(middle, 0, 6, window->windowNumber(), {.deltaY = -3});
  auto scrolled = stage->remap(scroll, middle);
  ASSERT_TRUE(scrolled);
  EXPECT_EQ(scrolled->type(), appkit::NSEventType::scrollWheel);
  EXPECT_EQ(scrolled->scrollingDeltaY(), -3);
  EXPECT_NEAR(stage->convertPointFromView(scrolled->locationInWindow(), nullptr).x, 100, 1e-6);
}

}  // namespace
}  // namespace peek
