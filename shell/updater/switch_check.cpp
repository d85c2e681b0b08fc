/*
 * Turns updater events into the phase of the check after a channel switch, and reports it with the
 * channel and any found version as an object for the UI state, phases travelling as the names in
 * kPhaseNames.
 */
#include "shell/updater/switch_check.h"

namespace updater {

namespace {
// Ordered as the Phase enum, since rawValue indexes it and phaseNamed converts by position.
constexpr const char* kPhaseNames[] = {"waiting", "checking", "found", "upToDate", "newerThanLatest", "failed"};
}

const char* SwitchCheck::rawValue(Phase phase) { return kPhaseNames[static_cast<int>(phase)]; }

std::optional<SwitchCheck::Phase> SwitchCheck::phaseNamed(const std::string& raw) {
  // Six is the number of phase names; an unknown name gives none.
  for (int i = 0; i < 6; ++i)
    if (raw == kPhaseNames[i]) return static_cast<Phase>(i);
  return std::nullopt;
}

void SwitchCheck::handle(const Event& e) {
  using K = Event::Kind;
  // Taken before the switch so each event judges the phase it arrived in.
  bool checking = phase == Phase::checking;
  switch (e.kind) {
    case K::began:
      *this = SwitchCheck{Phase::waiting, e.text, std::nullopt, false};
      break;
    case K::checkStarted:
      // Ignored unless waiting, so a second check start, or one before any switch, changes
      // nothing.
      if (phase == Phase::waiting) phase = Phase::checking;
      break;
    case K::foundUpdate:
      if (checking) phase = Phase::found, version = e.text;
      break;
    case K::noUpdate:
      if (checking) phase = e.flag ? Phase::newerThanLatest : Phase::upToDate;
      break;
    case K::cycleFinished:
      if (checking) {
        // Acts only if no found or no-update answer came; a cycle that didn't fail then clears the
        // phase, so report gives nothing.
        if (e.flag) phase = Phase::failed;
        else phase.reset();
      }
      break;
    case K::userChecked:
      // While the check is pending the request is remembered; otherwise the switch state is
      // dropped entirely.
      if (pending()) userAsked = true;
      else *this = SwitchCheck{};
      break;
  }
}

std::optional<velto::Value::Object> SwitchCheck::report() const {
  // No report until a switch began; a cleared phase also stops it.
  if (!phase || !channel) return std::nullopt;
  velto::Value::Object o;
  o.set("phase", velto::Value(rawValue(*phase)));
  o.set("channel", velto::Value(*channel));
  if (version) o.set("version", velto::Value(*version));
  return o;
}

}  // namespace updater
