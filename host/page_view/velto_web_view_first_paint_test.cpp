/*
 * Tests of first-paint holds. Each case builds a fresh held view through the fixture, sends one
 * signal (a page message, a load end, a press, a presented frame or nothing), moves the fake
 * clock, and checks three things: the hold has ended, the page fades back to its own opacity, and
 * the counts from takeFirstPaintHolds. Later tests cover that only the first end counts, which
 * reports and epochs count, detaching, and a hidden view shown later.
 */
#include <gtest/gtest.h>

#include "host/page_view/page_presses.h"
#include "host/page_view/tab_lifecycle_test.h"
#include "host/velto_events.h"
#include "platform/appkit/event.h"

namespace {

using namespace std::chrono_literals;
using velto::Value;

class FirstPaintTest : public TabLifecycleTest {
 protected:
  void SetUp() override {
    TabLifecycleTest::SetUp();
    // A hold is counted only when its epoch is non-empty and matches the epoch current at its end,
    // so every test starts with one set. Taking the holds here starts the counts from zero.
    VeltoEvents::setConsentEpoch(std::string("epoch-1"));
    VeltoWebView::takeFirstPaintHolds();
  }
  int mounts = 0;
  void TearDown() override {
    VeltoEvents::setConsentEpoch(std::nullopt);
    TabLifecycleTest::TearDown();
  }
  // A page the view makes for its address, shown and still loading: held from its attach.
  std::shared_ptr<VeltoWebView> held() {
    // The tab id adds views.size() to a counter that never resets, so a case run after
    // views.clear() still gets a new id: the first case gets "t1", the second "t2".
    auto view = mounted("t" + std::to_string(views.size() + ++mounts), true, "https://a.test/", false);
    idle();
    EXPECT_TRUE(view->firstPaint().held);
    EXPECT_EQ(opacityOf(view), 0);
    return view;
  }

