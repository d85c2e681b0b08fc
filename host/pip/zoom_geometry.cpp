/*
 * Computes one zoom step for a picture-in-picture window. WidthBounds gives the allowed width
 * range, Zoom scales the carried continuous width by the factor, rounds it to a whole width and
 * derives the height from the aspect, then places each axis with place and limits each origin with
 * KeepOnScreen. The caller passes Result.width back in as the next width, so rounding never builds
 * up over many steps.
 */
#include "host/pip/zoom_geometry.h"

#include <algorithm>
#include <cmath>

namespace velto_pip_zoom {

namespace {

// Points from an area edge within which a window lying inside keeps that edge still.
constexpr double kPinEdge = 64;

// One axis of the placement: the nearer edge stays when the rect lies inside the area and that
// edge is close; otherwise the pointer keeps its place in the window.
double place(double origin, double size, double newSize, double areaOrigin, double areaSize, double pointer) {
  double nearGap = origin - areaOrigin, farGap = (areaOrigin + areaSize) - (origin + size);
  // Example: x 1080 and width 320 in a 1440-wide area leave farGap 40, so the right edge at 1400
  // stays and the new x is 1400 − 352 = 1048.
  if (nearGap >= 0 && farGap >= 0 && std::min(nearGap, farGap) <= kPinEdge)
    return nearGap > farGap ? origin + size - newSize : origin;
  // Example: x 500, width 320 and pointer 660 give t 0.5, so width 352 gives 660 − 176 = 484. A
  // pointer outside the window clamps t to 0 or 1, which moves that edge onto the pointer.
  double t = size > 0 ? std::clamp((pointer - origin) / size, 0.0, 1.0) : 0;
  return pointer - t * newSize;
}

}  // namespace

void WidthBounds(double aspect, const Rect& visible, Size minSize, Size maxSize, double& lower, double& upper) {
  upper = std::min({maxSize.width, aspect * maxSize.height, visible.width, aspect * visible.height});
  lower = std::max(minSize.width, aspect * minSize.height);
  lower = std::max(lower, 1.0);
  lower = std::min(lower, upper);
}

double KeepOnScreen(double origin, double size, double oldOrigin, double oldSize, double areaOrigin, double areaSize) {
  // Example: an old origin of −300 and a new width of 160 give lo = max(−300, −80) = −80.
  double lo = std::max(std::min(oldOrigin, areaOrigin), areaOrigin - std::floor(size / 2));
  double hi = std::min(std::max(oldOrigin + oldSize, areaOrigin + areaSize), areaOrigin + areaSize + std::floor(size / 2)) - size;
  if (origin < lo) return lo;
  return std::max(std::min(origin, hi), lo);
}

Result Zoom(const Rect& rect, double width, double aspect, double factor, Point pointer, const Rect& visible,
            Size minSize, Size maxSize) {
  double lower, upper;
  WidthBounds(aspect, visible, minSize, maxSize, lower, upper);
  double continuous = std::clamp(width * factor, lower, upper);
  // high never falls below low, so a range narrower than one point still yields one whole width.
  double low = std::ceil(lower), high = std::max(std::ceil(lower), std::floor(upper));
  double w = std::clamp(std::round(continuous), low, high);
  double h = std::round(w / aspect);
  double x = place(rect.x, rect.width, w, visible.x, visible.width, pointer.x);
  double y = place(rect.y, rect.height, h, visible.y, visible.height, pointer.y);
  x = KeepOnScreen(x, w, rect.x, rect.width, visible.x, visible.width);
  y = KeepOnScreen(y, h, rect.y, rect.height, visible.y, visible.height);
  return Result{Rect{std::round(x), std::round(y), w, h}, continuous};
}

}  // namespace velto_pip_zoom
