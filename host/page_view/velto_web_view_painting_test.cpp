/*
 * Tests of page painting, run on the lifecycle fixture's mounted views, simulated clock and idle
 * loop. Each test checks one piece of timing against visible state, not against internal calls:
 * which UI flags make a page paint and at what alpha, the 100 ms leave delay, one pass per
 * run-loop turn, how long neighbour wakes last, the frame hold of a cold page, the fitting of the
 * render widget's layers, and the 300 ms delay before the engine hears that a tab is hidden.
 */
#include <gtest/gtest.h>

#include "host/page_view/tab_lifecycle_test.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

using PaintingTest = TabLifecycleTest;

// The painting state the UI's flags give a page: whether its page view is hidden, and the alpha.
TEST_F(PaintingTest, TheUIsFlagsDecideWhetherAPagePaintsAndIsSeen) {
  // One row of the flag table: the flags to set, then what paints() and the view's alpha must be
  // after the painting pass.
  struct Case {
    const char* name;
    bool visible, warm, neighbour, wake;
    bool paints;
    double alpha;
  };
  // "warm" paints at alpha 0 because a page that is not a neighbour never sleeps. "neither" has
  // its page hidden, and its alpha stays 1 because no branch of applyPainting sets it to 0.
  const Case cases[] = {
      {"visible", true, false, false, false, true, 1},
      {"warm", false, true, false, false, true, 0},
      {"a warm neighbour of a woken window", false, true, true, true, true, 0},
      {"a warm neighbour asleep", false, true, true, false, false, 0},
      {"neither", false, false, false, false, false, 1},
  };
  for (const Case& c : cases) {
    auto view = mounted(std::string("t-") + c.name, false);
    advance(1s);
    // The one-argument wake is committed for 10 s. The 11 s advance at the end of the loop
    // outlasts it, so the next row's window starts with no wake.
    if (c.wake) VeltoWebView::wakeNeighbourPagesIn(window);
    view->setNeighbour(c.neighbour);
    view->setWarm(c.warm);
    view->setVisible(c.visible);
    idle();
    EXPECT_EQ(view->paints(), c.paints) << c.name;
    EXPECT_EQ(pageHidden(view), !c.paints) << c.name;
    EXPECT_EQ(view->alphaValue(), c.alpha) << c.name;
    // The view is released between rows, so each row mounts a new page.
    views.clear();
    advance(11s);
  }
}

TEST_F(PaintingTest, APageThatStopsBeingVisiblePaintsUnseenFor100ms) {
  auto view = mounted("t1", true);
  idle();
  ASSERT_FALSE(pageHidden(view));
  // The page is neither warm nor revealed, so leaveScreen finds it still on screen and starts the
  // 100 ms delay, during which it paints at alpha 0.
  view->setVisible(false);
  idle();
  EXPECT_TRUE(view->leave().active);
  EXPECT_FALSE(pageHidden(view));
  EXPECT_EQ(view->alphaValue(), 0);
  advance(99ms);
  EXPECT_FALSE(pageHidden(view));
  // 99 ms plus 1 ms reaches the 100 ms timer, which clears leave_ and schedules a pass that hides
  // the page.
  advance(1ms);
  EXPECT_FALSE(view->leave().active);
  EXPECT_TRUE(pageHidden(view)) << "asleep";
  // Once the page no longer paints, no branch sets alpha to 0, so it goes back to 1.
  EXPECT_EQ(view->alphaValue(), 1);
}

TEST_F(PaintingTest, ChangesWithinOneTurnArePaintedInOnePass) {
  auto a = mounted("a", false);
  auto b = mounted("b", false);
  idle();
  advance(100ms);
  ASSERT_TRUE(pageHidden(a) && pageHidden(b));
  a->setWarm(true);
  b->setWarm(true);
  // Turning neighbour on and back off in one turn leaves only the final state for the pass to
  // read: b is warm and not a neighbour, so it paints.
  b->setNeighbour(true);
  b->setNeighbour(false);
  EXPECT_TRUE(pageHidden(a) && pageHidden(b)) << "setters only schedule";
  // The pass runs before the loop waits: one turn applies them all.
  foundation::RunLoop::main().runOnce();
  EXPECT_TRUE(pageHidden(a) && pageHidden(b));
  idle();
  EXPECT_FALSE(pageHidden(a));
  EXPECT_FALSE(pageHidden(b));
}

TEST_F(PaintingTest, NeighbourWakesLastTheirLongestPartAndAReleaseEndsOnlyTheSpeculativeOne) {
  auto view = mounted("t1", false);
  view->setWarm(true);
  view->setNeighbour(true);
  idle();
  // A warm neighbour in a window with no wake entry is asleep.
  EXPECT_TRUE(pageHidden(view));
  VeltoWebView::wakeNeighbourPagesIn(window, 1.0, false);
  idle();
  EXPECT_FALSE(pageHidden(view));
  // A release with no committed wake sends the neighbours back to sleep at once.
  VeltoWebView::releaseNeighbourPagesIn(window);
  idle();
  EXPECT_TRUE(pageHidden(view));

  // Trace: speculative to 1 s arms a 1 s timer; committed to 3 s only extends the running wake;
  // the release zeroes the speculative part. At 1 s the timer finds 2 s left and rearms, and at 3
  // s it erases the entry, which sends the page to sleep.
  VeltoWebView::wakeNeighbourPagesIn(window, 1.0, false);
  VeltoWebView::wakeNeighbourPagesIn(window, 3.0, true);
  VeltoWebView::releaseNeighbourPagesIn(window);
  idle();
  EXPECT_FALSE(pageHidden(view)) << "the committed wake still runs";
  advance(2990ms);
  EXPECT_FALSE(pageHidden(view));
  advance(10ms);
  EXPECT_TRUE(pageHidden(view)) << "asleep when the committed wake ends";
}

