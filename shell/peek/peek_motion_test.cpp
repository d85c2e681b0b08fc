// The peek's geometry and motion model on plain media times.
#include <gtest/gtest.h>

#include <cmath>

#include "base/json.h"
#include "shell/peek/peek_geometry.h"
#include "shell/peek/peek_motion.h"

namespace peek {
namespace {

using velto::Value;
using Phase = PeekMotion::Phase;
using Entrance = PeekMotion::Entrance;

Value rect(double x, double y, double w, double h) {
  return Value::object({{"x", x}, {"y", y}, {"width", w}, {"height", h}});
}

// A stage of 1000 × 800 with the page filling it, a card in the middle and the link near the top.
Value geometryMap() {
  return Value::object({{"width", 1000.0},
                        {"height", 800.0},
                        {"page", rect(0, 0, 1000, 800)},
                        {"rest", rect(200, 150, 600, 480)},
                        {"card", rect(190, 100, 620, 540)},
                        {"source", rect(300, 40, 100, 20)},
                        {"restRadius", 12.0},
                        {"tabTopRadius", 4.0},
                        {"tabBottomRadius", 10.0}});
}

PeekGeometry geometry() { return *PeekGeometry::from(geometryMap()); }

Value with(Value map, const std::string& key, Value value) {
  map.asObject().set(key, std::move(value));
  return map;
}

TEST(PeekGeometryTest, ParsesTheUIsMapAndRefusesWhatIsntAValidGeometry) {
  PeekGeometry g = geometry();
  EXPECT_EQ(g.tab, g.page) << "no tab: the page's rectangle";
  EXPECT_FALSE(g.fullscreen);
  EXPECT_EQ(g.tabBottomRadius, 10);
  EXPECT_TRUE(PeekGeometry::from(with(geometryMap(), "rest", rect(200, 150, 600, 0)))) << "a flat rest is valid";
  EXPECT_TRUE(PeekGeometry::from(with(geometryMap(), "fullscreen", Value("yes"))));
  EXPECT_FALSE(PeekGeometry::from(with(geometryMap(), "fullscreen", Value("yes")))->fullscreen);
  struct Case {
    const char* why;
    Value map;
  } refused[] = {
      {"no width", Value::object({{"height", 800.0}})},
      {"a card of text", with(geometryMap(), "card", Value("big"))},
      {"a rectangle with a missing side", with(geometryMap(), "source", Value::object({{"x", 1.0}, {"y", 1.0}}))},
      {"a radius of text", with(geometryMap(), "restRadius", Value("12"))},
      {"a tab that isn't a rectangle", with(geometryMap(), "tab", Value(3.0))},
      {"an empty stage", with(geometryMap(), "width", Value(0.0))},
      {"an empty card", with(geometryMap(), "card", rect(0, 0, 0, 10))},
      {"a rest without width", with(geometryMap(), "rest", rect(0, 0, 0, 10))},
      {"an endless page", with(geometryMap(), "page", rect(0, 0, INFINITY, 10))},
      {"a link at no place", with(geometryMap(), "source", rect(NAN, 0, 1, 1))},
  };
  for (const Case& c : refused) EXPECT_FALSE(PeekGeometry::from(c.map)) << c.why;
}

class PeekMotionTest : public ::testing::Test {
 protected:
  void SetUp() override { motion.setGeometry(geometry(), 0); }
  // Steps the motion at 120 frames a second until the phase leaves `phase` or `limit` seconds pass.
  double runWhile(Phase phase, double from, double limit = 5) {
    double t = from;
    while (motion.phase == phase && t < from + limit) motion.advance(t += 1.0 / 120);
    return t;
  }
  PeekMotion motion;
};

TEST_F(PeekMotionTest, GenerationsMustGrowAndClosingWhileWaitingEndsAtOnce) {
  EXPECT_FALSE(motion.begin(0, 0, true)) << "a new motion is at generation 0";
  EXPECT_TRUE(motion.begin(1, 0, true));
  EXPECT_FALSE(motion.begin(1, 0.1, true));
  EXPECT_EQ(motion.phase, Phase::waiting);
  EXPECT_TRUE(motion.close(0.05));
  EXPECT_EQ(motion.phase, Phase::finished);
  EXPECT_EQ(motion.outcome, PeekMotion::Outcome::closed);
  EXPECT_FALSE(motion.close(0.06)) << "a finished peek refuses";
  EXPECT_FALSE(motion.promote(0.06));
}

TEST_F(PeekMotionTest, WaitingTimesOutIntoTheEntranceAndTheAffineEntranceGrowsOutOfTheLink) {
  motion.canWarp = false;
  motion.begin(1, 0, true);
  motion.advance(0.1);
  EXPECT_EQ(motion.phase, Phase::waiting);
  motion.advance(0.15);
  EXPECT_EQ(motion.phase, Phase::entering);
  EXPECT_TRUE(motion.readyTimedOut);
  EXPECT_EQ(motion.entrance, Entrance::affine);
  PeekFrame first = motion.frame(0.15);
  EXPECT_NEAR(first.card.s, 0.12, 1e-9) << "the card starts at the link's size";
  EXPECT_NEAR(first.card.apply(appkit::NSPoint{500, 370}).x, 350, 1e-9) << "centred on the link";
  EXPECT_EQ(first.cardAlpha, 0);
  double t = runWhile(Phase::entering, 0.15);
  EXPECT_EQ(motion.phase, Phase::open);
  EXPECT_LT(t - 0.15, 1.5);
  PeekFrame open = motion.frame(t);
  EXPECT_TRUE(open.card.isIdentity());
  EXPECT_NEAR(open.page.s, 0.6, 1e-9) << "the page rests in the card at rest.width / page.width";
  EXPECT_EQ(open.shownPage, motion.geometry.rest);
  EXPECT_EQ(open.cardAlpha, 1);
  EXPECT_EQ(open.scrimAlpha, 1);
}

TEST_F(PeekMotionTest, APinchIsCutToItsRangeAndReachesTheTabOrHalfTheCard) {
  motion.begin(1, 0, false);
  motion.startEntrance(0);
  ASSERT_EQ(motion.phase, Phase::open) << "not animated: open at once";
  ASSERT_TRUE(motion.gestureBegan(0.1));
  motion.gestureChanged(5, 0.2);
  EXPECT_EQ(motion.m.value, 1.2);
  motion.gestureChanged(-0.02 + 0.5, 0.3);
  motion.gestureChanged(0.48, 0.4);
  PeekFrame atTab = motion.frame(0.4);
  EXPECT_NEAR(atTab.shownPage.minX(), 0, 1e-9);
  EXPECT_NEAR(atTab.shownPage.size.width, 1000, 1e-9) << "m 0.48 shows the page at the tab";
  EXPECT_EQ(atTab.chromeAlpha, 0);
  EXPECT_EQ(atTab.topRadius, 4);
  motion.gestureChanged(-0.5, 0.5);
  PeekFrame half = motion.frame(0.5);
  EXPECT_NEAR(half.card.s, 0.5, 1e-9);
  EXPECT_EQ(half.scrimAlpha, 0);
  motion.gestureChanged(-7, 0.6);
  EXPECT_EQ(motion.m.value, -1);
}

TEST_F(PeekMotionTest, TheGeniePoursTheLinksRowsAtTheirStaggeredPeriods) {
  // A link at the card's top edge: the top row takes 1.5 times the base period, the bottom 0.5.
  PeekGeometry g = geometry();
  g.source = appkit::NSRect::make(300, 90, 40, 20);
  motion.setGeometry(g, 0);
  double base = 0.2;
  auto aways = motion.rowAways(g.card, 0.05, true);
  EXPECT_NEAR(aways.front(), GenieProgress(0.05, 1.5 * base), 1e-12);
  EXPECT_NEAR(aways.back(), GenieProgress(0.05, 0.5 * base), 1e-12);
  EXPECT_GT(aways.front(), aways.back()) << "the far rows leave the link last";
  auto grid = motion.genieGrid(g.card, aways);
  ASSERT_EQ(grid.size(), 185u);
  for (size_t i = PeekMotion::kColumns; i < grid.size(); ++i)
    EXPECT_GE(grid[i].y, grid[i - PeekMotion::kColumns].y) << "rows never cross";
  std::vector<double> atLink(37, 1.0);
  EXPECT_NEAR(motion.genieGrid(g.card, atLink).front().x, 320 - 0.12 * 620 / 2, 1e-9) << "the neck is 0.12 of the card wide";
}

TEST_F(PeekMotionTest, FreezingAGenieKeepsItsShapeAndTheWarpRelaxesIt) {
  motion.begin(1, 0, true);
  motion.startEntrance(0);
  ASSERT_EQ(motion.entrance, Entrance::genie);
  PeekFrame last = motion.frame(0.08);
  motion.committed = last;
  motion.committedAt = 0.08;
  ASSERT_TRUE(motion.gestureBegan(0.09));
  EXPECT_TRUE(motion.interrupted);
  EXPECT_EQ(motion.entrance, Entrance::affine);
  PeekFrame after = motion.frame(0.09);
  ASSERT_EQ(after.to.size(), last.to.size());
  for (size_t i = 0; i < last.to.size(); ++i) {
    EXPECT_NEAR(after.to[i].x, last.to[i].x, 1e-9);
    EXPECT_NEAR(after.to[i].y, last.to[i].y, 1e-9);
  }
  EXPECT_NEAR(after.cardAlpha, last.cardAlpha, 1e-9);
  for (double t = 0.09; t < 1.5; t += 1.0 / 120) motion.advance(t);
  EXPECT_TRUE(motion.residual.empty()) << "the warp decayed and let the grid go";
  EXPECT_TRUE(motion.frame(1.5).to.empty());
}

TEST_F(PeekMotionTest, ANewPlacementEndsTheAnimationThatRuns) {
  motion.begin(1, 0, true);
  motion.startEntrance(0);
  PeekGeometry moved = geometry();
  moved.page.origin.x = 10;
  motion.setGeometry(moved, 0.05);
  EXPECT_EQ(motion.phase, Phase::open) << "only the page rectangle moved";

  motion.close(0.1);
  ASSERT_EQ(motion.phase, Phase::closing);
  moved.card.origin.y = 90;
  motion.setGeometry(moved, 0.12);
  EXPECT_EQ(motion.phase, Phase::finished);
  EXPECT_EQ(motion.outcome, PeekMotion::Outcome::closed);
}

TEST_F(PeekMotionTest, PromotingFromWaitingGrowsFromTheLinkOrWithReducedMotionAppearsAtTheTab) {
  motion.begin(1, 0, true);
  ASSERT_TRUE(motion.promote(0.05));
  EXPECT_EQ(motion.presence.value, 0) << "from the link";
  double t = runWhile(Phase::promoting, 0.05);
  EXPECT_EQ(motion.outcome, PeekMotion::Outcome::promoted);
  PeekFrame landed = motion.frame(t);
  EXPECT_EQ(landed.shownPage, motion.geometry.tab);
  EXPECT_EQ(landed.bottomRadius, 10);

  PeekMotion reduced;
  reduced.reduce = true;
  reduced.setGeometry(geometry(), 0);
  reduced.begin(1, 0, true);
  reduced.promote(1);
  PeekFrame shown = reduced.frame(1);
  EXPECT_EQ(shown.shownPage, reduced.geometry.tab);
  EXPECT_EQ(shown.scrimAlpha, 1);
  EXPECT_NEAR(reduced.frame(1.075).scrimAlpha, 0.5, 1e-9) << "the scrim fades out in 0.15 s";
  reduced.advance(1.14);
  EXPECT_EQ(reduced.phase, Phase::promoting);
  reduced.advance(1.16);
  EXPECT_EQ(reduced.phase, Phase::finished);
}

TEST_F(PeekMotionTest, AGenieCloseFoldsTheCardBackIntoTheLink) {
  motion.begin(1, 0, false);
  motion.startEntrance(0);
  motion.committed = motion.frame(0);
  motion.committedAt = 0;
  ASSERT_TRUE(motion.close(0.1));
  ASSERT_FALSE(motion.closeFrom.empty()) << "warping allowed and a frame drawn: the genie closes it";
  PeekFrame start = motion.frame(0.1);
  EXPECT_NEAR(start.cardAlpha, 1, 1e-9);
  double t = runWhile(Phase::closing, 0.1);
  EXPECT_EQ(motion.outcome, PeekMotion::Outcome::closed);
  EXPECT_LT(t - 0.1, 1.0);
}

}  // namespace
}  // namespace peek
