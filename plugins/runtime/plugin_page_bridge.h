// The page side of page messages: the script message handler "velto" of one page view's web view
// for one binding. It passes the page's messages to the plug-in run (only from the main frame of
// the plug-in's own origin, at most 100 a second) and puts the run's posts into the page as
// "message" events of window.velto. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/clock.h"
#include "platform/webkit/script_message.h"
#include "plugins/runtime/plugin_page_messages.h"

namespace plugins {

class PluginPageMessageBridge final : public webkit::WKScriptMessageHandler {
 public:
  static constexpr int kRateLimit = 100;  // page messages in one second

  // Registers the bridge among the live ones and, for a run above 0, binds the page at the host;
  // the host's deliveries come here from then on. `delivered` gets each accepted message text.
  static std::shared_ptr<PluginPageMessageBridge> make(PageBinding binding, std::weak_ptr<webkit::WKWebView> webView,
                                                       std::function<void(const std::string&)> delivered);
  ~PluginPageMessageBridge() override;

  const PageBinding& binding() const { return binding_; }
  bool revoked() const { return revoked_; }
  // Lets go of the binding once: the host drops its box and whatever waits in it.
  void revoke();

  void userContentController(webkit::WKUserContentController& controller, const webkit::WKScriptMessage& message) override;

  // Puts one message into the page of the first live bridge of `binding`, calling `done` when the
  // page has taken it, or at once when there is no such page.
  static void deliver(const PageBinding& binding, const std::string& message, std::function<void()> done);
  // The script that dispatches `message` (JSON text) to the page.
  static std::string deliveryScript(const std::string& message);

  explicit PluginPageMessageBridge(PageBinding binding) : binding_(std::move(binding)) {}

 private:
  bool accepts(const webkit::WKScriptMessage& message);

  const PageBinding binding_;
  std::weak_ptr<webkit::WKWebView> webView_;
  std::function<void(const std::string&)> delivered_;
  bool revoked_ = false;
  std::optional<foundation::Clock::TimePoint> windowStart_;
  int count_ = 0;
};

}  // namespace plugins
