/*
 * Computes window frames from plain rectangles. capped limits a wanted size by the minimum and by
 * 80 % of the visible frame, and centred places a size inside the visible frame, clamped to its
 * edges. FitLanding finds the display a landed frame overlaps most and yields a frame centred in
 * that display's visible area, or false when no correction is needed.
 */
#include "host/windows/riredo_fit.h"

#include <algorithm>
#include <cmath>

namespace velto_riredo_fit {

namespace {

// Example: visible width 1000, minimum 400 and wanted 1200 give a cap of 800 and a width of 800. A
// minimum larger than the visible size is still cut to the visible size.
Size capped(Size wanted, Size minimum, Rect v) {
  Size cap{std::min(v.width, std::max(minimum.width, std::round(0.8 * v.width))),
           std::min(v.height, std::max(minimum.height, std::round(0.8 * v.height)))};
  return {std::min(v.width, std::round(std::min(cap.width, std::max(wanted.width, minimum.width)))),
          std::min(v.height, std::round(std::min(cap.height, std::max(wanted.height, minimum.height))))};
}

// Centres size along the axis, rounded, and keeps it inside; a size larger than length starts at
// origin. Example: origin 0, length 1000 and size 800 give 100.
double place(double origin, double length, double size) {
  double centre = std::round(origin + (length - size) / 2);
  if (centre < origin) return origin;
  return std::min(centre, std::max(origin, origin + length - size));
}

Rect centred(Size size, Rect v) { return {place(v.x, v.width, size.width), place(v.y, v.height, size.height), size.width, size.height}; }

double overlap(const Rect& a, const Rect& b) {
  double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The display the rectangle overlaps most (the first among equals), or none.
const Display* displayOf(const Rect& r, const std::vector<Display>& displays) {
  const Display* best = nullptr;
  double area = 0;
  for (const auto& d : displays)
    if (double a = overlap(r, d.frame); a > area) {
      area = a;
      best = &d;
    }
  return best;
}

}  // namespace

Rect FrameForSize(Size wanted, Size minimum, Rect visible) { return centred(capped(wanted, minimum, visible), visible); }

bool FitLanding(Rect landing, const std::vector<Display>& displays, Size minimum, const Placement* placement, Rect* out) {
  if (displays.empty()) return false;
  const Display* landed = displayOf(landing, displays);
  if (!landed) return false;
  Rect v = landed->visible;
  Size size;
  // A window placed on one display that landed on another has its wanted size capped again against
  // the new visible frame.
  if (placement && displayOf(placement->placed, displays) != landed) {
    size = capped(placement->wanted, minimum, v);
  } else {
    // A frame inside the visible area, with one point of slack per edge, is left where it landed.
    if (landing.x >= v.x - 1 && landing.y >= v.y - 1 && landing.x + landing.width <= v.x + v.width + 1 &&
        landing.y + landing.height <= v.y + v.height + 1)
      return false;
    // Each side keeps its landed length, raised to the minimum but never above the visible length:
    // visible 900, minimum 400 and landed 1000 give 900.
    auto side = [](double min, double vis, double landed) {
      return std::min(vis, std::round(std::min(std::min(std::max(min, std::round(vis)), vis), std::max(min, landed))));
    };
    size = {side(minimum.width, v.width, landing.width), side(minimum.height, v.height, landing.height)};
  }
  if (out) *out = centred(size, v);
  return true;
}

}  // namespace velto_riredo_fit
