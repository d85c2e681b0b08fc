// A message a page script posted on a named handler, with the frame it came from, and the handler
// interface that receives it. The frame facts are stamped by our own script in the handler's
// isolated world, which the page can't reach, so a page can't claim another origin.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"
#include "platform/webkit/content_world.h"

namespace webkit {

class WKWebView;
class WKUserContentController;

struct WKSecurityOrigin {
  std::string protocol;  // "https" (no colon)
  std::string host;
  int port = 0;          // 0: the scheme's default
};

struct WKFrameInfo {
  bool isMainFrame = false;
  WKSecurityOrigin securityOrigin;
  std::string url;       // the frame's URL text
};

struct WKScriptMessage {
  std::string name;
  velto::Value body;
  ContentWorldRef world;
  WKFrameInfo frameInfo;
  std::weak_ptr<WKWebView> webView;  // empty when the controller serves no single web view
};

// Splits what a page posted through the stamp into its body and frame facts. A message that
// missed the stamp keeps its whole value as the body and has no frame facts.
struct WKStampedMessage {
  velto::Value body;
  WKFrameInfo frameInfo;
  static WKStampedMessage read(const velto::Value& posted);
};

class WKScriptMessageHandler {
 public:
  virtual ~WKScriptMessageHandler() = default;
  virtual void userContentController(WKUserContentController& controller, const WKScriptMessage& message) = 0;
};

// A handler that answers: call `reply` once with a value or an error text.
class WKScriptMessageHandlerWithReply {
 public:
  using Reply = std::function<void(const velto::Value& result, const std::optional<std::string>& error)>;
  virtual ~WKScriptMessageHandlerWithReply() = default;
  virtual void userContentController(WKUserContentController& controller, const WKScriptMessage& message,
                                     Reply reply) = 0;
};

}  // namespace webkit
