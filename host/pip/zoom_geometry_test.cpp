#include "host/pip/zoom_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using ZoomRect = velto_pip_zoom::Rect;
using ZoomSize = velto_pip_zoom::Size;
using velto_pip_zoom::Zoom;

const ZoomRect kVisible{0, 0, 1440, 875};
const ZoomSize kMin{160, 90};
const double kBig = std::numeric_limits<double>::max();
const ZoomSize kNoMax{kBig, kBig};

TEST(ZoomGeometry, AWindowGrowsAboutThePointerOrKeepsANearEdge) {
  struct Case {
    const char* name;
    ZoomRect rect;
    double px, py;
    ZoomRect expected;
  };
  const Case cases[] = {
      // In the middle, the point under the pointer stays under it.
      {"about the pointer", {500, 300, 320, 180}, 660, 390, {484, 291, 352, 198}},
      {"pointer left of it", {500, 300, 320, 180}, 100, 390, {100, 291, 352, 198}},
      {"pointer right of it", {500, 300, 320, 180}, 1000, 390, {648, 291, 352, 198}},
      // 40 points from the right edge: the right edge stays, wherever the pointer is.
      {"right edge pinned", {1080, 300, 320, 180}, 1100, 390, {1048, 291, 352, 198}},
      {"bottom edge pinned", {500, 20, 320, 180}, 660, 100, {484, 20, 352, 198}},
  };
  for (const auto& c : cases) {
    auto r = Zoom(c.rect, c.rect.width, 16.0 / 9, 1.1, {c.px, c.py}, kVisible, kMin, kNoMax);
    EXPECT_EQ(r.rect, c.expected) << c.name;
  }
}

TEST(ZoomGeometry, SizeLimitsAndTheVisibleAreaBoundTheWidth) {
  double aspect = 16.0 / 9;
  // A huge factor stops at the smaller of the visible width and aspect × visible height.
  auto big = Zoom({500, 300, 320, 180}, 320, aspect, 1000, {660, 390}, kVisible, kMin, kNoMax);
  EXPECT_EQ(big.rect.width, std::floor(std::min(1440.0, aspect * 875)));
  EXPECT_EQ(big.rect.x, 0);  // kept on screen
  // A tiny one stops at the minimum size; a minimum below one point counts as one.
  EXPECT_EQ(Zoom({500, 300, 320, 180}, 320, aspect, 0.001, {660, 390}, kVisible, kMin, kNoMax).rect.width, 160);
  EXPECT_EQ(Zoom({500, 300, 320, 180}, 320, aspect, 1e-9, {660, 390}, kVisible, {0.2, 0.1}, kNoMax).rect.width, 1);
  // The continuous width carries what rounding drops, so small steps add up.
  double width = 320;
  ZoomRect rect{500, 300, 320, 180};
  for (int i = 0; i < 10; ++i) {
    auto r = Zoom(rect, width, aspect, 1.001, {660, 390}, kVisible, kMin, kNoMax);
    rect = r.rect;
    width = r.width;
  }
  EXPECT_NEAR(width, 320 * std::pow(1.001, 10), 1e-9);
  EXPECT_EQ(rect.width, 323);
}

TEST(ZoomGeometry, AWindowBeyondAnEdgeStaysAtMostHalfBeyondIt) {
  // Already 100 points beyond the left edge; growing keeps it no further out than half its width.
  auto r = Zoom({-100, 300, 320, 180}, 320, 16.0 / 9, 1.5, {-90, 390}, kVisible, kMin, kNoMax);
  EXPECT_EQ(r.rect.width, 480);
  EXPECT_EQ(r.rect.x, -100);
  auto far = Zoom({-300, 300, 320, 180}, 320, 16.0 / 9, 0.5, {-290, 390}, kVisible, kMin, kNoMax);
  EXPECT_EQ(far.rect.x, -80);  // half of the new 160-point width
}

}  // namespace
