/*
 * Holds the blocker's settings, its compiled rule lists and per-store strict-blocking passes in
 * one process-wide instance. `attach` gives the current lists to a page's controller. The
 * navigation queries reduce a URL to its lower-cased host and compare it with `allowedHosts`,
 * `strictHosts` and the store's passes.
 */
#include "webkit/neighbours/webkit_content_blocker.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"

namespace {

std::string hostOf(const std::string& url) {
  auto parsed = velto::url::parse(url);
  // An unparsable URL gives an empty host.
  return parsed ? velto::strings::lowerASCII(parsed->host) : std::string();
}

}  // namespace

WebKitContentBlocker& WebKitContentBlocker::shared() {
  // Allocated once and never deleted, so the reference stays valid until the program exits.
  static WebKitContentBlocker* blocker = new WebKitContentBlocker();
  return *blocker;
}

void WebKitContentBlocker::attach(webkit::WKUserContentController& controller) {
  // While blocking is off, controllers attached now get no rule lists.
  if (!settings.enabled) return;
  for (const auto& list : lists_) controller.addContentRuleList(list);
}

velto::Value WebKitContentBlocker::state() const {
  velto::Value::Array lists, hosts;
  for (const auto& list : settings.lists) lists.push_back(velto::Value(list));
  for (const auto& host : settings.allowedHosts) hosts.push_back(velto::Value(host));
  // "ready" turns true once at least one compiled list is set.
  return velto::Value::object({{"ready", !lists_.empty()},
                               {"enabled", settings.enabled},
                               {"lists", velto::Value(std::move(lists))},
                               {"allowedHosts", velto::Value(std::move(hosts))},
                               {"rulesets", static_cast<int64_t>(lists_.size())}});
}

bool WebKitContentBlocker::configure(const std::string& url) const {
  std::string host = hostOf(url);
  // True when blocking is off or the host exactly matches an allowed host; a subdomain of an
  // allowed host doesn't match.
  return !settings.enabled || std::find(settings.allowedHosts.begin(), settings.allowedHosts.end(), host) !=
                                  settings.allowedHosts.end();
}

bool WebKitContentBlocker::strictBlocks(const std::string& url, const std::optional<std::string>&,
                                        const WebKitStores::StoreID& store) const {
  std::string host = hostOf(url);
  if (host.empty() || !settings.enabled || !strictHosts.count(host)) return false;
  auto passed = passed_.find(store);
  // Blocks unless this store already holds a pass for the host.
  return passed == passed_.end() || !passed->second.count(host);
}

void WebKitContentBlocker::passStrict(const std::string& url, const WebKitStores::StoreID& store) {
  std::string host = hostOf(url);
  // Passes are kept per store, so a pass in one profile doesn't open the host in another.
  if (!host.empty()) passed_[store].insert(host);
}
