#include "host/page_view/pager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "host/page_view/velto_web_view.h"
#include "platform/appkit/display_link.h"
#include "host/page_view/swipe.h"
#include "platform/appkit/window.h"
#include "platform/foundation/foundation_test_support.h"

namespace {

using velto::Value;
using Phase = Pager::Phase;

// One display frame of a 60 Hz screen, as the run loop's timers count it.
constexpr std::chrono::nanoseconds kFrame{16666666};
constexpr double kFrameSeconds = 16666666e-9;

// An area as the pager sees it: a window (or none), a width and what it was sent.
class FakeArea : public PagerArea {
 public:
  appkit::WindowRef pagerWindow() const override { return window; }
  double pagerBoundsWidth() const override { return width; }
  double pagerWidth() const override { return configuredWidth; }
  void sendPagerPosition(const Value& event) override { positions.push_back(event["position"].asDouble()); }
  void sendPagerState(const Value& event) override { states.push_back(event); }

  std::vector<std::string> statePhases() const {
    std::vector<std::string> out;
    for (const auto& s : states) out.push_back(s["phase"].asString());
    return out;
  }
  const Value* lastState(const std::string& phase) const {
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      if ((*it)["phase"].asString() == phase) return &*it;
    return nullptr;
  }

  appkit::WindowRef window;
  double width = 500, configuredWidth = 0;
  std::vector<double> positions;
  std::vector<Value> states;
};

class PagerTest : public foundation::testing::VirtualTimeTest {
 protected:
  void SetUp() override {
    VirtualTimeTest::SetUp();
    appkit::NSScreen::resetScreens();
    velto_swipe::testing::recordHaptics(&haptics);
    window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 800, 600), 15);
    area = std::make_shared<FakeArea>();
    area->window = window;
    pager = std::make_shared<Pager>("test");
    pager->addArea(area);
  }
  void TearDown() override {
    pager.reset();
    loop().advance(std::chrono::seconds(1));
    velto_swipe::testing::recordHaptics(nullptr);
    appkit::testing::setDisplayLinksSilent(false);
    VirtualTimeTest::TearDown();
  }
  void in(const char* phase, double distance, int32_t direction, double t, std::shared_ptr<FakeArea> from = nullptr) {
    pager->input(from ? from : area, phase, distance, direction, t);
  }
  // Runs frames until the pager rests (at most two seconds); answers how many frames that took.
  int settle() {
    for (int frames = 1; frames <= 120; ++frames) {
      loop().advance(kFrame);
      if (pager->phase() == Phase::idle) return frames;
    }
    return -1;
  }

  appkit::WindowRef window;
  std::shared_ptr<FakeArea> area;
  std::shared_ptr<Pager> pager;
  std::vector<std::string> haptics;
  // How long from now the window's neighbour pages stay awake by each kind of wake (0: not).
  static double committedFor(const appkit::WindowRef& w) {
    return std::max(0.0, VeltoWebView::neighbourWakeOf(w).committedUntil - appkit::CACurrentMediaTime());
  }
  static double speculativeFor(const appkit::WindowRef& w) {
    return std::max(0.0, VeltoWebView::neighbourWakeOf(w).speculativeUntil - appkit::CACurrentMediaTime());
  }
};

TEST_F(PagerTest, TheFirstConfigurationClampsAndPublishes) {
  struct Case {
    int64_t selected, count;
    int64_t wantCount, wantSelected;
  };
  for (const Case& c : {Case{0, 0, 1, 0}, Case{0, -3, 1, 0}, Case{5, 3, 3, 2}, Case{-2, 4, 4, 0}, Case{1, 4, 4, 1}}) {
    auto fresh = std::make_shared<Pager>("fresh");
    auto a = std::make_shared<FakeArea>();
    fresh->addArea(a);
    fresh->configure(c.selected, c.count, 0, std::nullopt);
    EXPECT_EQ(fresh->count(), c.wantCount) << c.selected << "/" << c.count;
    EXPECT_EQ(fresh->selected(), c.wantSelected) << c.selected << "/" << c.count;
    EXPECT_EQ(a->positions, std::vector<double>{static_cast<double>(c.wantSelected)});
  }
  // An unregistered pager publishes under its key all the same; a registered one is found.
  auto registered = Pager::forKey("published");
  registered->configure(1, 3, 0, std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(Pager::existing("published"), registered);
  auto snap = Pager::snapshot("published");
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["phase"].asString(), "idle");
  EXPECT_EQ((*snap)["profileId"].asString(), "b");
  EXPECT_EQ((*snap)["count"].asInt(), 3);
  EXPECT_EQ((*snap)["sequence"].asInt(), registered->sequence());
  EXPECT_EQ((*snap)["selectionSequence"].asInt(), 0);
  registered->prune();  // no area shows it
  EXPECT_FALSE(Pager::existing("published"));
  EXPECT_FALSE(Pager::snapshot("published"));
}

