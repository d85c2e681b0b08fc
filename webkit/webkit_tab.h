// The least of a WebKit tab the hub needs: the page messages it receives. The tab itself (its
// navigation, events and page script) is not built yet; a tab registers its web view with the
// hub's transfers and receives every "velto" message of that web view here.
#pragma once

#include <memory>
#include <string>

#include "base/value.h"
#include "platform/webkit/script_message.h"

class WebKitTab : public std::enable_shared_from_this<WebKitTab> {
 public:
  virtual ~WebKitTab() = default;
  // `data` is null when the message had none; `frame` is the message's "frame" text or empty.
  virtual void pageMessage(const std::string& kind, const velto::Value& data, const std::string& frame,
                           const webkit::WKFrameInfo& frameInfo) = 0;
};
