/*
 * Forwards requests from the pages layer to the shared WebKitHub and WebKitStores, after being
 * installed once as the WebKitSide. Resolving requests, download commands, transfers, allowances
 * and notifications go ahead only when WebKitHub::started() is true, and otherwise do nothing or
 * answer empty. Site settings, site data, browsing data and profile deletion call
 * WebKitHub::shared() without that check. Store identifiers and on-disk checks go to WebKitStores
 * without touching the hub.
 */
#include "pages/webkit_hub_side.h"

#include <algorithm>
#include <mutex>

#include "webkit/webkit_hub.h"
#include "webkit/webkit_stores.h"

namespace pages {

void WebKitHubSide::installInProgram() {
  // call_once makes later or concurrent calls install nothing more, so only one WebKitHubSide is
  // installed.
  static std::once_flag once;
  std::call_once(once, [] { WebKitSide::install(std::make_shared<WebKitHubSide>()); });
}

bool WebKitHubSide::hubStarted() const { return WebKitHub::started(); }

// Ids of pending requests and downloads are minted by the hub: before it exists none can be ours.
void WebKitHubSide::resolvePermission(const std::string& requestId, const std::string& result, bool remember) {
  if (WebKitHub::started()) WebKitHub::shared().permissions().resolve(requestId, result, remember);
}

// Same rule as permissions: if the hub hasn't started, the answer is dropped.
void WebKitHubSide::resolveExternalApp(const std::string& requestId, bool open, bool remember) {
  if (WebKitHub::started()) WebKitHub::shared().externalApps().resolve(requestId, open, remember);
}

void WebKitHubSide::downloadCommand(const std::string& command, const std::string& id) {
  if (WebKitHub::started()) WebKitHub::shared().downloads->command(command, id);
}

// Allowances are kept in memory by the hub's stores, so a hub not made yet has none.
velto::Value::Array WebKitHubSide::externalAppAllowances(const std::string& profile) {
  // A hub that hasn't started answers an empty list for every profile.
  if (!WebKitHub::started()) return {};
  return WebKitHub::shared().externalApps().allowances(profile);
}

void WebKitHubSide::removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                               const std::string& scheme) {
  if (WebKitHub::started()) WebKitHub::shared().externalApps().removeAllowance(profile, origin, scheme);
}

void WebKitHubSide::siteSettings(const std::string& profile, const std::string& origin,
                                 std::function<void(velto::Value::Object)> done) {
  // Calls the shared hub with no started check, unlike the request resolvers above.
  WebKitHub::shared().permissions().siteSettings(profile, origin, std::move(done));
}

void WebKitHubSide::setSiteSetting(const std::string& profile, const std::string& origin, const std::string& kind,
                                   const std::string& value) {
  WebKitHub::shared().permissions().setSiteSetting(profile, origin, kind, value);
}

void WebKitHubSide::clearSiteData(const std::string& profile, const std::string& host,
                                  std::function<void(velto::Value::Object)> done) {
  WebKitHub::shared().clearSiteData(profile, host, std::move(done));
}

// Only a started hub has live WebKit pages to move.
void WebKitHubSide::prepareTransfer(const std::string& key) {
  // Prepare marks the key in the hub's transfer ledger, while release below goes to the transfers
  // object itself.
  if (WebKitHub::started()) WebKitHub::shared().transfers.ledger.prepare(key);
}
void WebKitHubSide::releaseTransfer(const std::string& key) {
  if (WebKitHub::started()) WebKitHub::shared().transfers.release(key);
}

void WebKitHubSide::clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                                      std::function<void(std::optional<std::string> error)> done) {
  WebKitHub::shared().clearBrowsingData(profile, types, since, std::move(done));
}

std::string WebKitHubSide::storeIdentifier(const std::string& profile) { return WebKitStores::storeIdentifier(profile); }

bool WebKitHubSide::storeOnDisk(const std::string& identifier) {
  // Lists the identifiers of stores found in the stores folder and reports whether the given one
  // is among them.
  auto identifiers = webkit::WKWebsiteDataStore::allDataStoreIdentifiers(WebKitStores::storesFolder());
  return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}

void WebKitHubSide::forgetNotifications(const std::string& profile) {
  // Forgetting is skipped when the hub hasn't started.
  if (WebKitHub::started()) WebKitHub::shared().notifications->forgetProfile(profile);
}

void WebKitHubSide::refreshNotifications(const std::string& profile, const std::string& origin) {
  if (WebKitHub::started()) WebKitHub::shared().notifications->refresh(profile, origin);
}

void WebKitHubSide::deleteProfileData(const std::string& profile, std::function<void(bool removed)> done) {
  // Runs without a started check, passing done straight to the hub.
  WebKitHub::shared().deleteProfileData(profile, std::move(done));
}

}  // namespace pages