TEST_F(PagerTest, ADragMovesHalfAsFarAsTheFingersAndBandsPastTheFreeRange) {
  pager->configure(0, 3, 0, std::nullopt);
  in("began", 0, -1, 1.0);
  EXPECT_EQ(pager->phase(), Phase::tracking);
  EXPECT_EQ(area->statePhases(), std::vector<std::string>{"began"});
  EXPECT_TRUE(area->states[0]["motion"].isInt());
  in("changed", 200, -1, 1.01);  // forward: towards higher pages
  EXPECT_DOUBLE_EQ(pager->position(), 0.2);
  // Back from the first page: 1,000 points of fingers are a raw overshoot of 500 points, shown
  // as about 58.
  in("changed", 1000, 1, 1.02);
  EXPECT_NEAR(pager->position(), -0.11590909090909092, 1e-12);
  EXPECT_NEAR(pager->position() * 500, -57.95, 0.01);
  // However far the fingers go, the band stays short of 255 points.
  in("changed", 1e9, 1, 1.03);
  EXPECT_GT(pager->position() * 500, -255);
  EXPECT_LT(pager->position() * 500, -254);
  // The free range of a drag from page 0 ends at page 1: past it the band starts.
  in("changed", 1500, -1, 1.04);
  EXPECT_NEAR(pager->position(), 1 + (1 - 1 / (500 * 0.5 * 0.15 / 255 + 1)) * 255 / 500, 1e-12);
  // The configured page width wins over the bounds.
  area->configuredWidth = 1000;
  in("changed", 200, -1, 1.05);
  EXPECT_DOUBLE_EQ(pager->position(), 0.1);
  EXPECT_DOUBLE_EQ(area->positions.back(), 0.1);
}

TEST_F(PagerTest, AReleaseLandsOnTheNearerPageOrOnePageAlongAFlick) {
  struct Case {
    const char* name;
    int64_t selected;
    int32_t direction;
    std::vector<std::pair<double, double>> moves;  // (time, distance), then the release
    const char* release;
    int64_t lands;
  };
  const Case cases[] = {
      // Still fingers: no velocity, the nearer page, halves away from zero.
      {"a slow release at 0.49", 0, -1, {{1.0, 490}, {1.5, 490}, {1.55, 490}}, "ended", 0},
      {"a slow release at 0.5", 0, -1, {{1.0, 500}, {1.5, 500}, {1.55, 500}}, "ended", 1},
      {"a slow release back at 1.5", 2, 1, {{1.0, 500}, {1.5, 500}, {1.55, 500}}, "ended", 2},
      // 1 page per second on 500 points is 500 points per second: a flick to the next page.
      {"a forward flick from 0.03", 0, -1, {{1.0, 0}, {1.01, 10}, {1.02, 20}, {1.03, 30}}, "ended", 1},
      {"a back flick from 1.97", 2, 1, {{1.0, 0}, {1.01, 10}, {1.02, 20}, {1.03, 30}}, "ended", 1},
      // 0.008 pages per second is 4 points per second: below a flick.
      {"a crawl is not a flick", 0, -1, {{1.0, 0}, {1.05, 0.2}, {1.1, 0.4}, {1.1, 0.4}}, "ended", 0},
      // Past page 1 and still flicking forward: no more than one page from page 0.
      {"a flick lands one page away at most", 0, -1, {{1.0, 1000}, {1.01, 1050}, {1.02, 1100}, {1.03, 1150}}, "ended", 1},
      {"a cancelled swipe goes home", 1, -1, {{1.0, 0}, {1.01, 100}, {1.02, 200}, {1.03, 300}}, "cancelled", 1},
  };
  for (const Case& c : cases) {
    pager = std::make_shared<Pager>(c.name);
    pager->addArea(area);
    pager->configure(c.selected, 3, 0, std::nullopt);
    const auto& moves = c.moves;
    in("began", moves[0].second, c.direction, moves[0].first);
    for (size_t i = 1; i + 1 < moves.size(); ++i) in("changed", moves[i].second, c.direction, moves[i].first);
    in(c.release, moves.back().second, c.direction, moves.back().first);
    EXPECT_EQ(pager->phase(), Phase::settling) << c.name;
    EXPECT_EQ(pager->selected(), c.lands) << c.name;
    settle();
    EXPECT_EQ(pager->phase(), Phase::idle) << c.name;
    EXPECT_DOUBLE_EQ(pager->position(), static_cast<double>(c.lands)) << c.name;
  }
}

