/*
 * Links web views to the plug-in host. Each bridge holds a `PageBinding`, joins the `live` list
 * and binds itself with the host when its run is positive. Script messages are checked before
 * being forwarded: they must come from the same view, from the main frame with a velto-plugin
 * origin whose host is the plug-in, and within a per-second rate limit. The bridge's static
 * `deliver` is the host's page delivery: it finds the first live bridge with a matching binding
 * and runs a script that dispatches a MessageEvent on `window.velto`.
 */
#include "plugins/runtime/plugin_page_bridge.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/json.h"
#include "platform/webkit/web_view.h"
#include "plugins/runtime/plugin_host.h"

namespace plugins {

namespace {

// The live bridges, oldest first; touched on the main thread only.
std::vector<std::weak_ptr<PluginPageMessageBridge>>& live() {
  // Allocated once and never deleted, so it outlives static destruction.
  static auto* bridges = new std::vector<std::weak_ptr<PluginPageMessageBridge>>;
  return *bridges;
}

}  // namespace

std::shared_ptr<PluginPageMessageBridge> PluginPageMessageBridge::make(PageBinding binding,
                                                                       std::weak_ptr<webkit::WKWebView> webView,
                                                                       std::function<void(const std::string&)> delivered) {
  static std::once_flag installed;
  // The first bridge installs the host's page delivery, and later bridges leave it as is.
  std::call_once(installed, [] { PluginHost::setPageDelivery(&PluginPageMessageBridge::deliver); });
  auto bridge = std::make_shared<PluginPageMessageBridge>(std::move(binding));
  bridge->webView_ = std::move(webView);
  bridge->delivered_ = std::move(delivered);
  auto& bridges = live();
  // Expired entries are pruned here, each time a new bridge is made.
  bridges.erase(std::remove_if(bridges.begin(), bridges.end(), [](const auto& weak) { return weak.expired(); }),
                bridges.end());
  bridges.push_back(bridge);
  // Bindings with run 0 or below are never bound, and `accepts` refuses their messages.
  if (bridge->binding_.run > 0) PluginHost::shared().bindPage(bridge->binding_);
  return bridge;
}

PluginPageMessageBridge::~PluginPageMessageBridge() {
  // Going away lets go of the binding; the expired entry in `live` goes with the next bridge.
  if (!revoked_ && binding_.run > 0) PluginHost::shared().revokePage(binding_);
}

void PluginPageMessageBridge::revoke() {
  // Revoking twice is harmless, and the destructor won't revoke again.
  if (revoked_) return;
  revoked_ = true;
  PluginHost::shared().revokePage(binding_);
}

bool PluginPageMessageBridge::accepts(const webkit::WKScriptMessage& message) {
  if (revoked_ || binding_.run <= 0) return false;
  auto view = webView_.lock();
  auto from = message.webView.lock();
  // The message must come from this bridge's own web view.
  if (!view || view != from) return false;
  const webkit::WKFrameInfo& frame = message.frameInfo;
  if (!frame.isMainFrame || frame.securityOrigin.protocol != "velto-plugin" ||
      frame.securityOrigin.host != binding_.plugin)
    return false;
  foundation::Clock::TimePoint now = foundation::Clock::now();
  // Fixed one-second window: the first message, or one arriving a second or more after the window
  // began, resets the count. Messages beyond `kRateLimit` within a window are refused.
  if (!windowStart_ || now - *windowStart_ >= std::chrono::seconds(1)) {
    windowStart_ = now;
    count_ = 0;
  }
  return ++count_ <= kRateLimit;
}

void PluginPageMessageBridge::userContentController(webkit::WKUserContentController&,
                                                    const webkit::WKScriptMessage& message) {
  if (!accepts(message)) return;
  PluginHost::shared().pageMessage(binding_, message.body);
  // `delivered_` hears only string bodies that `fromPage` turns into a line.
  if (delivered_ && message.body.isString() && PluginPageMessages::fromPage(message.body, binding_.view))
    delivered_(message.body.asString());
}

std::string PluginPageMessageBridge::deliveryScript(const std::string& message) {
  // The message is encoded as a JSON string literal, and `JSON.parse` in the page then reads the
  // message text itself as JSON.
  std::string literal = velto::JSONText(velto::Value(message));
  if (literal.empty()) literal = "\"\"";
  return "if (window.velto) window.velto.dispatchEvent(new MessageEvent(\"message\", { data: JSON.parse(" + literal +
         ") }));";
}

void PluginPageMessageBridge::deliver(const PageBinding& binding, const std::string& message,
                                      std::function<void()> done) {
  std::shared_ptr<PluginPageMessageBridge> bridge;
  // `live` is oldest first, so the oldest matching bridge wins.
  for (const auto& weak : live()) {
    auto candidate = weak.lock();
    if (candidate && candidate->binding_ == binding) {
      bridge = candidate;
      break;
    }
  }
  auto view = bridge && !bridge->revoked_ ? bridge->webView_.lock() : nullptr;
  // `done` runs even with no usable view, so the host's outbox moves on.
  if (!view || view->isClosed()) return done();
  // `done` follows the evaluation whatever its result or error.
  view->evaluateJavaScript(deliveryScript(message), nullptr,
                           [done](velto::Value, std::optional<std::string>) { done(); });
}

}  // namespace plugins
