// The consent epoch current when some work began, carried along with it and stamped onto its
// diagnostic payloads as "epoch", so later code can tell whether consent changed meanwhile.
// Immutable; may pass between threads.
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

class VeltoConsentStamp {
 public:
  // A stamp of the current consent epoch.
  static VeltoConsentStamp begin();
  // An absent epoch is the empty text.
  explicit VeltoConsentStamp(const std::optional<std::string>& epoch);

  const std::string& epoch() const { return epoch_; }
  // A copy of the dictionary (an empty one for none or a non-dictionary) with "epoch" set.
  velto::Value::Object onto(const velto::Value& dictionary) const;
  velto::Value::Object onto() const { return onto(velto::Value()); }

 private:
  std::string epoch_;
};