TEST_F(PagerTest, TheSpringRunsOnTheScreensDisplayLinkWithExactNumbers) {
  pager->configure(0, 3, 0, std::nullopt);
  in("began", 0, -1, 1.0);
  in("changed", 10, -1, 1.01);
  in("changed", 20, -1, 1.02);
  in("ended", 30, -1, 1.03);
  // 1 page per second carried into the spring, from 0.03 to page 1.
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_NEAR(pager->velocity(), 1, 1e-12);
  EXPECT_TRUE(pager->settlingOnDisplayLink());
  const Value* selected = area->lastState("selected");
  ASSERT_TRUE(selected);
  EXPECT_EQ((*selected)["motion"].asInt(), area->states[0]["motion"].asInt());  // one motion since "began"
  EXPECT_EQ((*selected)["sequence"].asInt(), pager->selectionSequence());

  loop().advance(kFrame);
  EXPECT_NEAR(pager->position(), 0.10564693617859244, 1e-9);
  EXPECT_NEAR(pager->velocity(), 7.099375662476762, 1e-8);
  loop().advance(5 * kFrame);
  EXPECT_NEAR(pager->position(), 0.7320534582672102, 1e-9);
  loop().advance(6 * kFrame);
  EXPECT_NEAR(pager->position(), 0.9629558453737447, 1e-9);
  EXPECT_NEAR(Pager::snapshot("test").value()["position"].asDouble(), 0.9629558453737447, 1e-9);
  EXPECT_EQ(pager->phase(), Phase::settling);
  // At rest on the 19th frame: |offset| < 0.003 and |velocity| < 0.1.
  loop().advance(6 * kFrame);
  EXPECT_EQ(pager->phase(), Phase::settling);
  loop().advance(kFrame);
  EXPECT_EQ(pager->phase(), Phase::idle);
  EXPECT_DOUBLE_EQ(pager->position(), 1);
  EXPECT_EQ(pager->velocity(), 0);
  const Value* settled = area->lastState("settled");
  ASSERT_TRUE(settled);
  EXPECT_EQ((*settled)["frames"].asInt(), 19);
  EXPECT_EQ((*settled)["longFrames"].asInt(), 0);
  EXPECT_EQ((*settled)["worstGapMs"].asInt(), 17);
  EXPECT_EQ((*settled)["motion"].asInt(), area->states[0]["motion"].asInt());
  EXPECT_EQ(area->statePhases(), (std::vector<std::string>{"began", "selected", "settled"}));
  EXPECT_FALSE(pager->settlingOnDisplayLink());
  // Nothing runs after the rest.
  size_t sent = area->positions.size();
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(area->positions.size(), sent);
}

TEST_F(PagerTest, TheTimerTakesOverWhenTheLinkIsSilentOrThereIsNoScreen) {
  struct Case {
    const char* name;
    bool inWindow, silent;
    int64_t frames, longFrames, worstGapMs;
  };
  // From 0 to page 1 at rest: the link's settle rests on frame 20; a silent link leaves the
  // first 50 ms to nobody, so the timer's first frame is its fourth tick and comes late.
  for (const Case& c : {Case{"display link", true, false, 20, 0, 17}, Case{"no screen", false, false, 20, 0, 17},
                        Case{"a silent link", true, true, 17, 1, 67}}) {
    area->window = c.inWindow ? window : nullptr;
    appkit::testing::setDisplayLinksSilent(c.silent);
    pager = std::make_shared<Pager>(c.name);
    pager->addArea(area);
    pager->configure(0, 3, 0, std::nullopt);
    ASSERT_TRUE(pager->switchTo(1, std::nullopt)) << c.name;
    EXPECT_EQ(pager->settlingOnDisplayLink(), c.inWindow) << c.name;
    EXPECT_EQ(settle(), 20) << c.name;
    const Value* settled = area->lastState("settled");
    ASSERT_TRUE(settled) << c.name;
    EXPECT_EQ((*settled)["frames"].asInt(), c.frames) << c.name;
    EXPECT_EQ((*settled)["longFrames"].asInt(), c.longFrames) << c.name;
    EXPECT_EQ((*settled)["worstGapMs"].asInt(), c.worstGapMs) << c.name;
  }
}

