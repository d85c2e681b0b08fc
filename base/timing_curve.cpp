#include "base/timing_curve.h"

namespace velto {

double timingCurve(const std::array<double, 4>& c, double x) {
  if (!(x > 0)) return 0;
  if (x >= 1) return 1;
  auto at = [](double a, double b, double s) {
    double u = 1 - s;
    return 3 * u * u * s * a + 3 * u * s * s * b + s * s * s;
  };
  // The curve's x grows with its parameter: halve the parameter's range until it meets x.
  double lo = 0, hi = 1;
  for (int i = 0; i < 50; ++i) {
    double mid = (lo + hi) / 2;
    (at(c[0], c[2], mid) < x ? lo : hi) = mid;
  }
  return at(c[1], c[3], (lo + hi) / 2);
}

}  // namespace velto
