// The optical lift of the UI's text and single-line fields: three eighths of the gap between a
// font's cap height and its x-height, in whole device pixels, so lowercase text sits where the
// eye expects it between its bounds instead of where the capitals centre it. The device-pixel
// scale is the measuring view's (modules::ReactView::devicePixelsPerPoint).
#pragma once

#include "platform/appkit/font.h"

namespace uikit {

// The lift in points: none for no font or a scale not above 0; else
// round(scale * 0.375 * (cap height - x-height)) pixels (halves away from zero, never below 0)
// divided by the scale.
double RCTTextOpticalLift(const appkit::FontRef& font, double scale);

}  // namespace uikit
