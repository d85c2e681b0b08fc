#include "webkit/neighbours/webkit_content_blocker.h"

WebKitContentBlocker& WebKitContentBlocker::shared() {
  static WebKitContentBlocker* blocker = new WebKitContentBlocker();
  return *blocker;
}

void WebKitContentBlocker::attach(webkit::WKUserContentController& controller) {
  if (!settings.enabled) return;
  for (const auto& list : lists_) controller.addContentRuleList(list);
}

velto::Value WebKitContentBlocker::state() const {
  velto::Value::Array lists, hosts;
  for (const auto& list : settings.lists) lists.push_back(velto::Value(list));
  for (const auto& host : settings.allowedHosts) hosts.push_back(velto::Value(host));
  return velto::Value::object({{"ready", !lists_.empty()},
                               {"enabled", settings.enabled},
                               {"lists", velto::Value(std::move(lists))},
                               {"allowedHosts", velto::Value(std::move(hosts))},
                               {"rulesets", static_cast<int64_t>(lists_.size())}});
}
