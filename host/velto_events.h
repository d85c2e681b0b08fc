// The one path by which native code sends events to the JavaScript UI: each UI module registers
// one sender for a domain (the text before an event name's first "."), and every event of that
// domain goes to it. Beside it, the consent epoch the UI sets, readable from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

class VeltoEvents {
 public:
  // Receives the full event name and the data (an empty dictionary when the emitter gave none).
  using Sender = std::function<void(const std::string& name, const velto::Value& data)>;

  // Replaces the domain's previous sender. Main thread.
  static void setSender(Sender sender, const std::string& domain);
  // True when a sender takes events of the domain.
  static bool listens(std::string_view domain);
  // Delivers the event to its domain's sender, or drops it when there is none. `data` is a
  // dictionary or null (none). Main thread.
  static void emit(const std::string& name, const velto::Value& data);
  static void emit(const std::string& name) { emit(name, velto::Value()); }

  // Any thread. A change posts "VeltoConsentEpochDidChange" on the main queue.
  static std::string consentEpoch();
  static void setConsentEpoch(const std::optional<std::string>& epoch);
};
