/*
 * Turns one origin's rule entries into a WebKitSitePolicy. It also maps the raw autoplay numbers 1
 * and 3 to the two Autoplay values; any other number gives none.
 */
#include "webkit/webkit_site_policy.h"

std::optional<WebKitSitePolicy::Autoplay> WebKitSitePolicy::autoplayFromRaw(int raw) {
  if (raw == 1) return Autoplay::allow;
  if (raw == 3) return Autoplay::deny;
  return std::nullopt;
}

WebKitSitePolicy WebKitSitePolicy::condensed(const velto::Value::Object& rules) {
  auto value = [&](const char* kind) -> std::optional<std::string> {
    const velto::Value* entry = rules.find(kind);
    if (!entry || !entry->isObject()) return std::nullopt;
    const velto::Value& text = (*entry)["value"];
    if (!text.isString()) return std::nullopt;
    return text.asString();
  };
  WebKitSitePolicy policy;
  // value() gives none for a missing entry, a non-object entry or a non-text "value". None
  // compares unequal to "block", so only an explicit "block" turns a kind off.
  policy.javascript = value("javascript") != "block";
  policy.images = value("images") != "block";
  policy.cookies = value("cookies") != "block";
  policy.clipboard = value("clipboard").value_or("ask");
  // A "block" autoplay rule wins. Otherwise autoplay becomes allow only when the sound entry's
  // isDefault is a boolean false and its value is "allow"; every other case leaves it none.
  if (value("autoplay") == "block") {
    policy.autoplay = Autoplay::deny;
  } else if (const velto::Value* sound = rules.find("sound");
             sound && sound->isObject() && (*sound)["isDefault"].isBool() && !(*sound)["isDefault"].asBool()) {
    if (value("sound") == "allow") policy.autoplay = Autoplay::allow;
  }
  return policy;
}
