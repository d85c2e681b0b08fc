// The state machine of a field glow (a band of light inside a field of the UI that fills up to a
// reported progress, runs to the right edge when the work finishes and fades out). It holds no
// layers and no clock: each command changes the model and answers the moves to animate, each a
// target for one property with a duration, a delay and an easing curve. A generation counter
// lets a late report of an old finish be recognised and ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace effects {

enum class FieldGlowPhase : uint8_t { idle = 0, loading = 1, finishing = 2 };

enum class FieldGlowProperty : uint8_t { filled = 0, opacity = 1, comet = 2 };
inline constexpr FieldGlowProperty kFieldGlowProperties[] = {FieldGlowProperty::filled, FieldGlowProperty::opacity,
                                                             FieldGlowProperty::comet};

enum class FieldGlowCurve : uint8_t { enter = 0, exit = 1 };
// Clamped to 0…1, then 1 − (1 − x)³ entering (fast start, soft landing), x² leaving.
double eased(FieldGlowCurve curve, double x);

struct FieldGlowMove {
  FieldGlowProperty property = FieldGlowProperty::filled;
  double to = 0;
  double duration = 0;
  double delay = 0;
  FieldGlowCurve curve = FieldGlowCurve::enter;
  bool clamped = false;  // `filled` only: a raw progress the layers hold to the field's limit
  bool operator==(const FieldGlowMove&) const = default;
  static FieldGlowMove set(FieldGlowProperty property, double to) { return {property, to, 0, 0, FieldGlowCurve::enter, false}; }
};

struct FieldGlowTimings {
  double show = 0.2, progress = 0.25, finish = 0.3, hold = 0.2, hide = 0.25;
  bool operator==(const FieldGlowTimings&) const = default;
  static FieldGlowTimings standard() { return {}; }
  // Milliseconds in the order show, progress, finish, hold, hide; missing ones stay standard,
  // those past the fifth are ignored.
  static FieldGlowTimings fromMilliseconds(const std::vector<double>& values);
};

struct FieldGlowPulse {
  double period = 0;
  double low = 1;
  bool operator==(const FieldGlowPulse&) const = default;
};

struct FieldGlowModel {
  FieldGlowPhase phase = FieldGlowPhase::idle;
  int64_t generation = 0;
  std::map<FieldGlowProperty, double> targets{
      {FieldGlowProperty::filled, 0}, {FieldGlowProperty::opacity, 0}, {FieldGlowProperty::comet, 0}};
  std::optional<double> progress;
  std::optional<FieldGlowPulse> pulse;
  FieldGlowTimings timings;
  bool operator==(const FieldGlowModel&) const = default;

  explicit FieldGlowModel(FieldGlowTimings t = {}) : timings(t) {}
  bool animates() const { return phase != FieldGlowPhase::idle; }
  double finishLasts() const { return timings.finish + timings.hold + timings.hide; }

  std::vector<FieldGlowMove> show();
  std::vector<FieldGlowMove> setProgress(double to, bool still);
  std::vector<FieldGlowMove> finish(bool still);
  bool finished(int64_t generation);
  std::vector<FieldGlowMove> reset();

 private:
  std::vector<FieldGlowMove> record(std::vector<FieldGlowMove> moves);
  // Moves to `next` under a new generation, with no pulse and no progress.
  void advance(FieldGlowPhase next);
};

// The values of one eased move sampled `perSecond` times a second: ⌈duration × perSecond⌉ steps
// (at least 1, at most a minute's worth), so n + 1 values from `from` to `to`.
std::vector<double> fieldGlowSamples(double from, double to, double duration, FieldGlowCurve curve, double perSecond);

}  // namespace effects