TEST_F(PagerTest, TouchingDownDuringASettleHoldsAndLiftingSettlesBack) {
  window->setFrame(appkit::NSRect::make(0, 0, 800, 600));
  pager->configure(0, 3, 0, std::nullopt);
  pager->switchTo(1, std::nullopt);
  loop().advance(3 * kFrame);
  double stoppedAt = pager->position();
  ASSERT_GT(stoppedAt, 0);
  ASSERT_LT(stoppedAt, 1);
  ASSERT_EQ(speculativeFor(window), 0);
  in("prepare", 0, 0, 2.0);
  EXPECT_EQ(pager->phase(), Phase::holding);
  EXPECT_DOUBLE_EQ(speculativeFor(window), 1.0) << "touching down wakes the neighbours for a second";
  loop().advance(10 * kFrame);
  EXPECT_EQ(pager->position(), stoppedAt);  // no frame moves it
  EXPECT_EQ(Pager::snapshot("test").value()["phase"].asString(), "holding");
  in("abandon", 0, 0, 2.1);
  EXPECT_EQ(pager->phase(), Phase::settling);
  settle();
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_DOUBLE_EQ(pager->position(), 1);
  // An abandon with nothing in hand lets the neighbour pages go.
  in("prepare", 0, 0, 2.9);
  ASSERT_GT(speculativeFor(window), 0);
  in("abandon", 0, 0, 3.0);
  EXPECT_EQ(speculativeFor(window), 0);
}

TEST_F(PagerTest, OnlyTheDragsAreaMovesItAndUnknownPhasesAreIgnored) {
  auto other = std::make_shared<FakeArea>();
  other->window = window;
  pager->addArea(other);
  pager->configure(0, 3, 0, std::nullopt);
  in("began", 0, -1, 1.0);
  in("changed", 100, -1, 1.01);
  in("changed", 400, -1, 1.02, other);  // another area's fingers
  in("ended", 400, -1, 1.03, other);
  in("Changed", 400, -1, 1.03);
  in("", 400, -1, 1.03);
  EXPECT_EQ(pager->phase(), Phase::tracking);
  EXPECT_DOUBLE_EQ(pager->position(), 0.1);
  // Both areas hear each state; the position goes to the drag's area alone.
  EXPECT_EQ(area->statePhases(), std::vector<std::string>{"began"});
  EXPECT_EQ(other->statePhases(), std::vector<std::string>{"began"});
  EXPECT_EQ(area->positions.size(), 3u);  // the configuration, "began", "changed"
  EXPECT_EQ(other->positions.size(), 0u);
  // Once the drag's area has gone the drag stands still; its release has no width to flick.
  area.reset();
  pager->input(other, "changed", 400, -1, 1.04);
  EXPECT_DOUBLE_EQ(pager->position(), 0.1);
  EXPECT_EQ(pager->phase(), Phase::tracking);
}

TEST_F(PagerTest, ADetentTicksEachTimeThePageUnderTheFingersChanges) {
  pager->configure(1, 3, 0, std::nullopt);
  in("began", 0, -1, 1.0);
  in("changed", 400, -1, 1.1);  // 1.4
  EXPECT_TRUE(haptics.empty());
  in("changed", 600, -1, 1.2);  // 1.6: page 2 under the fingers
  in("changed", 700, -1, 1.3);
  EXPECT_EQ(haptics, std::vector<std::string>{"alignment"});
  in("changed", 400, 1, 1.4);  // 0.6 back: page 1, then 0
  in("changed", 600, 1, 1.5);
  EXPECT_EQ(haptics, (std::vector<std::string>{"alignment", "alignment", "alignment"}));
}

