/*
 * Drives the probe by calling HandleHoverCheck and HandleCoveredClick directly; ResetForTesting in
 * SetUp removes the event monitor, so no real events interfere. Each fixture browser window
 * carries a page whose class ignores mouse events, and the app starts inactive. Emitted events are
 * captured through VeltoEvents into sent_, and hoverEvents filters them to "engine.hoverLost". The
 * cases cover the double-move rule, clicks in other windows, the quit hold, the invisible-cover
 * heal and the 16-payload cap.
 */
#include "host/diagnostics/hover_probe.h"

#include <gmock/gmock.h>

#include "host/diagnostics/diagnostics_test_support.h"
#include "host/windows/window_controller.h"
#include "host/velto_events.h"
#include "platform/appkit/application.h"
#include "platform/engine/page_view.h"

namespace velto_host::hover_probe {
namespace {

using appkit::NSView;
using appkit::ViewRef;
using appkit::WindowRef;

// Registered once via the static initializer; the subclass answers true to
// shouldIgnoreMouseEvent:.
runtime::Class& IgnoringPageClass() {
  static runtime::Class& cls = [] () -> runtime::Class& {
    auto& c = runtime::Class::named("TestProbeIgnoringRenderView", &engine::ZozuvIzirPageView::renderViewClass());
    c.method(runtime::Selector<bool(const appkit::EventRef&)>("shouldIgnoreMouseEvent:"),
             [](runtime::Object&, const appkit::EventRef&) { return true; });
    return c;
  }();
  return cls;
}

// A browser window whose page ignores pointer moves while the (background) app is inactive: a
// move over it finds "notKeyOrMain".
class HoverProbeTest : public velto_host::diagnostics::DiagnosticsTest {
 protected:
  // WatchHover adds the observers the close and deactivation cases rely on; the reset then clears
  // earlier state and the monitor.
  void SetUp() override {
    DiagnosticsTest::SetUp();
    WatchHover();
    ResetForTesting();
    VeltoEvents::setSender([this](const std::string& name, const velto::Value& data) { sent_.push_back({name, data}); },
                           "engine");
    window_ = browserWindow();
  }
  void TearDown() override {
    ResetForTesting();
    VeltoEvents::setSender(nullptr, "engine");
    DiagnosticsTest::TearDown();
  }
  // The page covers x 0–200 of the 400x300 window, so the check point (100,150) lies over it.
  // pages_ keeps pages in creation order for heal.
  WindowRef browserWindow() {
    auto window = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::titled);
    auto controller = std::make_shared<VeltoWindowController>(nullptr);
    controller->rootView = NSView::make({{0, 0}, {400, 300}});
    VeltoWindowController::attach(window, controller);
    auto page = std::make_shared<NSView>(IgnoringPageClass());
    page->setFrame({{0, 0}, {200, 300}});
    window->contentView()->addSubview(page);
    window->orderFront(nullptr);
    pages_.push_back(page);
    return window;
  }
  void check(const WindowRef& window, HoverTrigger trigger) {
    HandleHoverCheck(window, trigger, VeltoConsentStamp::begin(), {100, 150});
  }
  // The page stops ignoring moves and holds the focus of a key window: every check is fine.
  void heal(const WindowRef& window, size_t page) {
    // Swaps in a plain render view, activates the app, and makes the window key with that view as
    // first responder.
    auto fine = std::make_shared<NSView>(engine::ZozuvIzirPageView::renderViewClass());
    fine->setFrame({{0, 0}, {200, 300}});
    pages_[page]->removeFromSuperview();
    window->contentView()->addSubview(fine);
    SetAppActive(true);
    window->makeKeyWindow();
    window->makeFirstResponder(fine);
  }
  std::vector<velto::Value> hoverEvents() {
    std::vector<velto::Value> out;
    for (const auto& [name, data] : sent_) {
      if (name == "engine.hoverLost") out.push_back(data);
    }
    return out;
  }

