// The least of a WebKit tab the hub needs: the page messages it receives, and what the
// permissions and web notifications ask of it (its ids, profile, web view, sight, page events,
// sound rule and capture). The tab itself (its navigation, events and page script) is not built
// yet; a tab registers its web view with the hub's transfers and receives every "velto" message
// of that web view here. Main-frame "notification" messages with data go to the hub's
// notifications (WebKitNotifications::received), and after each committed navigation the tab
// lets them tell the page its permission (WebKitNotifications::sharePermission).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/webkit/script_message.h"

namespace webkit {
class WKWebView;
}

class WebKitTab : public std::enable_shared_from_this<WebKitTab> {
 public:
  virtual ~WebKitTab() = default;
  // `data` is null when the message had none; `frame` is the message's "frame" text or empty.
  virtual void pageMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                           const webkit::WKFrameInfo& frameInfo) = 0;

  virtual int32_t browserId() const { return 0; }
  // The app's id of the tab (its transfer key), when it has one.
  virtual std::optional<std::string> transferKey() const { return std::nullopt; }
  virtual std::string profile() const { return ""; }
  virtual std::shared_ptr<webkit::WKWebView> webView() const { return nullptr; }
  // Whether the user sees the tab.
  virtual bool visible() const { return false; }
  // A page event of this tab for the UI (its delegate's webKitTab(_:event:payload:)).
  virtual void send(const std::string& event, const velto::Value::Object& payload) { (void)event, (void)payload; }
  // The origin whose sound rule the page follows (none off http and https pages), and checking
  // that rule again after it changed.
  virtual std::optional<std::string> soundRuleOrigin() const { return std::nullopt; }
  virtual void checkSoundRule() {}
  // Ends the page's camera or microphone capture ("camera", "microphone") when it holds it for
  // the origin: the user has just blocked it there.
  virtual void stopCapture(const std::string& kind, const std::string& origin) { (void)kind, (void)origin; }
};
