// One page engine as the page engine modules see it: who owns a download or request id,
// answers to permission and external-app requests, download commands, external-app allowances,
// site settings and data, tab transfers, browsing data and profile data. ChromiumPageEngine goes
// through the engine services, WebKitPageEngine through the installed WebKit side; neither keeps
// state. The Chromium engine's transfer marks belong to the engine page view (VeltoWebView's
// prepareTransfer and releaseTransfer).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"

namespace pages {

class PageEngine {
 public:
  using ValueDone = std::function<void(std::optional<velto::Value> value, std::optional<std::string> error)>;
  using ErrorDone = std::function<void(std::optional<std::string> error)>;

  virtual ~PageEngine() = default;

  virtual bool owns(const std::string& id) const = 0;
  // `result` is "accept", "deny" or "dismiss".
  virtual void resolvePermission(const std::string& requestId, const std::string& result, bool remember) const = 0;
  virtual void resolveExternalApp(const std::string& requestId, bool open, bool remember) const = 0;
  // "cancel", "pause", "resume" or "keep".
  virtual void downloadCommand(const std::string& command, const std::string& id) const = 0;
  virtual void externalAppAllowances(const std::string& profile,
                                     std::function<void(velto::Value::Array)> done) const = 0;
  virtual void removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                          const std::string& scheme) const = 0;
  virtual void siteSettings(const std::string& profile, const std::string& origin, ValueDone done) const = 0;
  virtual void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& type,
                              const std::string& value) const = 0;
  virtual void clearSiteData(const std::string& profile, const std::string& origin, ValueDone done) const = 0;
  virtual void prepareTransfer(const std::string& key) const = 0;
  virtual void releaseTransfer(const std::string& key) const = 0;
  // `since` is milliseconds after 1970; 0 or anything not positive and finite is all time.
  virtual void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                                 ErrorDone done) const = 0;
  // Completes with the names of what could not be deleted (empty: everything went).
  virtual void deleteProfileData(const std::string& profile,
                                 std::function<void(std::vector<std::string>)> done) const = 0;
};

class ChromiumPageEngine final : public PageEngine {
 public:
  bool owns(const std::string& id) const override;
  void resolvePermission(const std::string& requestId, const std::string& result, bool remember) const override;
  void resolveExternalApp(const std::string& requestId, bool open, bool remember) const override;
  void downloadCommand(const std::string& command, const std::string& id) const override;
  void externalAppAllowances(const std::string& profile, std::function<void(velto::Value::Array)> done) const override;
  void removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                  const std::string& scheme) const override;
  void siteSettings(const std::string& profile, const std::string& origin, ValueDone done) const override;
  void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& type,
                      const std::string& value) const override;
  void clearSiteData(const std::string& profile, const std::string& origin, ValueDone done) const override;
  void prepareTransfer(const std::string& key) const override;
  void releaseTransfer(const std::string& key) const override;
  void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                         ErrorDone done) const override;
  void deleteProfileData(const std::string& profile, std::function<void(std::vector<std::string>)> done) const override;
};

class WebKitPageEngine final : public PageEngine {
 public:
  bool owns(const std::string& id) const override;
  void resolvePermission(const std::string& requestId, const std::string& result, bool remember) const override;
  void resolveExternalApp(const std::string& requestId, bool open, bool remember) const override;
  void downloadCommand(const std::string& command, const std::string& id) const override;
  void externalAppAllowances(const std::string& profile, std::function<void(velto::Value::Array)> done) const override;
  void removeExternalAppAllowance(const std::string& profile, const std::string& origin,
                                  const std::string& scheme) const override;
  void siteSettings(const std::string& profile, const std::string& origin, ValueDone done) const override;
  void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& type,
                      const std::string& value) const override;
  void clearSiteData(const std::string& profile, const std::string& origin, ValueDone done) const override;
  void prepareTransfer(const std::string& key) const override;
  void releaseTransfer(const std::string& key) const override;
  void clearBrowsingData(const std::string& profile, const std::vector<std::string>& types, double since,
                         ErrorDone done) const override;
  void deleteProfileData(const std::string& profile, std::function<void(std::vector<std::string>)> done) const override;

  // Whether the profile has WebKit data to delete, answered without starting the hub.
  static bool hasData(const std::string& profile);
  // The settings key that records that the hub made the store with this identifier.
  static std::string storeMarkerKey(const std::string& storeIdentifier);
};

}  // namespace pages
