/*
 * Tests the swipe simulation, which replays a JSON script of scroll steps in a window and reports
 * what happened to each one. The fixture builds a window holding a page view whose tab has
 * committed two navigations. It lays a HistorySwipe area over the page and registers it as a swipe
 * target. HistorySwipe records every swipe phase it hears and goes back on a finished back swipe
 * of at least 60 points. simulate() starts a run and pumps the main run loop until the completion
 * callback delivers the report.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "host/page_view/swipe.h"
#include "host/page_view/velto_web_view.h"
#include "platform/appkit/window.h"
#include "platform/engine/engine_test_delegates.h"
#include "platform/engine/page_view.h"

namespace {

using appkit::NSRect;
using velto::Value;

// Plays the UI's swipe area over one page view: a finished back swipe of at least 60 points
// goes back in the tab's history.
class HistorySwipe : public appkit::NSView, public VeltoSwipeTarget {
 public:
  // Built once, on the first call: a runtime class under NSView whose hitTest answers an empty
  // view, so hits pass through the area to the page view beneath it.
  static runtime::Class& cls() {
    static runtime::Class& c = [] () -> runtime::Class& {
      runtime::Class& k = runtime::Class::define("TestHistorySwipe", &appkit::NSView::runtimeClass());
      k.method(appkit::sel::hitTest, [](runtime::Object&, appkit::NSPoint) { return appkit::ViewRef(); });
      return k;
    }();
    return c;
  }
  explicit HistorySwipe(std::shared_ptr<VeltoWebView> page) : appkit::NSView(cls()), page_(std::move(page)) {}
  void pagerInput(const std::string&, double, int32_t, double) override {}
  void swipeEvent(const Value& e) override {
    phases.push_back(e["phase"].asString());
    // With the first test's script, the ended event carries 20 + 30 + 30 = 80 points of distance.
    // That passes the 60-point check, so the tab goes back.
    if (e["phase"] == Value("ended") && e["direction"] == Value("back") && e["distance"].asDouble() >= 60) page_->goBack();
  }
  // Both answers follow the tab's own history, and both are false while the view has no tab.
  bool canSwipeBack() const override { return page_->tab() && page_->tab()->canGoBack(); }
  bool canSwipeForward() const override { return page_->tab() && page_->tab()->canGoForward(); }
  // The rest of the policy is fixed: unavailable directions are not tracked, vertical motion is
  // not allowed, and the area is no pager of either kind.
  bool tracksUnavailableDirections() const override { return false; }
  bool allowsVerticalMotion() const override { return false; }
  bool isPager() const override { return false; }
  bool hasNativePager() const override { return false; }
  std::vector<std::string> phases;

 private:
  std::shared_ptr<VeltoWebView> page_;
};

class SwipeSimulationTest : public engine::test::DriveTest {
 protected:
  void SetUp() override {
    DriveTest::SetUp();
    // The swipe module keeps its targets and its gesture outside any instance, so they are cleared
    // before each test and again in TearDown.
    velto_swipe::testing::reset();
    // Turns the system swipe preference on. With it off, the tracker rejects history swipes unless
    // the caller ignores the preference.
    appkit::NSEvent::setSwipeTrackingFromScrollEventsEnabledForTesting(true);
    window = appkit::NSWindow::make(NSRect::make(0, 0, 800, 600), 15);
    view = VeltoWebView::make(NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(view);
    tab = window_->openTab("https://a.test/", profile_, true);
    view->attachTab(tab);
    // Two commits give the tab a back entry, so canSwipeBack holds and a finished back swipe lands
    // on the first URL.
    engine::testing::commitNavigation(tab, "https://a.test/");
    engine::testing::commitNavigation(tab, "https://b.test/");
    idle();
    // Added after the page view so that it lies above it, covering the same 800 by 600 frame.
    area = std::make_shared<HistorySwipe>(view);
    area->setFrame(NSRect::make(0, 0, 800, 600));
    window->contentView()->addSubview(area);
    VeltoSwipe::addTarget(area);
  }
  void TearDown() override {
    velto_swipe::testing::reset();
    view.reset();
    DriveTest::TearDown();
  }
  // Runs the script at the window's centre. It pumps the main run loop in 16 ms steps, at most 100
  // times (1.6 s), until the callback arrives. A missing report fails the test and yields an empty
  // Value.
  Value simulate(const std::string& stepsJSON, bool ignorePreference = false) {
    std::optional<Value> report;
    VeltoSwipe::simulateInWindow(window, {400, 300}, velto::parseJSON(stepsJSON).value(), ignorePreference,
                                 [&](Value r) { report = std::move(r); });
    for (int i = 0; i < 100 && !report; ++i) foundation::RunLoop::main().advance(std::chrono::milliseconds(16));
    EXPECT_TRUE(report);
    return report.value_or(Value());
  }
  appkit::WindowRef window;
  std::shared_ptr<VeltoWebView> view;
  engine::TabRef tab;
  std::shared_ptr<HistorySwipe> area;
};

TEST_F(SwipeSimulationTest, ASimulatedSwipeThroughTheAppGoesBack) {
  // The page lets the swipe go: the renderer answers begin and the first update unconsumed, with
  // an overscroll it allows.
  const char* steps = R"([
    {"phase": "began", "dx": 0, "dispatch": "app"},
    {"phase": "changed", "dx": 20, "dispatch": "app"},
    {"phase": "changed", "dx": 30, "dispatch": "app"},
    {"phase": "changed", "dx": 30, "dispatch": "app"},
    {"phase": "ended", "dx": 0, "dispatch": "app"}])";
  // Started directly rather than through simulate, because the renderer's acknowledgements must be
  // sent after the simulation begins and before the run loop is pumped.
  std::optional<Value> report;
  VeltoSwipe::simulateInWindow(window, {400, 300}, velto::parseJSON(steps).value(), false,
                               [&](Value r) { report = std::move(r); });
  // An unconsumed begin, an unconsumed first update and an allowed overscroll together let the
  // tracker take the gesture over a page.
  engine::testing::ackScroll(tab, "begin", false);
  engine::testing::ackScroll(tab, "update", false);
  engine::testing::overscroll(tab, true);
  for (int i = 0; i < 100 && !report; ++i) foundation::RunLoop::main().advance(std::chrono::milliseconds(16));
  ASSERT_TRUE(report);
  const auto& events = (*report)["events"].asArray();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0]["monitorEntered"], Value(true));
  // State 2 is tracking: from the first changed step on, the monitor swallows the events.
  EXPECT_EQ(events[1]["monitorSwallowed"], Value(true));
  EXPECT_EQ(events[1]["state"].asInt(), 2);
  EXPECT_EQ(events[4]["monitorSwallowed"], Value(false));  // the end is delivered
  // There are five steps but only four phases. The began step is not heard, and the first changed
  // step, which starts tracking, reaches the area as began.
  EXPECT_EQ(area->phases, (std::vector<std::string>{"began", "changed", "changed", "ended"}));
  // The acks list is scanned for any entry with diag emit and any entry with ack gesture, wherever
  // they appear.
  bool emitted = false, acked = false;
  for (const auto& r : (*report)["acks"].asArray()) {
    emitted |= r["diag"] == Value("emit");
    acked |= r["ack"] == Value("gesture");
  }
  EXPECT_TRUE(emitted);
  EXPECT_TRUE(acked);
  EXPECT_EQ((*report)["where"]["target"], Value(true));
  EXPECT_EQ((*report)["responder"]["takesSwipes"], Value(false));
  // The URL is read after idle, so the navigation that goBack started has had time to run.
  idle();
  EXPECT_EQ(tab->url(), "https://a.test/");
  EXPECT_FALSE(velto_swipe::Tracing());  // the trace goes with the simulation
}

TEST_F(SwipeSimulationTest, DirectStepsReportTheTrackerAndTimes) {
  tab->view()->setTakesSwipes(true);  // no renderer record: plain rules
  // The steps carry no dispatch field and use delayMs and atMs for timing; the last step is a
  // discrete swipe of 0.4.
  Value report = simulate(R"([
    {"phase": "began", "dx": 0},
    {"phase": "changed", "dx": 3, "delayMs": 40},
    {"phase": "changed", "dx": 10, "atMs": 200},
    {"phase": "swipe", "dx": 0.4}])",
                          true);
  const auto& events = report["events"].asArray();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["swallowed"], Value(false));  // below the start
  EXPECT_EQ(events[1]["state"].asInt(), 1);
  // The cumulative dx of 3 + 10 = 13 passes the start, so this step is swallowed. Renderer -1 goes
  // with the page taking swipes itself, which leaves no renderer record.
  EXPECT_EQ(events[2]["swallowed"], Value(true));
  EXPECT_EQ(events[2]["renderer"].asInt(), -1);
  // Timings are checked only as lower bounds, because the run loop advances in 16 ms steps.
  EXPECT_GE(events[1]["atMs"].asDouble(), 16);
  EXPECT_GE(events[2]["atMs"].asDouble(), 200);
  EXPECT_GE(events[2]["lateMs"].asDouble(), 0);
  // A discrete swipe of 0.4 is too small to act on, and its entry holds just the phase and
  // swallowed.
  EXPECT_EQ(velto::JSONText(events[3]), R"({"phase":"swipe","swallowed":false})");
}

TEST_F(SwipeSimulationTest, AnEmptyScriptCompletesAtOnceAndLeavesNoTrace) {
  std::optional<Value> report;
  // An empty array makes the callback run before simulateInWindow returns, so the report is
  // checked without pumping the run loop.
  VeltoSwipe::simulateInWindow(window, {400, 300}, Value::array(), false, [&](Value r) { report = std::move(r); });
  ASSERT_TRUE(report);
  EXPECT_TRUE((*report)["events"].asArray().empty());
  EXPECT_FALSE(velto_swipe::Tracing());
}

}  // namespace
