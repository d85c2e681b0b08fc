/*
 * Keeping hosts in step does nothing, and the probe reports an empty object.
 */
#include "host/neighbours/native_messaging.h"

namespace velto_native_messaging {

void SyncHosts(const std::string&) {}

velto::Value::Object ProbeHosts(const std::string&) { return {}; }

}  // namespace velto_native_messaging
