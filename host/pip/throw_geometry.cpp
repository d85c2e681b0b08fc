/*
 * Pure rectangle geometry for keeping a window reachable on a set of screens, y upward. Shortfall
 * scores how far a rect is from having min(width, 60) of its width and min(usable height, 40% of
 * its height) of its height on some screen's usable area, plus any part above or below the screens
 * it spans; Usable widens a screen's visible area to its full edge where a neighbouring screen
 * abuts. Rescue clamps an unreachable rect onto one screen, and Mover trims moves so they never
 * raise the score.
 */
#include "host/pip/throw_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto_pip_throw {

namespace {

constexpr double kTolerance = 1e-9;

double overlap(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

double area(const Rect& a, const Rect& b) {
  double w = overlap(a.x, a.right(), b.x, b.right()), h = overlap(a.y, a.top(), b.y, b.top());
  return w > 0 && h > 0 ? w * h : 0;
}

// The home screen when valid, else the one the rect overlaps most (the first wins ties; 0 when none).
int limiting(const Rect& rect, const Screen* screens, int count, int home) {
  if (home >= 0 && home < count) return home;
  int best = 0;
  double most = 0;
  for (int i = 0; i < count; ++i) {
    double a = area(rect, screens[i].frame);
    if (a > most) {
      most = a;
      best = i;
    }
  }
  return best;
}

// The range the origin must stay in on one axis to reach or cover the bounds.
void range(double size, double near, double extent, double& lo, double& hi) {
  // Larger than the bounds: the origin may slide only while the rect still covers them; size 1200
  // in extent 1000 from 0 gives [-200, 0], size 300 gives [0, 700].
  if (size > extent) {
    lo = near + extent - size;
    hi = near;
  } else {
    lo = near;
    hi = near + extent - size;
  }
}

double roundHalfAway(double v) { return std::round(v); }

}  // namespace

// An edge facing a screen whose frame touches this one within one point, and overlaps the rect on
// the other axis, moves out to this screen's full frame, so a rect can straddle the seam.
Rect Usable(int i, const Rect& rect, const Screen* screens, int count) {
  const Screen& s = screens[i];
  double left = s.visible.x, right = s.visible.right(), bottom = s.visible.y, top = s.visible.top();
  for (int j = 0; j < count; ++j) {
    if (j == i) continue;
    const Rect& o = screens[j].frame;
    bool vertical = overlap(o.y, o.top(), rect.y, rect.top()) > 0;
    bool horizontal = overlap(o.x, o.right(), rect.x, rect.right()) > 0;
    if (vertical && std::fabs(o.right() - s.frame.x) <= 1) left = s.frame.x;
    if (vertical && std::fabs(o.x - s.frame.right()) <= 1) right = s.frame.right();
    if (horizontal && std::fabs(o.top() - s.frame.y) <= 1) bottom = s.frame.y;
    if (horizontal && std::fabs(o.y - s.frame.top()) <= 1) top = s.frame.top();
  }
  return Rect{left, bottom, right - left, top - bottom};
}

double Shortfall(const Rect& rect, const Screen* screens, int count) {
  if (count <= 0) return std::numeric_limits<double>::infinity();
  double least = std::numeric_limits<double>::infinity();
  for (int i = 0; i < count; ++i) {
    Rect u = Usable(i, rect, screens, count);
    // Per screen, the missing width and height against those minimums; the best screen counts.
    double lackX = std::max(std::min(rect.width, 60.0) - std::max(overlap(u.x, u.right(), rect.x, rect.right()), 0.0), 0.0);
    double lackY = std::max(std::min(u.height, 0.4 * rect.height) - std::max(overlap(u.y, u.top(), rect.y, rect.top()), 0.0), 0.0);
    least = std::min(least, lackX + lackY);
  }
  bool any = false;
  double low = 0, high = 0;
  // Vertical span of the visible areas of screens the rect overlaps horizontally; any part of the
  // rect above or below it is added.
  for (int i = 0; i < count; ++i) {
    const Rect& v = screens[i].visible;
    if (overlap(v.x, v.right(), rect.x, rect.right()) <= 0) continue;
    low = any ? std::min(low, v.y) : v.y;
    high = any ? std::max(high, v.top()) : v.top();
    any = true;
  }
  if (any) least += std::max(low - rect.y, 0.0) + std::max(rect.top() - high, 0.0);
  return least;
}

Rect Rescue(const Rect& rect, const Screen* screens, int count, int home) {
  if (count <= 0) return rect;
  for (int i = 0; i < count; ++i) {
    const Rect& v = screens[i].visible;
    // The rect is returned unchanged if some screen's visible area already meets both minimums.
    if (overlap(v.x, v.right(), rect.x, rect.right()) >= std::min(rect.width, 60.0) - kTolerance &&
        overlap(v.y, v.top(), rect.y, rect.top()) >= std::min(v.height, 0.4 * rect.height) - kTolerance)
      return rect;
  }
  const Rect& v = screens[limiting(rect, screens, count, home)].visible;
  double lo, hi;
  Rect out = rect;
  range(rect.width, v.x, v.width, lo, hi);
  // Otherwise each axis is clamped into the limiting screen's range and rounded; max(lo, hi) keeps
  // the clamp's bounds ordered.
  out.x = roundHalfAway(std::clamp(rect.x, lo, std::max(lo, hi)));
  range(rect.height, v.y, v.height, lo, hi);
  out.y = roundHalfAway(std::clamp(rect.y, lo, std::max(lo, hi)));
  return out;
}

Mover::Mover(const Rect& rect, const Screen* screens, int count, int home) : screens_(screens), count_(count) {
  if (count <= 0) return;
  bounds_ = screens[limiting(rect, screens, count, home)].visible;
  // A rect larger than its screen on either axis is scored by per-axis distance out of range
  // instead of by Shortfall.
  oversized_ = rect.width > bounds_.width || rect.height > bounds_.height;
}

double Mover::outside(const Rect& rect, bool xAxis) const {
  double lo, hi;
  double origin = xAxis ? rect.x : rect.y;
  if (xAxis) {
    range(rect.width, bounds_.x, bounds_.width, lo, hi);
  } else {
    range(rect.height, bounds_.y, bounds_.height, lo, hi);
  }
  if (origin < lo) return lo - origin;
  if (origin > hi) return origin - hi;
  return 0;
}

double Mover::shortfall(const Rect& rect) const {
  if (count_ <= 0) return 0;
  if (oversized_) return outside(rect, true) + outside(rect, false);
  return Shortfall(rect, screens_, count_);
}

bool Mover::allowed(const Rect& next, const Rect& old) const {
  if (count_ <= 0) return true;
  if (oversized_)
    return outside(next, true) <= outside(old, true) + kTolerance && outside(next, false) <= outside(old, false) + kTolerance;
  // A move is allowed when it does not increase the shortfall beyond a tiny tolerance.
  return shortfall(next) <= std::max(shortfall(old), 0.0) + kTolerance;
}

Rect Mover::along(const Rect& rect, double dx, double dy) const {
  if (dx == 0 && dy == 0) return rect;
  Rect whole{rect.x + dx, rect.y + dy, rect.width, rect.height};
  if (allowed(whole, rect)) return whole;
  // Falls back to shorter moves in the same direction, about one point less each try: dx 5.5 tries
  // 5/5.5 of it first; if none is allowed the rect stays put.
  double m = std::max(std::fabs(dx), std::fabs(dy));
  long n = static_cast<long>(std::ceil(m));
  for (long k = n - 1; k >= 1; --k) {
    double f = static_cast<double>(k) / m;
    Rect part{rect.x + dx * f, rect.y + dy * f, rect.width, rect.height};
    if (allowed(part, rect)) return part;
  }
  return rect;
}

Rect Mover::move(const Rect& rect, Point delta) const {
  Rect whole{rect.x + delta.x, rect.y + delta.y, rect.width, rect.height};
  if (count_ <= 0 || allowed(whole, rect)) return whole;
  // Moving each axis alone lets the rect slide along an edge when the diagonal move is refused.
  return along(along(rect, delta.x, 0), 0, delta.y);
}

}  // namespace velto_pip_throw
