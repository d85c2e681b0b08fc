// Web notifications of WebKit pages, done by the native side: the page notification script
// (webkit_notification_scripts.h) replaces the page's Notification interface and the
// notification functions of its service-worker registrations, and every message it sends ends
// here. Shows become "notification" page events of the tab for the UI, which draws them; the
// persistent ones (shown through a registration) are kept per profile and scope (at most 50
// each) so the page can list them again; the UI's click or close goes back to the page. It also
// keeps each profile's notification answers per origin, the record WebKit's service workers
// would be told. WebKitGTK gives no data-store delegate for service-worker notifications, so
// attachWorkers attaches nothing there (WKFeatures "workerNotifications") and WebKit's workers
// show nothing through this. In memory only; main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/webkit/script_message.h"
#include "platform/webkit/website_data_store.h"
#include "webkit/webkit_tab.h"

class WebKitPermissions;
class WebKitStores;
class WebKitTransfers;

class WebKitNotifications : public std::enable_shared_from_this<WebKitNotifications> {
 public:
  struct Shown {
    std::string wireId, profile, tag, scope, origin;
    velto::Value::Object entry;
  };
  static constexpr size_t kShownPerKey = 50;

  // Made by the hub; the permissions are reached through the function (made on first use).
  WebKitNotifications(WebKitStores& stores, WebKitTransfers& transfers, std::function<WebKitPermissions&()> permissions)
      : stores_(stores), transfers_(transfers), permissions_(std::move(permissions)) {}

  // Eight lowercase hexadecimal digits, one per process: wire ids of another run match nothing.
  static const std::string& launch();

  // A "notification" message from the tab's main frame; `sender` is the frame's origin.
  void received(const velto::Value::Object& message, const std::shared_ptr<WebKitTab>& tab,
                const webkit::WKSecurityOrigin& sender);
  // The UI's "click" (any other action is a close) of a notification by its wire id.
  void act(const std::string& wireId, const std::string& action);
  void forgetProfile(const std::string& profile);
  void attachWorkers(const webkit::WebsiteDataStoreRef& store, const std::string& profile);

  // ---- the notification permission record
  // Notes a profile's answer for an origin (none removes it); a change announces the origin.
  void note(std::optional<bool> answer, const std::string& profile, const std::string& origin);
  void announceShared(const std::string& origin);
  // The page engine's answer of the origin after the UI changed a site's settings.
  void refresh(const std::string& profile, const std::string& origin);
  // Tells the tab's page its permission ({"type": "permission"}); after each committed navigation.
  void sharePermission(const std::shared_ptr<WebKitTab>& tab);

  // The origin of the tab's http or https page.
  static std::optional<std::string> origin(const WebKitTab& tab);
  // Dispatches "velto:notification-reply" with the reply as JSON text on the tab's document.
  static void reply(const velto::Value::Object& reply, const WebKitTab& tab);

  // ---- readers of what pages and the UI send
  // The message's "type" and "id" when both are texts.
  static std::optional<std::pair<std::string, std::string>> typeAndId(const velto::Value::Object& message);
  // The notification as the page can list it again: its texts (empty when missing), "data"
  // (null), "silent", "requireInteraction" (false) and "timestamp" (`nowMillis` when missing).
  static velto::Value::Object entryOf(const velto::Value::Object& message, double nowMillis);
  // The message's "scope" when it is a URL of the origin.
  static std::optional<std::string> scopeOf(const velto::Value::Object& message, const std::string& origin);
  // The negated browser id and the page's own id of a page wire id of this run.
  static std::optional<std::pair<int32_t, std::string>> pageOfWireId(const std::string& wireId);

  const std::map<std::string, std::vector<Shown>>& shown() const { return shown_; }
  const std::map<std::string, std::map<std::string, bool>>& granted() const { return granted_; }

 private:
  std::string shownKey(const WebKitTab& tab, const std::string& scope);
  std::string profileKey(const WebKitTab& tab);
  void list(const velto::Value::Object& message, const std::string& id, const std::string& origin,
            const std::shared_ptr<WebKitTab>& tab);
  void show(const velto::Value::Object& message, const std::string& id, const std::string& origin,
            const std::shared_ptr<WebKitTab>& tab);
  void close(const std::string& id, const std::string& origin, const std::shared_ptr<WebKitTab>& tab);
  void remember(const Shown& record, const std::shared_ptr<WebKitTab>& tab);
  std::optional<Shown> forgetShown(const std::string& wireId);
  bool shows(const std::string& wireId, const WebKitTab& tab, const std::string& origin);
  std::string pageWireId(const std::string& id, const WebKitTab& tab) const;
  // The live tab and the page's own id behind a page wire id.
  std::optional<std::pair<std::shared_ptr<WebKitTab>, std::string>> livePage(const std::string& wireId) const;
  void announce(bool allowed, const std::string& origin);

  WebKitStores& stores_;
  WebKitTransfers& transfers_;
  std::function<WebKitPermissions&()> permissions_;
  std::map<std::string, std::map<std::string, bool>> granted_;
  std::set<std::string> forgottenProfiles_;
  // Base profiles whose data stores have a worker delegate (none on WebKitGTK).
  std::map<const webkit::WKWebsiteDataStore*, std::string> workerDelegates_;
  int64_t sequence_ = 0;
  std::map<std::string, std::vector<Shown>> shown_;
};

// The one answer all profiles give WebKit's shared notification managers for an origin.
namespace WebKitNotificationPolicy {
// Over the given base profiles and every one with answers: none when nobody answered, else true
// only when every considered profile allows (one without an answer counts as not allowing).
std::optional<bool> shared(const std::map<std::string, std::map<std::string, bool>>& granted, const std::string& origin,
                           const std::set<std::string>& profiles);
}  // namespace WebKitNotificationPolicy
