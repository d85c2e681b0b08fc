// The site rules of one origin condensed into what a WebKit tab applies to a main-frame http or
// https navigation: whether scripts run, images load and cookies are kept, how the clipboard is
// reached, and an autoplay override (WebKit's website autoplay policy numbers).
#pragma once

#include <optional>
#include <string>

#include "base/value.h"

struct WebKitSitePolicy {
  enum class Autoplay { allow = 1, deny = 3 };
  static std::optional<Autoplay> autoplayFromRaw(int raw);

  bool javascript = true;
  bool images = true;
  bool cookies = true;
  std::string clipboard = "ask";
  std::optional<Autoplay> autoplay;

  bool operator==(const WebKitSitePolicy&) const = default;

  // From rule entries {"value", "isDefault"} by kind ("javascript", "images", "cookies",
  // "autoplay", "clipboard", "sound"); missing kinds take the defaults above.
  static WebKitSitePolicy condensed(const velto::Value::Object& rules);
};
