// Follows the one check on the new channel after a channel switch, from the switch to its
// outcome, for the updater state the UI reads; and whether the person asked for a check
// meanwhile, which makes that check show its result.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

namespace updater {

struct SwitchCheck {
  enum class Phase { waiting, checking, found, upToDate, newerThanLatest, failed };
  struct Event {
    enum class Kind { began, checkStarted, foundUpdate, noUpdate, cycleFinished, userChecked };
    Kind kind;
    std::string text;   // began: the channel; foundUpdate: the version
    bool flag = false;  // noUpdate: newer than latest; cycleFinished: failed
  };

  std::optional<Phase> phase;
  std::optional<std::string> channel;
  std::optional<std::string> version;
  bool userAsked = false;
  bool operator==(const SwitchCheck&) const = default;

  void handle(const Event& event);
  bool pending() const { return phase == Phase::waiting || phase == Phase::checking; }
  std::optional<velto::Value::Object> report() const;

  static const char* rawValue(Phase phase);
  static std::optional<Phase> phaseNamed(const std::string& raw);
};

}  // namespace updater
