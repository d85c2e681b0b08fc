#include "webkit/neighbours/webkit_passkeys.h"

#include "platform/foundation/dispatch.h"
#include "webkit/webkit_hub.h"

namespace WebKitPasskeys {

velto::Value::Object access() {
  if (!WebKitHub::passkeysEntitled()) return {{"entitled", false}, {"status", "entitlementRequired"}};
  // An entitled build would read the system's authorization state for platform credentials.
  return {{"entitled", true}, {"status", "notDetermined"}};
}

void requestAccess(std::function<void(velto::Value::Object)> done) {
  velto::Value::Object answer = access();
  dispatch::Queue::main().async([done, answer] { done(answer); });
}

}  // namespace WebKitPasskeys
