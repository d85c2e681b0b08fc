// Where the browser stands with passkeys for WebKit pages, for the UI: {entitled, status}. Pages
// may use passkeys only with the web-browser public-key-credential entitlement and the user's
// leave to use the system's passkeys. No code signature carries that entitlement on this
// platform (WebKitHub::passkeysEntitled), so both calls answer "entitlementRequired" and the
// system is never asked.
#pragma once

#include <functional>
#include <string>

#include "base/value.h"

namespace WebKitPasskeys {

// The system's authorization state for platform credentials.
enum class State { notDetermined, denied, authorized, other };

velto::Value::Object access();
// Calls back on the main queue.
void requestAccess(std::function<void(velto::Value::Object)> done);
// "entitlementRequired", "deviceNotConfigured", "denied", "authorized" or "notDetermined", in
// that order of precedence.
std::string status(bool entitled, bool deviceConfigured, State state);

}  // namespace WebKitPasskeys
