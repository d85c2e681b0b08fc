// The plug-in host's URL parser: a URL it accepts (alone or against a base, given after a 0x01
// byte) is written out as the plug-in's URL class writes its href, and that text parses back to the
// same fields; a base that doesn't parse makes every input against it fail.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "plugin-host/plugin_url_parser.h"

using velto::pluginhost::PluginURL;
using velto::pluginhost::PluginURLParser;

namespace {

std::string href(const PluginURL& url) {
  std::string tail = url.pathname + url.search + url.hash;
  if (!url.authority) return url.protocol + (url.pathname.starts_with("//") ? "/." : "") + tail;
  std::string out = url.protocol + "//";
  if (!url.username.empty() || !url.password.empty()) {
    out += url.username;
    if (!url.password.empty()) out += ":" + url.password;
    out += "@";
  }
  if (url.hostname.find(':') != std::string::npos && !url.hostname.starts_with("[")) {
    out += "[" + url.hostname + "]";
  } else {
    out += url.hostname;
  }
  if (!url.port.empty()) out += ":" + url.port;
  return out + tail;
}

bool sameFields(const PluginURL& a, const PluginURL& b) {
  return a.protocol == b.protocol && a.username == b.username && a.password == b.password &&
         a.hostname == b.hostname && a.port == b.port && a.pathname == b.pathname && a.search == b.search &&
         a.hash == b.hash && a.authority == b.authority && a.special == b.special;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string_view> base;
  if (size_t split = text.find('\x01'); split != std::string_view::npos) {
    base = text.substr(split + 1);
    text = text.substr(0, split);
  }
  auto url = PluginURLParser::parse(text, base);
  if (base && !PluginURLParser::parse(*base)) FUZZ_CHECK(!url);
  if (!url) return 0;
  const std::string written = href(*url);
  auto again = PluginURLParser::parse(written);
  FUZZ_CHECK(again);
  FUZZ_CHECK(sameFields(*again, *url));
  FUZZ_CHECK(href(*again) == written);
  return 0;
}
