// The optical lift of the UI's text and single-line fields: three eighths of the gap between a
// font's cap height and its x-height, in whole device pixels, so lowercase text sits where the
// eye expects it between its bounds instead of where the capitals centre it. The device-pixel
// scale is the measuring view's (its window's backing scale through its root's zoom).
#pragma once

#include "platform/appkit/font.h"
#include "platform/appkit/view.h"

namespace uikit {

// The lift in points: none for no font or a scale not above 0; else
// round(scale * 0.375 * (cap height - x-height)) pixels (halves away from zero, never below 0)
// divided by the scale.
double RCTTextOpticalLift(const appkit::FontRef& font, double scale);

// Device pixels per point of the view: the width of a 1 x 1 size in its backing coordinates in a
// window, else the main screen's backing scale.
double opticalScaleOf(const appkit::NSView& view);

}  // namespace uikit
