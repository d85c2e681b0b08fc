#include "webkit/webkit_passkeys.h"

#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"

namespace WebKitPasskeys {

std::string status(bool entitled, bool deviceConfigured, State state) {
  if (!entitled) return "entitlementRequired";
  if (!deviceConfigured) return "deviceNotConfigured";
  switch (state) {
    case State::denied: return "denied";
    case State::authorized: return "authorized";
    default: return "notDetermined";
  }
}

velto::Value::Object access() {
  bool entitled = WebKitHub::passkeysEntitled();
  // Without the entitlement the system's state is never read; nothing else can be reached here.
  return {{"entitled", entitled}, {"status", status(entitled, true, State::notDetermined)}};
}

void requestAccess(std::function<void(velto::Value::Object)> done) {
  // Not entitled: the answer comes at once (on the main queue) and no system prompt is shown.
  velto::Value::Object answer = access();
  dispatch::Queue::main().async([done, answer] { done(answer); });
}

}  // namespace WebKitPasskeys
