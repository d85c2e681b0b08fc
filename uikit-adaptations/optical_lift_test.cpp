#include "uikit-adaptations/optical_lift.h"

#include <gtest/gtest.h>

#include <limits>

namespace uikit {
namespace {

appkit::FontRef fontWithGap(double capHeight, double xHeight) {
  return appkit::NSFont::withMetrics("Test", 13, {10, -3, capHeight, xHeight});
}

TEST(OpticalLiftTest, WholeDevicePixelsOfThreeEighthsOfTheGap) {
  struct Case {
    double cap, x, scale, lift;
  } const cases[] = {
      {9, 5, 2, 1.5},     // 3 pixels at 2x
      {9, 5, 1, 2},       // 1.5 pixels round away from zero to 2
      {9, 5, 3, 5.0 / 3},  // 4.5 pixels -> 5
      {5, 5, 2, 0},       // no gap
      {4, 6, 2, 0},       // a face whose x-height passes its caps lifts nothing
      {9, 5, 0, 0},
      {9, 5, -1, 0},
      {9, 5, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(RCTTextOpticalLift(fontWithGap(c.cap, c.x), c.scale), c.lift)
        << c.cap << " " << c.x << " at " << c.scale;
  EXPECT_EQ(RCTTextOpticalLift(nullptr, 2), 0);
}

}  // namespace
}  // namespace uikit
