// The timing curve of an animation: the cubic Bézier from (0, 0) to (1, 1) through the control
// points (x1, y1) and (x2, y2), read as progress y at time fraction x.
#pragma once

#include <array>

namespace velto {

// Progress at time fraction x of the curve with control points {x1, y1, x2, y2}, each x within
// 0 to 1 (the curve's x then only grows); 0 at or before x = 0 and 1 at or after x = 1.
double timingCurve(const std::array<double, 4>& controls, double x);

}  // namespace velto