TEST_F(PagerTest, StepsWrapOrStopAtTheEnds) {
  struct Case {
    int64_t count, from, delta;
    bool wrap;
    int64_t lands;
    bool moves;
  };
  for (const Case& c : {Case{3, 2, 1, true, 0, true}, Case{3, 0, -1, true, 2, true}, Case{3, 2, 1, false, 2, false},
                        Case{3, 0, 5, false, 2, true}, Case{1, 0, 1, true, 0, false}, Case{4, 1, -6, true, 3, true}}) {
    pager = std::make_shared<Pager>("steps");
    pager->addArea(area);
    pager->configure(c.from, c.count, 0, std::nullopt);
    EXPECT_TRUE(pager->step(c.delta, c.wrap, std::nullopt));
    EXPECT_EQ(pager->phase(), c.moves ? Phase::settling : Phase::idle) << c.count << " " << c.from << " " << c.delta;
    settle();
    EXPECT_EQ(pager->selected(), c.lands) << c.count << " " << c.from << " " << c.delta;
  }
  // A pager the UI never configured answers false to every drive.
  auto unconfigured = std::make_shared<Pager>("never");
  EXPECT_FALSE(unconfigured->step(1, true, std::nullopt));
  EXPECT_FALSE(unconfigured->switchTo(0, std::nullopt));
  EXPECT_FALSE(unconfigured->select("a", {"a"}));
}

TEST_F(PagerTest, TheUIsSelectionWaitsUntilItAcknowledgesThePagersOwn) {
  pager->configure(0, 3, 0, std::nullopt);
  pager->switchTo(2, std::nullopt);
  int64_t own = pager->selectionSequence();
  ASSERT_GT(own, 0);
  // The UI still believes page 0 and has not seen the pager's choice.
  pager->configure(0, 3, own - 1, std::nullopt);
  settle();
  EXPECT_EQ(pager->selected(), 2);
  pager->configure(0, 3, own - 1, std::nullopt);
  EXPECT_EQ(pager->selected(), 2);
  // Once it acknowledges, its selection is applied.
  pager->configure(1, 3, own, std::nullopt);
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_DOUBLE_EQ(pager->position(), 1);
  EXPECT_EQ(pager->selectionSequence(), own);  // a jump for the UI marks no selection
  // The acknowledgement never goes back: a stale lower ack keeps the later UI choice applying.
  pager->configure(0, 3, 0, std::nullopt);
  EXPECT_EQ(pager->selected(), 0);

  // An acknowledgement that arrives mid-settle is applied when the motion ends.
  pager->switchTo(2, std::nullopt);
  pager->configure(1, 3, pager->selectionSequence(), std::nullopt);
  EXPECT_EQ(pager->phase(), Phase::settling);
  settle();
  EXPECT_EQ(pager->selected(), 1);
}

TEST_F(PagerTest, ANewOrderKeepsTheSelectedPageWhileUnacknowledged) {
  pager->configure(0, 3, 0, std::vector<std::string>{"a", "b", "c"});
  pager->switchTo(1, std::nullopt);
  settle();
  // The UI reorders without having seen the pager's selection of "b".
  pager->configure(0, 3, 0, std::vector<std::string>{"c", "a", "b"});
  EXPECT_EQ(pager->selected(), 2);
  EXPECT_EQ(Pager::snapshot("test").value()["profileId"].asString(), "b");
  // "b" gone: the UI's page.
  pager->configure(1, 2, 0, std::vector<std::string>{"c", "a"});
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_EQ(pager->count(), 2);
  // A missing order with the same count keeps the current one.
  pager->configure(1, 2, 0, std::nullopt);
  EXPECT_EQ(Pager::snapshot("test").value()["profileId"].asString(), "a");
  // An order that doesn't reach the selected index publishes a null id.
  pager->configure(1, 2, pager->selectionSequence(), std::vector<std::string>{"c"});
  EXPECT_TRUE(Pager::snapshot("test").value()["profileId"].isNull());
}

