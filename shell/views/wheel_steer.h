// The gesture model of a wheel area: from one scroll event (trackpad or classic wheel), the
// column's offset and the free range of the current section, what to do now: follow to an
// offset at once, move there in an eased notch, report a step to the next or previous section,
// or rest (bringing the column back into the range when asked). Pulling past an edge stretches
// the column a little and steps once the pull is strong enough; a step holds input a moment.
// Times are milliseconds of the media clock.
#pragma once

#include <limits>
#include <optional>

namespace views {

struct WheelTuning {
  double commit = 28, follow = 0.4, followMax = 26, gestureGapMs = 220, line = 40, notchPendingMs = 360,
         glideHoldShare = 0.7, notchEaseMs = 200, edgeRestMs = 300;
  static WheelTuning standard() { return {}; }
};

struct WheelRange {
  double lo = 0, hi = 0;
  bool forward = false, back = false;
};

struct WheelInput {
  enum class Phase { none, mayBegin, began, changed, ended, cancelled } phase = Phase::none;
  bool momentum = false;
  bool precise = false;
  double delta = 0;  // positive: the content moves towards lower offsets
};

struct WheelAction {
  enum class Kind { follow, notch, step, rest } kind = Kind::rest;
  double to = 0;       // follow, notch
  int direction = 0;   // step
  bool settle = false; // rest
  bool operator==(const WheelAction&) const = default;
  static WheelAction followTo(double to) { return {Kind::follow, to, 0, false}; }
  static WheelAction notchTo(double to) { return {Kind::notch, to, 0, false}; }
  static WheelAction stepBy(int direction) { return {Kind::step, 0, direction, false}; }
  static WheelAction rest(bool settle) { return {Kind::rest, 0, 0, settle}; }
};

class WheelSteer {
 public:
  static constexpr double kNever = -std::numeric_limits<double>::infinity();
  WheelTuning tune = WheelTuning::standard();
  double accum = 0;
  bool committed = false;
  bool scrolledInside = false;
  double lastAt = kNever, insideAt = kNever, holdUntil = kNever, pendingSince = kNever;

  WheelAction read(const WheelInput& input, double at, const WheelRange& range, double now);
  // Where a move takes the column within the range, or none at an edge (or an unusable range).
  static std::optional<double> inside(double move, double at, const WheelRange& range);
};

}  // namespace views
