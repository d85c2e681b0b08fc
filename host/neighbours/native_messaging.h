// What the start-up preparation needs of the native-messaging hosts: keeping the host manifests
// of the engine data folder in step with the hosts installed. Until the hosts are managed there
// is nothing to keep in step.
#pragma once

#include <string>

namespace velto_native_messaging {

void SyncHosts(const std::string& engineDataFolder);

}  // namespace velto_native_messaging