TEST_F(PagerTest, SelectJumpsToAnIdAndSyncsTheOrderBeforeAStep) {
  pager->configure(0, 2, 0, std::vector<std::string>{"a", "b"});
  EXPECT_FALSE(pager->select("z", {"a", "b"}));
  area->states.clear();
  EXPECT_TRUE(pager->select("c", {"a", "b", "c"}));
  EXPECT_EQ(pager->selected(), 2);
  EXPECT_EQ(pager->count(), 3);
  EXPECT_EQ(pager->phase(), Phase::idle);
  ASSERT_EQ(area->statePhases(), std::vector<std::string>{"selected"});
  EXPECT_FALSE(area->states[0].asObject().find("motion"));
  EXPECT_EQ(area->states[0]["profileId"].asString(), "c");
  EXPECT_EQ(pager->selectionSequence(), pager->sequence());
  // A step with a new order first finds the selected id in it, then steps from there.
  EXPECT_TRUE(pager->step(1, false, std::vector<std::string>{"c", "a", "b", "d"}));
  settle();
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_EQ(Pager::snapshot("test").value()["profileId"].asString(), "a");
}

TEST_F(PagerTest, SnapshotsReadFromAnotherThreadAreWhole) {
  pager->configure(0, 3, 0, std::vector<std::string>{"a", "b", "c"});
  pager->switchTo(2, std::nullopt);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto snap = Pager::snapshot("test");
      if (!snap || snap->asObject().size() != 8 || !(*snap)["position"].isDouble()) torn += 1;
    }
  });
  settle();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(PagerTest, NumbersAtTheEndsOfTheirRangeKeepThePagerWhole) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  pager->configure(kMax, kMin, kMin, std::nullopt);
  EXPECT_EQ(pager->count(), 1);
  EXPECT_EQ(pager->selected(), 0);
  pager->configure(kMax, kMax, kMax, std::nullopt);
  EXPECT_EQ(pager->selected(), kMax - 1);
  EXPECT_TRUE(pager->step(kMax, false, std::nullopt));  // already at the last page
  EXPECT_EQ(pager->phase(), Phase::idle);
  EXPECT_TRUE(pager->step(kMax, true, std::nullopt));  // a whole turn
  EXPECT_EQ(pager->phase(), Phase::idle);
  EXPECT_TRUE(pager->step(2, true, std::nullopt));  // past the end, round to page 1
  EXPECT_EQ(pager->selected(), 1);
  EXPECT_TRUE(pager->step(kMin, false, std::nullopt));
  EXPECT_EQ(pager->selected(), 0);
  loop().advance(std::chrono::seconds(5));
  EXPECT_EQ(pager->phase(), Phase::idle);
  EXPECT_TRUE(std::isfinite(pager->position()));

  // A page width too small to divide by: the carousel stays a number, and the release still lands
  // at most one page from home.
  for (double width : {1e-300, 5e-305, 1e-306, 5e-324}) {
    pager = std::make_shared<Pager>("narrow");
    pager->addArea(area);
    pager->configure(1, 3, 0, std::nullopt);
    area->configuredWidth = width;
    in("began", 0, -1, 1.0);
    in("changed", 1e10, -1, 1.01);
    in("changed", 2e10, -1, 1.02);
    EXPECT_TRUE(std::isfinite(pager->position())) << width;
    in("ended", 3e10, -1, 1.03);
    EXPECT_GE(pager->selected(), 1) << width;
    EXPECT_LE(pager->selected(), 2) << width;
    for (int frame = 0; frame < 60; ++frame) {
      loop().advance(kFrame);
      ASSERT_TRUE(std::isfinite(pager->velocity())) << width << " frame " << frame;
    }
    loop().advance(std::chrono::seconds(60));
    EXPECT_EQ(pager->phase(), Phase::idle) << width;
    EXPECT_EQ(pager->position(), static_cast<double>(pager->selected())) << width;
    for (double p : area->positions) ASSERT_TRUE(std::isfinite(p)) << width;
  }
}

TEST_F(PagerTest, WakingTouchesEachWindowOnce) {
  auto sameWindow = std::make_shared<FakeArea>();
  sameWindow->window = window;
  auto noWindow = std::make_shared<FakeArea>();
  auto otherWindow = std::make_shared<FakeArea>();
  otherWindow->window = appkit::NSWindow::make(appkit::NSRect::make(0, 0, 400, 300), 15);
  for (const auto& a : {sameWindow, noWindow, otherWindow}) pager->addArea(a);
  pager->configure(0, 3, 0, std::nullopt);
  loop().advance(std::chrono::seconds(11));
  ASSERT_EQ(committedFor(window), 0);
  pager->switchTo(1, std::nullopt);
  EXPECT_DOUBLE_EQ(committedFor(window), 10.0);
  EXPECT_DOUBLE_EQ(committedFor(otherWindow->window), 10.0);
}

}  // namespace
