// The per-site effects WebKit has no switch for: a user script that makes the page's clipboard
// reads fail, and for a site whose cookies are blocked a one-rule content-rule list
// ("block-cookies" for the origin), compiled once per origin and process into the folder
// "VeltoSiteRules" of the user's cache folder and added to the web views that want it. Main
// thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/user_script.h"
#include "platform/webkit/web_view_configuration.h"
#include "webkit/webkit_site_policy.h"

namespace webkit {
class WKUserContentController;
class WKWebView;
}  // namespace webkit
class WebKitTransfers;

class WebKitSiteRules {
 public:
  using ListDone = std::function<void(webkit::ContentRuleListRef)>;
  static WebKitSiteRules& shared();

  // "^scheme://host\.name[:port][/?#]"; none for an origin without a host or with a host of
  // anything but letters, digits, "." and "-".
  static std::optional<std::string> cookieFilter(const std::string& origin);
  // "cookies-" and the origin's code points in lower-case hex.
  static std::string identifier(const std::string& origin);
  static const std::string& clipboardGuardSource();
  // $XDG_CACHE_HOME/VeltoSiteRules (else ~/.cache/VeltoSiteRules).
  static std::string folder();

  // The origin's compiled list, or none when it can't be had; `done` once, on the main thread.
  void cookieList(const std::string& origin, ListDone done);
  // Records the list the web view wants (none: none) and brings its controller's lists up to date:
  // every list a live web view of that controller wants is added once, the others removed.
  void attachCookieBlock(const webkit::ContentRuleListRef& list, webkit::WKWebView& view, WebKitTransfers& transfers);
  void setClipboardGuard(bool on, webkit::WKUserContentController& controller);
  // A site's autoplay rule on one navigation's preferences; none keeps WebKit's default.
  static void setAutoplay(std::optional<WebKitSitePolicy::Autoplay> autoplay, webkit::WKWebpagePreferences& preferences);
  // The lists added to the controller by the site rules, in the order added.
  std::vector<webkit::ContentRuleListRef> attached(const webkit::WKUserContentController& controller) const;

 private:
  struct CookieBlocks {
    std::weak_ptr<webkit::WKUserContentController> controller;
    std::map<const webkit::WKWebView*, webkit::ContentRuleListRef> byView;
    std::vector<webkit::ContentRuleListRef> attached;
  };
  std::shared_ptr<webkit::WKContentRuleListStore> store();
  std::map<std::string, webkit::ContentRuleListRef> cookieLists_;
  std::map<std::string, std::vector<ListDone>> compiling_;
  std::map<const webkit::WKUserContentController*, CookieBlocks> blocks_;
  bool storeMade_ = false;
  std::shared_ptr<webkit::WKContentRuleListStore> store_;
};
