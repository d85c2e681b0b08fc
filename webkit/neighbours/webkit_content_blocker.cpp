#include "webkit/neighbours/webkit_content_blocker.h"

WebKitContentBlocker& WebKitContentBlocker::shared() {
  static WebKitContentBlocker* blocker = new WebKitContentBlocker();
  return *blocker;
}

void WebKitContentBlocker::attach(webkit::WKUserContentController& controller) {
  if (!settings.enabled) return;
  for (const auto& list : lists_) controller.addContentRuleList(list);
}
