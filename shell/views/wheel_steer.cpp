/*
 * Decides, from one wheel event, the column offset, the section range and the clock, what the
 * column should do. Classic wheels move in notches and step only after the column has rested at an
 * edge for edgeRestMs. Trackpad gestures follow the fingers inside the range, stretch past an edge
 * and commit a step once the accumulated pull reaches `commit`. Momentum only follows inside the
 * range. State persists between calls and is reset whenever a new gesture is detected.
 */
#include "shell/views/wheel_steer.h"

#include <algorithm>
#include <cmath>

namespace views {
namespace {

double clampInto(double v, const WheelRange& r) { return std::min(std::max(v, r.lo), r.hi); }

}  // namespace

std::optional<double> WheelSteer::inside(double move, double at, const WheelRange& range) {
  if (!(range.lo < range.hi)) return std::nullopt;
  double c = clampInto(at, range);
  // Edges have a 0.01 tolerance; a move of exactly 0 counts as backward.
  bool atEdge = (move > 0 && c >= range.hi - 0.01) || (move <= 0 && c <= range.lo + 0.01);
  if (atEdge) return std::nullopt;
  return clampInto(c + move, range);
}

WheelAction WheelSteer::read(const WheelInput& input, double at, const WheelRange& range, double now) {
  using P = WheelInput::Phase;
  auto newGesture = [this] {
    accum = 0;
    committed = false;
    scrolledInside = false;
  };
  // Trackpad begin phases start a new gesture; momentum events never do.
  if (input.precise && !input.momentum && (input.phase == P::mayBegin || input.phase == P::began)) newGesture();
  bool terminal = input.phase == P::ended || input.phase == P::cancelled;
  // A zero delta is ignored unless the event ends a gesture, which may still ask to settle.
  if (!std::isfinite(input.delta) || (input.delta == 0 && !terminal)) return WheelAction::rest(false);

  if (!input.precise) {
    if (now < holdUntil) return WheelAction::rest(false);
    // Each wheel unit moves `line` (40) points; a delta of 1 at offset 60 notches to 20.
    double move = tune.line * -input.delta;
    if (range.lo < range.hi) {
      double c = clampInto(at, range);
      bool atEdge = (move > 0 && c >= range.hi - 0.01) || (move <= 0 && c <= range.lo + 0.01);
      if (!atEdge) {
        insideAt = now;
        return WheelAction::notchTo(clampInto(c + move, range));
      }
    }
    bool allowed = move > 0 ? range.forward : range.back;
    // Steps only after 300 ms without an inside move, and only in an allowed direction; it sets
    // the hold and the pending time that glided reads.
    if (now - insideAt >= tune.edgeRestMs && allowed) {
      holdUntil = now + tune.notchPendingMs;
      pendingSince = now;
      return WheelAction::stepBy(move > 0 ? 1 : -1);
    }
    return WheelAction::rest(false);
  }

  if (input.momentum) {
    if (committed || !(range.lo < range.hi)) return WheelAction::rest(false);
    double c = clampInto(at, range);
    bool atEdge = (input.delta < 0 && c >= range.hi - 0.01) || (input.delta >= 0 && c <= range.lo + 0.01);
    // Momentum delta is subtracted, so a negative delta moves toward hi and stops at that edge.
    return atEdge ? WheelAction::rest(false) : WheelAction::followTo(clampInto(c - input.delta, range));
  }

  // On release, an uncommitted gesture that never scrolled inside asks to settle, springing back
  // from its stretch.
  if (terminal) return committed ? WheelAction::rest(false) : WheelAction::rest(!scrolledInside);

  // Phaseless precise events have no begin marker, so a time gap, an expired hold or a rest since
  // the last inside move starts a new gesture.
  if (input.phase == P::none) {
    double gap = now - lastAt;
    bool fresh;
    if (committed && !scrolledInside) {
      fresh = gap > tune.gestureGapMs || now >= holdUntil;
    } else if (committed) {
      fresh = gap > tune.gestureGapMs || now >= holdUntil || now - insideAt >= tune.edgeRestMs;
    } else if (scrolledInside) {
      fresh = gap > tune.gestureGapMs || now - insideAt >= tune.edgeRestMs;
    } else {
      fresh = gap > tune.gestureGapMs;
    }
    if (fresh) newGesture();
  }
  lastAt = now;
  if (committed) return WheelAction::rest(false);

  bool before = scrolledInside;
  if (std::optional<double> r = inside(-input.delta, at, range)) {
    scrolledInside = true;
    insideAt = now;
    return WheelAction::followTo(*r);
  }
  // A gesture that already scrolled inside stops at the edge instead of stretching.
  if (before) return WheelAction::rest(false);
  double pull = accum - input.delta;
  bool allowed = pull > 0 ? range.forward : range.back;
  if (allowed) {
    accum = pull;
    if (std::abs(pull) < tune.commit) {
      double edge = pull > 0 ? range.hi : range.lo;
      // The stretch is 0.4 of the pull, capped at 26: a pull of 20 at hi 100 follows to 108.
      return WheelAction::followTo(edge + std::clamp(tune.follow * pull, -tune.followMax, tune.followMax));
    }
    // Once committed, the rest of the gesture returns rest, so each gesture steps at most once.
    committed = true;
    holdUntil = now + tune.notchPendingMs;
    pendingSince = now;
    return WheelAction::stepBy(pull > 0 ? 1 : -1);
  }
  double old = accum;
  accum = 0;
  // In a forbidden direction any stretch is dropped and the column snaps back to the edge it left.
  if (old != 0) return WheelAction::followTo(old > 0 ? range.hi : range.lo);
  return WheelAction::rest(false);
}

}  // namespace views
