// What the start-up preparation and the launch facts need of the native-messaging hosts: keeping
// the host manifests of the engine data folder in step with the hosts installed, and the report of
// the hosts found. Until the hosts are managed there is nothing to keep in step and none is found.
#pragma once

#include <string>

#include "base/value.h"

namespace velto_native_messaging {

void SyncHosts(const std::string& engineDataFolder);
velto::Value::Object ProbeHosts(const std::string& engineDataFolder);

}  // namespace velto_native_messaging
