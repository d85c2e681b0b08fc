// The hub fills the tab's service slots with its permissions and notifications when it is made,
// so every WebKit tab's prompts, notification messages and sound rules reach them.
#include "webkit/webkit_hub.h"
#include "webkit/webkit_permissions.h"
#include "webkit/webkit_tab.h"

// Fills each WebKitTabServices slot with a capture-free lambda. Each lambda looks up
// WebKitHub::shared() when it is called, not when it is installed, and passes the tab's own fields
// to the hub's permissions or notifications.
void WebKitHub::fillTabServices() {
  WebKitTabServices::permissionRequest() = [](WebKitTab& tab, const std::vector<std::string>& kinds,
                                              const std::string& origin, std::function<void(bool)> decide) {
    // The tab's browserId, transferKey and profile go with the request. decide is moved to the
    // permissions component, which answers it, possibly later.
    WebKitHub::shared().permissions().request(tab.browserId, tab.transferKey, tab.profile, origin, kinds,
                                              std::move(decide));
  };
  WebKitTabServices::dropPermissionRequests() = [](int32_t browserId) {
    WebKitHub::shared().permissions().drop(browserId);
  };
  WebKitTabServices::notificationMessage() = [](WebKitTab& tab, const velto::Value& data,
                                                const webkit::WKSecurityOrigin& origin) {
    // Only an object payload is passed on; any other message data is dropped without a reply.
    if (data.isObject()) WebKitHub::shared().notifications->received(data.asObject(), tab.self(), origin);
  };
  WebKitTabServices::sharePermission() = [](WebKitTab& tab) {
    WebKitHub::shared().notifications->sharePermission(tab.self());
  };
  WebKitTabServices::notificationAction() = [](const std::string& notificationId, const std::string& action) {
    WebKitHub::shared().notifications->act(notificationId, action);
  };
  WebKitTabServices::soundBlocked() = [](const std::string& profile, const std::string& origin,
                                         std::function<void(bool)> done) {
    // done is moved on unchanged; checkSoundRule relies on it being called with the rule's answer
    // for this profile and origin.
    WebKitHub::shared().permissions().soundBlocked(profile, origin, std::move(done));
  };
}
