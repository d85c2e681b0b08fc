/*
 * Converts the gap between a font's cap height and x-height into a lift in points, rounded to
 * whole device pixels.
 */
#include "uikit-adaptations/optical_lift.h"

#include <cmath>

namespace uikit {

double RCTTextOpticalLift(const appkit::FontRef& font, double scale) {
  // This test also rejects a NaN scale.
  if (!font || !(scale > 0)) return 0;
  double pixels = std::round(scale * 0.375 * (font->capHeight() - font->xHeight()));
  if (!(pixels > 0)) return 0;
  return pixels / scale;
}

}  // namespace uikit
