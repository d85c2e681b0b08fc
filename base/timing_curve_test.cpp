#include "base/timing_curve.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TimingCurve, LinearStaysOnTheDiagonalAndEasingLagsOrLeadsIt) {
  struct Case {
    std::array<double, 4> controls;
    double x, y;
  } cases[] = {
      {{0, 0, 1, 1}, 0.3, 0.3},
      {{0.42, 0, 0.58, 1}, 0.5, 0.5},  // ease in and out is symmetric about the middle
      {{0.42, 0, 0.58, 1}, 0, 0},
      {{0.42, 0, 0.58, 1}, 1, 1},
      {{0.42, 0, 0.58, 1}, -2, 0},
      {{0.42, 0, 0.58, 1}, 3, 1},
      {{0.42, 0, 0.58, 1}, NAN, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(velto::timingCurve(c.controls, c.x), c.y, 1e-6) << c.x;
  EXPECT_LT(velto::timingCurve({0.42, 0, 1, 1}, 0.3), 0.3);  // ease in starts slow
  EXPECT_GT(velto::timingCurve({0, 0, 0.58, 1}, 0.3), 0.3);  // ease out starts fast
  // The ease-out curve at a quarter of its time: its parameter is 0.418 there, its progress 0.378.
  EXPECT_NEAR(velto::timingCurve({0, 0, 0.58, 1}, 0.25), 0.3781, 1e-4);
}

}  // namespace
