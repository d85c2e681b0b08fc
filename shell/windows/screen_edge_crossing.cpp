/*
 * Classifies one pointer sample at a time against a screen edge. It remembers when the pointer
 * left, so that a return within 700 ms counts as a return and not as a new entry.
 */
#include "shell/windows/screen_edge_crossing.h"

#include <chrono>

namespace {
constexpr auto kReturnWindow = std::chrono::milliseconds(700);
constexpr double kReach = 96;
}  // namespace

std::optional<ScreenEdgeCrossing::Move> ScreenEdgeCrossing::track(double past, foundation::Clock::TimePoint now) {
  if (past <= 0) {
    std::optional<foundation::Clock::TimePoint> left = leftAt;
    leftAt.reset();
    wasInside = true;
    // The leave time is cleared on every sample inside. Example: left at t and back at t+0.5 s
    // with past -40 gives returned; past -120 gives nothing.
    if (left && now - *left <= kReturnWindow && past >= -kReach) return Move::returned;
    return std::nullopt;
  }
  // Only the first sample beyond the edge reports crossed. A leave more than 96 points out records
  // no time, so no return can follow it.
  if (past > kReach) leftAt.reset();
  if (!wasInside) return std::nullopt;
  if (past <= kReach) leftAt = now;
  wasInside = false;
  return Move::crossed;
}

bool ScreenEdgeCrossing::leftWithin(foundation::Clock::TimePoint now) const {
  return leftAt && now - *leftAt <= kReturnWindow;
}
