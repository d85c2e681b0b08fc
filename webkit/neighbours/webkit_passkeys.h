// Browser passkey access for WebKit pages: {entitled, status}. No code signature carries the
// passkey entitlement here (WebKitHub::passkeysEntitled), so the status is always
// "entitlementRequired" and a request answers the same at once, never asking the system.
#pragma once

#include <functional>

#include "base/value.h"

namespace WebKitPasskeys {

velto::Value::Object access();
// Calls back on the main queue.
void requestAccess(std::function<void(velto::Value::Object)> done);

}  // namespace WebKitPasskeys
