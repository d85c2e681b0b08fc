// The least the hub needs of the WebKit content blocker: attaching its current rule lists to each
// new page's controller, and its settings. Cosmetic and scriptlet scripts, the blocker's own
// message handler and user filters answer nothing yet.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/webkit/content_rule_list_store.h"
#include "platform/webkit/user_content_controller.h"
#include "webkit/webkit_stores.h"

class WebKitContentBlocker {
 public:
  struct Settings {
    bool enabled = true;
    std::vector<std::string> lists;
    std::vector<std::string> allowedHosts;
  };
  static WebKitContentBlocker& shared();
  void attach(webkit::WKUserContentController& controller);
  // The compiled lists every page gets from now on (and the pages made before, on their next
  // attach).
  void setRuleLists(std::vector<webkit::ContentRuleListRef> lists) { lists_ = std::move(lists); }
  Settings settings;
  // The blocker's diagnostic state: {"ready", "enabled", "lists", "allowedHosts", "rulesets"}.
  velto::Value state() const;

  // ---- what a tab's main-frame navigations ask: whether the user allowed the URL's host (its
  // content blockers off), whether strict blocking stops the document (hosts in `strictHosts`,
  // which the strict host lists will fill, unless passed for the store), and a pass for a host.
  bool configure(const std::string& url) const;
  bool strictBlocks(const std::string& url, const std::optional<std::string>& initiator,
                    const WebKitStores::StoreID& store) const;
  void passStrict(const std::string& url, const WebKitStores::StoreID& store);
  std::set<std::string> strictHosts;

 private:
  std::vector<webkit::ContentRuleListRef> lists_;
  std::map<WebKitStores::StoreID, std::set<std::string>> passed_;
};
