/*
 * Makes stamps from the current consent epoch and sets that epoch as "epoch" on a copy of a
 * payload, starting from an empty object when the payload isn't one.
 */
#include "host/consent_stamp.h"

#include "host/velto_events.h"

VeltoConsentStamp VeltoConsentStamp::begin() { return VeltoConsentStamp(VeltoEvents::consentEpoch()); }

VeltoConsentStamp::VeltoConsentStamp(const std::optional<std::string>& epoch) : epoch_(epoch.value_or("")) {}

velto::Value::Object VeltoConsentStamp::onto(const velto::Value& dictionary) const {
  velto::Value::Object copy = dictionary.isObject() ? dictionary.asObject() : velto::Value::Object();
  copy.set("epoch", epoch_);
  return copy;
}
