// The UI layout's shared configuration: the point scale factor its frames snap to (edges fall on
// multiples of 1 / factor points). 0, the start, snaps nothing. Any thread may read and set it;
// layouts read it on the main thread.
#pragma once

namespace modules {

class LayoutConfig {
 public:
  static float pointScaleFactor();
  static void setPointScaleFactor(float factor);
  // A coordinate on the grid: to the nearest multiple of 1 / factor, halves away from zero.
  static double snapped(double value);
};

}  // namespace modules
