/*
 * Implements the field glow's state machine and its sampling. Each command first checks the phase,
 * changes phase through `advance` when it must, and passes its moves through `record`, which
 * stores each move's target per property and returns the moves unchanged. Every `advance` bumps
 * the generation, so `finished` accepts only the generation made by the latest change of phase.
 * `fieldGlowSamples` turns a single move into evenly timed eased values.
 */
#include "effects/field_glow_model.h"

#include <algorithm>
#include <cmath>

namespace effects {

// Input outside 0…1 is clamped first, so a sample past the end stays at the target; any curve
// other than enter takes the x² branch.
double eased(FieldGlowCurve curve, double x) {
  x = std::clamp(x, 0.0, 1.0);
  if (curve == FieldGlowCurve::enter) return 1 - (1 - x) * (1 - x) * (1 - x);
  return x * x;
}

FieldGlowTimings FieldGlowTimings::fromMilliseconds(const std::vector<double>& values) {
  FieldGlowTimings t;
  double* fields[] = {&t.show, &t.progress, &t.finish, &t.hold, &t.hide};
  // Each value is divided by 1000 into the field at its position; e.g. {100, 50} sets show to 0.1
  // s and progress to 0.05 s.
  for (size_t i = 0; i < 5 && i < values.size(); ++i) *fields[i] = values[i] / 1000;
  return t;
}

std::vector<FieldGlowMove> FieldGlowModel::record(std::vector<FieldGlowMove> moves) {
  // A later move for the same property overwrites its earlier target.
  for (const auto& m : moves) targets[m.property] = m.to;
  return moves;
}

void FieldGlowModel::advance(FieldGlowPhase next) {
  // Clearing pulse and progress and bumping the generation on every phase change makes any earlier
  // finish report stale.
  phase = next;
  pulse.reset();
  ++generation;
  progress.reset();
}

std::vector<FieldGlowMove> FieldGlowModel::show() {
  advance(FieldGlowPhase::loading);
  return record({FieldGlowMove::set(FieldGlowProperty::filled, 0), FieldGlowMove::set(FieldGlowProperty::comet, 0),
                 {FieldGlowProperty::opacity, 1, timings.show, 0, FieldGlowCurve::enter, false}});
}

std::vector<FieldGlowMove> FieldGlowModel::setProgress(double to, bool still) {
  // Progress counts only while loading; in idle or finishing it returns no moves and leaves the
  // model unchanged.
  if (phase != FieldGlowPhase::loading) return {};
  progress = to;
  return record({{FieldGlowProperty::filled, to, still ? 0 : timings.progress, 0, FieldGlowCurve::enter, true}});
}

std::vector<FieldGlowMove> FieldGlowModel::finish(bool still) {
  if (phase != FieldGlowPhase::loading) return {};
  advance(FieldGlowPhase::finishing);
  // A still finish jumps filled and comet to 1 and delays the fade by hold alone; an animated one
  // waits finish + hold, e.g. 0.3 + 0.2 = 0.5 s with standard timings.
  if (still)
    return record({FieldGlowMove::set(FieldGlowProperty::filled, 1), FieldGlowMove::set(FieldGlowProperty::comet, 1),
                   {FieldGlowProperty::opacity, 0, timings.hide, timings.hold, FieldGlowCurve::exit, false}});
  return record({{FieldGlowProperty::filled, 1, timings.finish, 0, FieldGlowCurve::enter, false},
                 {FieldGlowProperty::comet, 1, timings.finish, 0, FieldGlowCurve::enter, false},
                 {FieldGlowProperty::opacity, 0, timings.hide, timings.finish + timings.hold, FieldGlowCurve::exit, false}});
}

bool FieldGlowModel::finished(int64_t g) {
  // Only a report from the current finish ends the glow; one from before a later show or reset is
  // refused and changes nothing.
  if (phase != FieldGlowPhase::finishing || g != generation) return false;
  advance(FieldGlowPhase::idle);
  return true;
}

std::vector<FieldGlowMove> FieldGlowModel::reset() {
  advance(FieldGlowPhase::idle);
  // Reset fades only opacity; the filled and comet targets keep their last values.
  return record({FieldGlowMove::set(FieldGlowProperty::opacity, 0)});
}

std::vector<double> fieldGlowSamples(double a, double b, double d, FieldGlowCurve curve, double perSecond) {
  // A duration from the UI is finite and at most a minute before it sizes the list.
  double span = std::isfinite(d) && d > 0 ? std::min(d, 60.0) : 0;
  double rate = std::isfinite(perSecond) && perSecond > 0 ? std::min(perSecond, 1000.0) : 0;
  // E.g. 0.25 s at 120 per second gives 30 steps and 31 values; a zero or invalid span gives one
  // step, just the two ends.
  int64_t n = std::max<int64_t>(static_cast<int64_t>(std::ceil(span * rate)), 1);
  std::vector<double> values(static_cast<size_t>(n) + 1);
  // i / n runs from 0 to 1 inclusive, so the first value is a and the last is a + (b − a).
  for (int64_t i = 0; i <= n; ++i) values[i] = a + (b - a) * eased(curve, static_cast<double>(i) / n);
  return values;
}

}  // namespace effects
