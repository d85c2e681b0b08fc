// The zoom geometry of picture-in-picture windows: a window keeps its aspect ratio, grows or
// shrinks about the pointer (or keeps a nearby edge of the visible area pinned), stays within its
// size limits and its screen. The continuous width is carried so many small steps don't drift.
#pragma once

#include "host/pip/pip_geometry.h"

namespace velto_pip_zoom {

using velto_pip_geometry::Point;
using velto_pip_geometry::Rect;
using velto_pip_geometry::Size;

struct Result {
  Rect rect;
  double width = 0;  // the new continuous width
};

// The width bounds: upper (maximum size and the visible area) and lower (minimum size, at least 1).
void WidthBounds(double aspect, const Rect& visible, Size minSize, Size maxSize, double& lower, double& upper);
Result Zoom(const Rect& rect, double width, double aspect, double factor, Point pointer, const Rect& visible,
            Size minSize, Size maxSize);
// Keeps one axis of a new origin on screen (the old rect's reach beyond the area at most, and never
// more than half the new size), before rounding.
double KeepOnScreen(double origin, double size, double oldOrigin, double oldSize, double areaOrigin, double areaSize);

}  // namespace velto_pip_zoom