// A cold page replacing another at the same place: transparent until its widget draws a new
// frame, or 0.25 s, while the page it replaces stays up with its pane above.
TEST_F(PaintingTest, AFrameHoldEndsOnTheEnginesFrameOrAfterAQuarterSecond) {
  // The test runs twice: once where the engine presents a frame after 40 ms, and once where it
  // never does, so the 0.25 s limit ends the hold.
  for (bool draws : {true, false}) {
    auto old = mounted("old", true);
    auto next = mounted("next", false);
    advance(100ms);
    ASSERT_TRUE(pageHidden(next));
    next->setVisible(true);
    old->setVisible(false);
    idle();
    ASSERT_TRUE(next->frameHold().awaiting);
    EXPECT_EQ(next->alphaValue(), 0);
    EXPECT_TRUE(old->frameHold().holding);
    EXPECT_EQ(old->alphaValue(), 1);
    EXPECT_LT(panes[1]->layer()->zPosition, panes[0]->layer()->zPosition) << "the old page's pane stays above";
    if (draws) {
      advance(40ms);
      engine::testing::presentFrame(next->tab());
      idle();
    } else {
      // 249 ms plus 1 ms is the 250 ms limit of the hold.
      advance(249ms);
      EXPECT_TRUE(next->frameHold().awaiting);
      advance(1ms);
    }
    EXPECT_FALSE(next->frameHold().awaiting) << (draws ? "drawn" : "late");
    EXPECT_EQ(next->alphaValue(), 1);
    EXPECT_EQ(panes[1]->layer()->zPosition, 0) << "the lowered pane gets its place back";
    EXPECT_FALSE(old->frameHold().holding);
    // Once the hold ends, the old page goes through the ordinary 100 ms leave delay.
    advance(100ms);
    EXPECT_TRUE(pageHidden(old)) << "the old page leaves";
    views.clear();
    // Panes and views are torn down so the second iteration starts from the same two-page layout.
    for (const auto& pane : panes) pane->removeFromSuperview();
    panes.clear();
    idle();
  }
}

TEST_F(PaintingTest, TheRenderWidgetsFullSizeLayersArePutBackAndDriftIsCounted) {
  auto view = mounted("t1", true);
  idle();
  // The first take resets the drift counters, so the next take counts only this layout.
  VeltoWebView::takeContentDrift();
  auto widget = engine::ZozuvIzirPageView::renderViewClass().name();
  auto render = view->tab()->view()->renderView();
  render->setWantsLayer(true);
  auto layer = render->layer();
  layer->bounds = appkit::NSRect::make(0, 0, 800, 600);
  auto add = [&](unsigned mask, appkit::NSRect frame) {
    auto sub = std::make_shared<appkit::CALayer>();
    sub->autoresizingMask = mask;
    sub->frame = frame;
    layer->addSublayer(sub);
    return sub;
  };
  // The layers with mask 18 are snapped to the layer bounds. The one with mask 2, named widthOnly,
  // keeps its frame.
  auto slight = add(18, appkit::NSRect::make(0.3, 0, 800, 600));
  auto off = add(18, appkit::NSRect::make(0, 0, 800, 602.5));
  auto widthOnly = add(2, appkit::NSRect::make(5, 5, 10, 10));
  view->layoutPage();
  EXPECT_EQ(slight->frame, layer->bounds);
  EXPECT_EQ(off->frame, layer->bounds);
  EXPECT_EQ(widthOnly->frame, appkit::NSRect::make(5, 5, 10, 10));
  Value drift = VeltoWebView::takeContentDrift();
  // The 0.3-point offset is fitted but not counted as drift. The 602.5 height gives the maximum of
  // 2.5 points.
  EXPECT_EQ(drift["fits"], Value(int64_t(1))) << "0.3 points is fitted but not counted";
  EXPECT_EQ(drift["maxPoints"], Value(2.5));
  // Taking the drift resets it, so a second take reports no layouts.
  EXPECT_EQ(VeltoWebView::takeContentDrift()["layouts"], Value(int64_t(0)));
  (void)widget;
}

TEST_F(PaintingTest, TheEngineHearsAtOnceThatATabIsShownAndOnlyAfter300msThatItIsHidden) {
  auto view = mounted("t1", true);
  idle();
  engine::TabRef tab = view->tab();
  EXPECT_TRUE(tab->shownByHost());
  view->setVisible(false);
  // Visible again after 200 ms, inside the 300 ms window, so the pending hide never reaches the
  // engine.
  advance(200ms);
  view->setVisible(true);
  advance(1s);
  EXPECT_TRUE(tab->shownByHost()) << "back within 0.3 s: never hidden";
  view->setVisible(false);
  // 299 ms plus 1 ms: the hide is reported exactly at 300 ms.
  advance(299ms);
  EXPECT_TRUE(tab->shownByHost());
  advance(1ms);
  EXPECT_FALSE(tab->shownByHost());
}

}  // namespace