  WindowRef window_;
  std::vector<ViewRef> pages_;
  std::vector<std::pair<std::string, velto::Value>> sent_;
};

// The first move only sets the pending reason; the second opens. The heal is refused as notInFront
// because nothing is active. After heal(), a move is fine and ends the episode as "hover" with
// healWorked null, since the probe itself never healed.
TEST_F(HoverProbeTest, AMoveMustSeeTheProblemTwiceAClickOpensAtOnce) {
  check(window_, HoverTrigger::move);
  EXPECT_FALSE(Episode().open);
  EXPECT_EQ(PendingReason(), HoverReason::notKeyOrMain);
  check(window_, HoverTrigger::move);
  ASSERT_TRUE(Episode().open);
  EXPECT_EQ(Episode().reason, HoverReason::notKeyOrMain);
  // The inactive app is not in front: no heal is tried, the refusal is kept.
  EXPECT_FALSE(Episode().healed);
  EXPECT_EQ(Episode().healRefused, HealRefusal::notInFront);
  EXPECT_THAT(LastVerdict(), ::testing::StartsWith("notKeyOrMain move key=none main=none active=0/0/0 "));

  heal(window_, 0);
  check(window_, HoverTrigger::move);
  EXPECT_FALSE(Episode().open);
  auto events = hoverEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["reason"].asString(), "notKeyOrMain");
  EXPECT_EQ(events[0]["endedBy"].asString(), "hover");
  EXPECT_EQ(events[0]["healRefused"].asString(), "notInFront");
  EXPECT_TRUE(events[0]["healWorked"].isNull());
  EXPECT_TRUE(events[0].asObject().contains("epoch"));
  EXPECT_EQ(events[0]["serial"].asInt(), events[0]["episode"].asInt());
}

// The other window's click is counted but not followed, because the episode is not halfActive; the
// move there is ignored.
TEST_F(HoverProbeTest, ClicksInAnotherBrowserWindowAreCountedNotFollowed) {
  WindowRef other = browserWindow();
  check(window_, HoverTrigger::click);
  ASSERT_TRUE(Episode().open);
  check(other, HoverTrigger::click);
  check(other, HoverTrigger::move);
  EXPECT_EQ(Episode().otherWindowClicks, 1u);
  EXPECT_EQ(Episode().window, window_);
}

// Forty-eight hours pass, so the accessor reports its 86400 cap while the later payload carries
// 172800.
TEST_F(HoverProbeTest, TheQuitProtocolHoldsTheEpisodeForTheQuitFlow) {
  EXPECT_EQ(HoverEpisodeReportedAtQuitSeconds(), -1);
  check(window_, HoverTrigger::click);
  ReportHoverEpisodeAtQuit();
  ASSERT_EQ(hoverEvents().size(), 1u);
  EXPECT_EQ(hoverEvents()[0]["endedBy"].asString(), "quit");
  EXPECT_TRUE(HoverEpisodeReportedAtQuitOpen());
  foundation::Clock::advanceTime(std::chrono::hours(48));
  EXPECT_EQ(HoverEpisodeReportedAtQuitSeconds(), 86400);

  // The owner closing while the quit report is pending is held back until the quit is cancelled.
  window_->close();
  EXPECT_TRUE(Episode().open);
  CancelHoverEpisodeAtQuit();
  EXPECT_FALSE(Episode().open);
  auto events = hoverEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["endedBy"].asString(), "windowClosed");
  EXPECT_EQ(events[1]["seconds"].asInt(), 172800) << "the event's seconds are not capped";

  // The third event is this episode's quit report; committing adds none.
  WindowRef again = browserWindow();
  check(again, HoverTrigger::click);
  ReportHoverEpisodeAtQuit();
  MarkHoverEpisodeCommittedAtQuit();
  EXPECT_FALSE(Episode().open);
  EXPECT_EQ(hoverEvents().size(), 3u) << "a committed episode ends without another event";
}

// The first covered click opens the episode and the second, with the same cover, heals it.
TEST_F(HoverProbeTest, AnInvisibleWindowOverABrowserWindowIsHealedByTheSecondClick) {
  auto cover = appkit::NSWindow::make({{0, 0}, {400, 300}}, appkit::NSWindowStyleMask::borderless);
  cover->setAlphaValue(0);
  cover->orderFront(nullptr);
  HandleCoveredClick(window_, cover, VeltoConsentStamp::begin(), {100, 150});
  ASSERT_TRUE(Episode().open);
  EXPECT_EQ(Episode().reason, HoverReason::coveredByWindow);
  HandleCoveredClick(window_, cover, VeltoConsentStamp::begin(), {100, 150});
  EXPECT_FALSE(Episode().open);
  EXPECT_TRUE(cover->ignoresMouseEvents);
  auto events = hoverEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["endedBy"].asString(), "heal");
  EXPECT_EQ(events[0]["coverWindow"].asString(), "other");
  EXPECT_TRUE(events[0]["healWorked"].asBool());
}

// Eighteen click-opened episodes are closed. Their serials are consecutive, so the oldest kept and
// newest differ by 15, whatever serials earlier tests used.
TEST_F(HoverProbeTest, OnlyTheLatestSixteenPayloadsAreKept) {
  for (int i = 0; i < 18; ++i) {
    check(window_, HoverTrigger::click);
    CloseEpisode("hover");
  }
  auto kept = EmittedEpisodes();
  ASSERT_EQ(kept.size(), 16u);
  EXPECT_EQ(kept.front()["serial"].asInt() + 15, kept.back()["serial"].asInt());
}

}  // namespace
}  // namespace velto_host::hover_probe
