#include "host/pip/throw_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using velto_pip_throw::Mover;
using velto_pip_throw::Rect;
using velto_pip_throw::Screen;

// A 1440×900 screen with a 25-point menu bar, and a second one continuing to the right.
const Screen kMain{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
const Screen kRight{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1080}};

TEST(ThrowGeometry, ShortfallMeasuresWhatAWindowLacksOfAReachablePlace) {
  struct Case {
    const char* name;
    Rect rect;
    std::vector<Screen> screens;
    double shortfall;
  };
  const Case cases[] = {
      {"inside", {100, 100, 400, 225}, {kMain}, 0},
      {"half of a small window in", {-50, 100, 100, 100}, {kMain}, 10},
      {"just 60 points in at the right", {1380, 100, 400, 225}, {kMain}, 0},
      {"beside a neighbour it fits", {1300, 100, 400, 225}, {kMain, kRight}, 0},
      {"below every visible frame", {100, -50, 400, 100}, {kMain}, 50},
      {"far off", {5000, 100, 400, 225}, {kMain}, 60},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(velto_pip_throw::Shortfall(c.rect, c.screens.data(), static_cast<int>(c.screens.size())), c.shortfall, 1e-9)
        << c.name;
  EXPECT_TRUE(std::isinf(velto_pip_throw::Shortfall({0, 0, 10, 10}, nullptr, 0)));
}

TEST(ThrowGeometry, UsableAreaWidensOnlyTowardsANeighbourBesideTheWindow) {
  Screen both[] = {{{0, 0, 1440, 900}, {0, 40, 1410, 835}}, kRight};
  Rect beside{1300, 100, 400, 225};
  Rect u = velto_pip_throw::Usable(0, beside, both, 2);
  EXPECT_EQ(u.right(), 1440);
  EXPECT_EQ(u.y, 40);  // nothing below: the Dock's strip stays out
  // A window above the neighbour's top doesn't widen the side.
  Screen tall[] = {{{0, 0, 1440, 900}, {0, 0, 1410, 875}}, {{1440, 0, 800, 300}, {1440, 0, 800, 300}}};
  EXPECT_EQ(velto_pip_throw::Usable(0, {1000, 500, 400, 225}, tall, 2).right(), 1410);
  EXPECT_EQ(velto_pip_throw::Usable(0, {1000, 100, 400, 225}, tall, 2).right(), 1440);
}

TEST(ThrowGeometry, RescueBringsALostWindowBackIntoItsHomeScreen) {
  Screen screens[] = {kMain, kRight};
  struct Case {
    const char* name;
    Rect rect;
    int home;
    Rect expected;
  };
  const Case cases[] = {
      {"reachable stays", {-300, 100, 400, 225}, 0, {-300, 100, 400, 225}},
      {"lost below", {100, -400, 400, 225}, 0, {100, 0, 400, 225}},
      {"lost right of everything", {4000, 500.4, 400, 225}, -1, {1040, 500, 400, 225}},
      {"home wins", {4000, 100, 400, 225}, 1, {2960, 100, 400, 225}},
      {"oversized covers the screen", {-900, -200, 2000, 225}, 0, {-560, 0, 2000, 225}},
  };
  for (const auto& c : cases) EXPECT_EQ(velto_pip_throw::Rescue(c.rect, screens, 2, c.home), c.expected) << c.name;
  EXPECT_EQ(velto_pip_throw::Rescue({9000, 0, 1, 1}, nullptr, 0, 0), (Rect{9000, 0, 1, 1}));
}

TEST(ThrowGeometry, AMoveNeverMakesTheFitWorseButMayImproveIt) {
  Screen screens[] = {kMain};
  Rect frame{1000, 100, 400, 225};
  Mover mover(frame, screens, 1, 0);
  // Inside: the whole move.
  EXPECT_EQ(mover.move(frame, {100, 50}), (Rect{1100, 150, 400, 225}));
  // Off the right edge: cut to the last whole point that keeps 60 points on screen, y still moves.
  Rect cut = mover.move(frame, {2000, 10});
  EXPECT_EQ(cut.x, 1380);
  EXPECT_EQ(cut.y, 110);
  // A window already lost may move back towards the screen.
  Rect lost{3000, 100, 400, 225};
  EXPECT_EQ(Mover(lost, screens, 1, 0).move(lost, {-100, 0}).x, 2900);
  // An oversized window moves only within the range that covers the screen, or towards it.
  Rect wide{-100, 100, 2000, 225};
  Mover big(wide, screens, 1, 0);
  ASSERT_TRUE(big.oversized());
  EXPECT_EQ(big.move(wide, {-500, 0}).x, -560);
  EXPECT_EQ(big.move(wide, {500, 0}).x, 0);
  // No screens: nothing limits.
  EXPECT_EQ(Mover(frame, nullptr, 0, -1).move(frame, {5000, 0}).x, 6000);
}

}  // namespace
