#include "host/neighbours/native_messaging.h"

namespace velto_native_messaging {

void SyncHosts(const std::string&) {}

}  // namespace velto_native_messaging