 public:
  // Sends a left mouse-down at a point inside the view, given in window coordinates, through the
  // touch handler, as a real press on the page would arrive.
  void press(const std::shared_ptr<VeltoWebView>& view) {
    appkit::NSPoint in = view->convertPointToView({400, 300}, nullptr);
    velto_web_view::TouchHandlerMayAttempt(
        nullptr, appkit::NSEvent::mouseEvent(appkit::NSEventType::leftMouseDown, in, 0, 0, window->windowNumber(), 1));
  }
};

// Each end of a hold, the moment it comes after the hold began, and what it counts as.
TEST_F(FirstPaintTest, AHoldEndsByEachOfItsReasonsAtItsTime) {
  struct Case {
    const char* name;
    std::function<void(FirstPaintTest&, const std::shared_ptr<VeltoWebView>&)> signal;
    // The delay from the signal to the end of the hold. counted is the key in takeFirstPaintHolds
    // whose count should reach 1.
    std::chrono::nanoseconds ends;  // after the signal
    const char* counted;
  };
  const Case cases[] = {
      {"the script reports its first paint",
       [](auto&, const auto& v) {
         engine::testing::commitNavigation(v->tab(), "https://a.test/");
         // The report's URL differs from the committed one only by its fragment and still ends the
         // hold as painted.
         engine::testing::postPageMessage(v->tab(), "firstPaint", std::string(R"({"url":"https://a.test/#top"})"));
       },
       0ns, "painted"},
      {"the script reports it painted a loaded page",
       [](auto&, const auto& v) {
         engine::testing::commitNavigation(v->tab(), "https://a.test/");
         engine::testing::postPageMessage(v->tab(), "firstPaint", std::string(R"({"url":"https://a.test/","loaded":true})"));
       },
       0ns, "loaded"},
      {"the user presses the page", [](auto& t, const auto& v) { t.press(v); }, 0ns, "pressed"},
      {"a page with a script loads and the script gives no report within 1 s",
       [](auto&, const auto& v) {
         // A hello before and after the commit marks the page as scripted. The load end then waits
         // 1 s for a report instead of watching frames.
         engine::testing::postPageMessage(v->tab(), "hello", std::string(R"({"url":"https://a.test/"})"));
         engine::testing::commitNavigation(v->tab(), "https://a.test/");
         engine::testing::postPageMessage(v->tab(), "hello", std::string(R"({"url":"https://a.test/"})"));
         engine::testing::finishLoad(v->tab());
       },
       1s, "loaded"},
      {"a page without a script loads and draws no frame within 0.5 s",
       [](auto&, const auto& v) {
         engine::testing::commitNavigation(v->tab(), "https://a.test/");
         // With no script, the load end watches the render widget's frame mark every 8333333 ns
         // until 0.5 s have passed. The 60th look, at 499999980 ns, is still under 0.5 s, so the
         // 61st, at 508333313 ns, ends the hold.
         engine::testing::finishLoad(v->tab());
       },
       // Looked at every 120 Hz frame: the first look past 0.5 s.
       508333333ns, "loaded"},
      {"nothing happens for 4 s", [](auto&, const auto&) {}, 4s, "timedOut"},
  };
  for (const Case& c : cases) {
    auto view = held();
    double began = now();
    c.signal(*this, view);
    // Cases that end later first check that the view is still held 10 ms before the expected
    // moment.
    if (c.ends > 0ns) {
      advance(c.ends - 10ms);
      EXPECT_TRUE(view->firstPaint().held) << c.name << ": still held just before";
      advance(10ms);
    }
    idle();
    EXPECT_FALSE(view->firstPaint().held) << c.name;
    // The page fades in from nothing to its own opacity.
    auto fade = pageOf(view)->layer()->animationForKey("velto.held.page");
    ASSERT_TRUE(fade) << c.name;
    EXPECT_EQ(fade->fromValue, Value(0.0));
    // The page's opacity before the hold was 1, so the fade goes back to 1.
    EXPECT_EQ(fade->toValue, Value(1.0));
    EXPECT_DOUBLE_EQ(fade->duration, 0.16);
    EXPECT_EQ(opacityOf(view), 1);
    Value holds = VeltoWebView::takeFirstPaintHolds();
    EXPECT_EQ(holds["held"], Value(int64_t(1))) << c.name;
    EXPECT_EQ(holds[c.counted], Value(int64_t(1))) << c.name;
    // heldMs is the rounded number of milliseconds from the start of the signal to the end of the
    // hold.
    EXPECT_EQ(holds["heldMs"], Value(int64_t(std::llround((now() - began) * 1000)))) << c.name;
    // Drops the case's view before the next one, so each case counts exactly one hold.
    views.clear();
    idle();
  }
}

TEST_F(FirstPaintTest, AFramePresentedByTheEngineEndsTheHoldOfALoadedPageWithoutAScript) {
  auto view = held();
  engine::testing::commitNavigation(view->tab(), "https://a.test/");
  engine::testing::finishLoad(view->tab());
  advance(100ms);
  EXPECT_TRUE(view->firstPaint().held);
  // A presented frame changes the frame mark, so the next look, within 9 ms, ends the hold.
  engine::testing::presentFrame(view->tab());
  // Seen at the next 120 Hz look.
  advance(9ms);
  EXPECT_FALSE(view->firstPaint().held);
  EXPECT_EQ(VeltoWebView::takeFirstPaintHolds()["loaded"], Value(int64_t(1)));
}

// The first end clears held and sets settled, so the press and the 4 s timer find nothing to end.
// A settled view does not hold again on a new load.
TEST_F(FirstPaintTest, OnlyTheFirstEndCountsAndTheViewHoldsNoMore) {
  auto view = held();
  engine::testing::commitNavigation(view->tab(), "https://a.test/");
  engine::testing::postPageMessage(view->tab(), "firstPaint", std::string(R"({"url":"https://a.test/"})"));
  press(view);
  advance(5s);
  Value holds = VeltoWebView::takeFirstPaintHolds();
  EXPECT_EQ(holds["held"], Value(int64_t(1)));
  EXPECT_EQ(holds["painted"], Value(int64_t(1)));
  EXPECT_EQ(holds["pressed"], Value(int64_t(0)));
  EXPECT_EQ(VeltoWebView::takeFirstPaintHolds()["held"], Value(int64_t(0))) << "taken means started again";
  // A settled view holds no later load of its own.
  view->loadURL("https://b.test/", true);
  EXPECT_FALSE(view->firstPaint().held);
}

TEST_F(FirstPaintTest, ReportsOfAnotherPageAndHoldsOfAnotherEpochDontCount) {
  auto view = held();
  engine::testing::commitNavigation(view->tab(), "https://a.test/");
  engine::testing::postPageMessage(view->tab(), "firstPaint", std::string(R"({"url":"https://elsewhere.test/"})"));
  // A report sent by the sub-frame "f2" leaves the hold in place, like one for another URL.
  engine::testing::postPageMessage(view->tab(), "firstPaint", std::string(R"({"url":"https://a.test/"})"), "f2", false);
  EXPECT_TRUE(view->firstPaint().held) << "another page's report, or a sub-frame's";
  // The epoch changes before the press, so the press ends the hold but it isn't counted.
  VeltoEvents::setConsentEpoch(std::string("epoch-2"));
  press(view);
  EXPECT_FALSE(view->firstPaint().held);
  EXPECT_EQ(VeltoWebView::takeFirstPaintHolds()["held"], Value(int64_t(0)));
}

// Detaching restores the opacity at once with no fade animation and counts nothing.
TEST_F(FirstPaintTest, ADetachedHeldPageGetsItsOpacityBackAtOnceUncounted) {
  auto view = held();
  engine::TabRef tab = view->tab();
  view->detach();
  EXPECT_EQ(tab->view()->layer()->opacity, 1);
  EXPECT_FALSE(tab->view()->layer()->animationForKey("velto.held.page"));
  EXPECT_EQ(VeltoWebView::takeFirstPaintHolds()["held"], Value(int64_t(0)));
  tab->close();
}

// A created page is held only when its view is shown while the tab is still loading.
TEST_F(FirstPaintTest, AHiddenViewHoldsItsCreatedPageOnlyWhenShownStillLoading) {
  auto view = mounted("t1", false, "https://a.test/", false);
  idle();
  EXPECT_FALSE(view->firstPaint().held) << "nobody waits for it yet";
  view->setVisible(true);
  EXPECT_TRUE(view->firstPaint().held);

  auto loadedFirst = mounted("t2", false, "https://b.test/", true);
  idle();
  loadedFirst->setVisible(true);
  EXPECT_FALSE(loadedFirst->firstPaint().held);
}

}  // namespace
