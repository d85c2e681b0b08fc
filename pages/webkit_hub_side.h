// The WebKit side the program installs for the page engines: each operation reaches the WebKit
// hub, its stores and downloads. Asking whether the hub started, a profile's store identifier and
// whether its store is on disk never makes the hub; everything else makes it on first use.
// Permission answers, site settings and notification refreshes reach the hub's permissions and
// notifications; a hub not made yet has no prompt to answer and nothing to refresh or forget.
#pragma once

#include "pages/webkit_side.h"

namespace pages {

class WebKitHubSide : public WebKitSide {
 public:
  // Installs one for the process (once; later calls keep the first).
  static void installInProgram();

  bool hubStarted() const override;
  void resolvePermission(const std::string& requestId, const std::string& result, bool remember) override;
  void resolveExternalApp(const std::string& requestId, bool open, bool remember) override;
  void downloadCommand(const std::string& command, const std::string& id) override;
  velto::Value::Array externalAppAllowances(const std::string& profile) override;
  void removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                  const std::string& scheme) override;
  void siteSettings(const std::string& profile, const std::string& origin,
                    std::function<void(velto::Value::Object)> done) override;
  void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& kind,
                      const std::string& value) override;
  void clearSiteData(const std::string& profile, const std::string& host,
                     std::function<void(velto::Value::Object)> done) override;
  void prepareTransfer(const std::string& key) override;
  void releaseTransfer(const std::string& key) override;
  void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                         std::function<void(std::optional<std::string> error)> done) override;
  std::string storeIdentifier(const std::string& profile) override;
  bool storeOnDisk(const std::string& identifier) override;
  void forgetNotifications(const std::string& profile) override;
  void refreshNotifications(const std::string& profile, const std::string& origin) override;
  void deleteProfileData(const std::string& profile, std::function<void(bool removed)> done) override;
};

}  // namespace pages
