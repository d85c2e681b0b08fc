/*
 * Holds the point scale factor in one process-wide atomic and snaps coordinates to its grid.
 */
#include "platform/modules/layout_config.h"

#include <atomic>
#include <cmath>

namespace modules {

namespace {
std::atomic<float> gPointScaleFactor{0};
}  // namespace

float LayoutConfig::pointScaleFactor() { return gPointScaleFactor.load(std::memory_order_acquire); }

void LayoutConfig::setPointScaleFactor(float factor) { gPointScaleFactor.store(factor, std::memory_order_release); }

double LayoutConfig::snapped(double value) {
  double factor = pointScaleFactor();
  // A factor of 0, below 0 or NaN passes the value through, as does any non-finite value. With
  // factor 2, 10.3 gives round(20.6) / 2 = 10.5.
  if (!(factor > 0) || !std::isfinite(value)) return value;
  return std::round(value * factor) / factor;
}

}  // namespace modules
