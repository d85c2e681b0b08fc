// Per window, the memory of the pointer crossing its screen's edge on the sidebar side onto a
// neighbouring screen, so that a short trip there and back counts as never having left the edge.
#pragma once

#include <optional>

#include "platform/foundation/clock.h"

struct ScreenEdgeCrossing {
  enum class Move { crossed, returned };

  bool wasInside = false;                                // the previous sample was on the window's screen
  std::optional<foundation::Clock::TimePoint> leftAt;    // when the pointer last left over the sidebar side

  // `past`: how far the pointer lies beyond the screen's edge on the sidebar side (0 or less: on
  // the window's screen). Crossed when it just left; returned when it came back within 0.7 s to
  // no more than 96 points inside; more than 96 points beyond drops the chance of a return.
  std::optional<Move> track(double past, foundation::Clock::TimePoint now);
  // Whether it left no more than 0.7 s before `now`.
  bool leftWithin(foundation::Clock::TimePoint now) const;
};
