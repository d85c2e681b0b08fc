// Where a picture-in-picture window may go: the usable area of a screen for a window (its visible
// frame, widened where another screen adjoins), how far a window falls short of being reachable,
// the rescue of a lost window, and the limiter of one move that never makes the fit worse.
// Global coordinates in points, y upward.
#pragma once

#include <vector>

#include "host/pip/pip_geometry.h"

namespace velto_pip_throw {

using velto_pip_geometry::Point;
using velto_pip_geometry::Rect;
struct Screen {
  Rect frame;
  Rect visible;
};
// A drag sample: event time (seconds) and the pointer.
struct Sample {
  double at = 0, x = 0, y = 0;
};

Rect Usable(int i, const Rect& rect, const Screen* screens, int count);
// 0 when the window can be reached and fits; positive infinity with no screens.
double Shortfall(const Rect& rect, const Screen* screens, int count);
// The rect brought back into the home screen (or the screen it overlaps most) when it is lost.
Rect Rescue(const Rect& rect, const Screen* screens, int count, int home);

class Mover {
 public:
  Mover(const Rect& rect, const Screen* screens, int count, int home);
  // The whole move when allowed, else x then y as far as allowed.
  Rect move(const Rect& rect, Point delta) const;
  bool allowed(const Rect& next, const Rect& old) const;
  Rect along(const Rect& rect, double dx, double dy) const;
  double shortfall(const Rect& rect) const;
  bool oversized() const { return oversized_; }

 private:
  double outside(const Rect& rect, bool xAxis) const;
  const Screen* screens_;
  int count_;
  bool oversized_ = false;
  Rect bounds_;
};

}  // namespace velto_pip_throw
