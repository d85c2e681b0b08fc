// Links from WebKit pages to other applications: schemes that are never handed on are refused,
// a link an origin was allowed to open before opens at once, and any other link becomes a prompt
// for the UI that waits (at most 50 at a time) for the user's answer. Remembered allowances live
// per store. Application icons are not drawn here ("icon" is always null). Main thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/value.h"
#include "webkit/webkit_stores.h"

class WebKitExternalApps {
 public:
  struct Grant {
    std::string origin, scheme, app, appPath;
  };
  struct Rememberable {
    WebKitStores::StoreID store;
    std::pair<std::string, std::string> key;  // (site: origin, kind: scheme)
    Grant grant;
  };
  struct Pending {
    std::string url;
    std::optional<Rememberable> rememberable;
  };

  static const std::set<std::string>& blockedSchemes();
  static bool isTrustworthy(const std::string& origin);
  static void open(const std::string& url);

  explicit WebKitExternalApps(WebKitStores& stores) : stores_(stores) {}

  // The prompt for the UI, or none when the link was refused or opened at once.
  std::optional<velto::Value::Object> request(const std::string& url, const std::optional<std::string>& origin,
                                              const std::string& profile);
  void resolve(const std::string& id, bool open, bool remember);
  velto::Value::Array allowances(const std::string& profile);
  void removeAllowance(const std::string& profile, const std::string& origin, const std::string& scheme);

  const std::map<std::string, Pending>& pending() const { return pending_; }

 private:
  WebKitStores& stores_;
  std::map<std::string, Pending> pending_;
  long lastRequest_ = 0;
};
