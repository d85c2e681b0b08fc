// What the page engines reach of the WebKit engine: its hub's started state, permissions,
// external apps, downloads, site settings and data, transfers, browsing data, stores and
// profile deletion. The launch installs the WebKit hub's side (WebKitHubSide); until a side is
// installed the hub counts as never started and every operation finds no WebKit data.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace pages {

class WebKitSide {
 public:
  virtual ~WebKitSide() = default;

  // The installed side, or none.
  static std::shared_ptr<WebKitSide> installed();
  static void install(std::shared_ptr<WebKitSide> side);

  // Whether the hub has been made in this process. Asking must not make it.
  virtual bool hubStarted() const = 0;

  virtual void resolvePermission(const std::string& requestId, const std::string& result, bool remember) = 0;
  virtual void resolveExternalApp(const std::string& requestId, bool open, bool remember) = 0;
  virtual void downloadCommand(const std::string& command, const std::string& id) = 0;

  // Each {"origin", "scheme", "app", "icon"}.
  virtual velto::Value::Array externalAppAllowances(const std::string& profile) = 0;
  virtual void removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                          const std::string& scheme) = 0;
  // Setting name → {"value", "isDefault"}.
  virtual void siteSettings(const std::string& profile, const std::string& origin,
                            std::function<void(velto::Value::Object)> done) = 0;
  virtual void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& kind,
                              const std::string& value) = 0;
  // {"cookies": bool, "storage": bool}.
  virtual void clearSiteData(const std::string& profile, const std::string& host,
                             std::function<void(velto::Value::Object)> done) = 0;

  virtual void prepareTransfer(const std::string& key) = 0;
  virtual void releaseTransfer(const std::string& key) = 0;

  virtual void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                                 std::function<void(std::optional<std::string> error)> done) = 0;

  // The profile's persistent store identifier: an upper-case UUID with hyphens.
  virtual std::string storeIdentifier(const std::string& profile) = 0;
  virtual bool storeOnDisk(const std::string& identifier) = 0;
  virtual void forgetNotifications(const std::string& profile) = 0;
  // The notification answer of the origin follows its changed site settings (a hub not made
  // yet has nothing to follow).
  virtual void refreshNotifications(const std::string& profile, const std::string& origin) {
    (void)profile, (void)origin;
  }
  // Completes with whether the store was removed.
  virtual void deleteProfileData(const std::string& profile, std::function<void(bool removed)> done) = 0;

  // Field providers in WebKit tabs. The tab calls answer false (or none) when no live WebKit tab
  // has the transfer key, and the caller asks the main engine's page view instead; the WebKit
  // tab's field providers aren't built, so the hub's side keeps these defaults.
  // Every live WebKit page gets the field-provider settings now in force.
  virtual void pushFieldProviders() {}
  // (tab key, generation, done with the panel's result)
  virtual bool showSystemPanel(const std::string&, double, std::function<void(velto::Value)>) { return false; }
  // (tab key, label, side) → whether the hint showed
  virtual std::optional<bool> showFieldProviderHint(const std::string&, const std::string&, const std::string&) {
    return std::nullopt;
  }
  // (tab key, token, generation, done with the setup's result)
  virtual bool setUpVerificationCode(const std::string&, const std::string&, double, std::function<void(velto::Value)>) {
    return false;
  }
};

}  // namespace pages
