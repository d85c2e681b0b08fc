// What WebKit pages may do only with the user's consent (camera, microphone, location,
// notifications, sound) and the per-site rules that shape how a site loads (popups, scripts,
// images, cookies, autoplay, clipboard). A question without a known answer becomes a prompt for
// the UI ("permissions.requested") that waits for its answer; answers are remembered in the page
// engine's site settings for ordinary profiles and in the private session's site choices for
// private ones. Prompts whose tab or store goes away are dropped ("permissions.dismissed").
// Main thread; for private profiles every answer completes before the call returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "webkit/webkit_site_choices.h"
#include "webkit/webkit_site_policy.h"
#include "webkit/webkit_stores.h"

class WebKitTab;
class WebKitTransfers;

class WebKitPermissions : public std::enable_shared_from_this<WebKitPermissions> {
 public:
  using Answers = std::map<std::string, bool>;
  using Decide = std::function<void(bool)>;

  struct Pending {
    int32_t browserId = 0;
    WebKitStores::StoreID store;
    std::string profile;
    std::vector<WebKitSiteChoices::Key> keys;
    std::vector<Decide> decisions;
    void decide(bool allowed);
  };

  // "camera", "microphone", "location", "notifications".
  static const std::vector<std::string>& kinds();
  // "popups", "javascript", "images", "cookies", "autoplay", "clipboard".
  static const std::vector<std::string>& siteRuleKinds();
  // "popups" → "block", "clipboard" → "ask"; every other rule "allow".
  static std::string ruleDefault(const std::string& kind);
  // At most this many callers wait on one prompt.
  static constexpr size_t kWaitersPerPrompt = 64;

  WebKitPermissions(WebKitStores& stores, WebKitTransfers& transfers) : stores_(stores), transfers_(transfers) {}

  // `decide` runs exactly once, maybe before this returns.
  void request(int32_t browserId, const std::optional<std::string>& tabId, const std::string& profile,
               const std::string& origin, const std::vector<std::string>& kinds, Decide decide);
  // result "accept" allows, "dismiss" refuses without remembering, anything else refuses.
  void resolve(const std::string& id, const std::string& result, bool remember);
  // The known answers; kinds without one are absent.
  void answers(const std::string& profile, const std::string& origin, const std::vector<std::string>& kinds,
               std::function<void(Answers)> done);
  void drop(int32_t browserId);
  void drop(const WebKitStores::StoreID& store);
  // Kind → {"value", "isDefault"} for the permission kinds, "sound" and the site rules.
  void siteSettings(const std::string& profile, const std::string& origin, std::function<void(velto::Value::Object)> done);
  void setSiteSetting(const std::string& profile, const std::string& origin, const std::string& kind,
                      const std::string& value);
  void soundBlocked(const std::string& profile, const std::string& origin, std::function<void(bool)> done);
  // When a tab attaches a web view: every capture it holds (kind → origins, as its web view
  // keeps them) that the profile now blocks is stopped. The tab is held weakly meanwhile.
  void reconcileCapture(const std::shared_ptr<WebKitTab>& tab,
                        const std::map<std::string, std::vector<std::string>>& captureOrigins);

  // ---- site rules
  void siteRules(const std::string& profile, const std::string& origin, const std::vector<std::string>& kinds,
                 std::function<void(velto::Value::Object)> done);
  void sitePolicy(const std::string& profile, const std::string& origin, std::function<void(WebKitSitePolicy)> done);
  void setSiteRule(const std::string& profile, const std::string& origin, const std::string& kind,
                   const std::string& value);
  void withSiteRules(const std::string& profile, const std::string& origin, velto::Value::Object settings,
                     std::function<void(velto::Value::Object)> done);

  const std::map<std::string, Pending>& pending() const { return pending_; }

 private:
  void dropWhere(const std::function<bool(const Pending&)>& matches);
  // The private session's choices for (origin, kind): "allow" true, "block" false, else removed.
  void rememberPrivately(const std::string& profile, const std::string& origin, const std::string& kind,
                         const std::string& value);

  WebKitStores& stores_;
  WebKitTransfers& transfers_;
  std::map<std::string, Pending> pending_;
  int64_t lastRequest_ = 0;
};
