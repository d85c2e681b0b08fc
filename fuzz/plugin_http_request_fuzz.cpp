// The plug-in fetch's request side over arbitrary text: the first line is the URL, the second a
// redirect's location, the rest "name: value" headers. What the policy lets through writes a
// request whose head holds no stray line break; a redirect it follows is an absolute URL that
// never leaves https and carries no body to another origin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/strings.h"
#include "fuzz/fuzz_check.h"
#include "plugins/fetch/plugin_http_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = velto::strings::split(text, "\n");
  if (lines.size() < 2) return 0;
  auto url = velto::url::parse(lines[0]);
  if (!url) return 0;
  std::vector<std::pair<std::string, std::string>> given;
  for (size_t i = 2; i < lines.size(); i++) {
    size_t colon = lines[i].find(':');
    if (colon != std::string::npos) given.emplace_back(lines[i].substr(0, colon), lines[i].substr(colon + 1));
  }
  auto checked = plugins::PluginFetchPolicy::checkedHeaders(given);
  if (!std::holds_alternative<plugins::PluginHeaders>(checked)) return 0;
  std::optional<std::string> body;
  if (!lines[1].empty() && lines[1][0] == 'B') body = lines[1];
  plugins::PluginHttpHop hop{lines[0], "POST", std::get<plugins::PluginHeaders>(checked), body};
  if (auto bytes = plugins::PluginHttpCodec::requestBytes(hop)) {
    size_t end = bytes->find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    std::string head = bytes->substr(0, end + 2);
    FUZZ_CHECK(bytes->substr(end + 4) == body.value_or(""));
    // Every line break of the head ends one of its lines.
    for (size_t i = 0; i < head.size(); i++) {
      if (head[i] == '\n') FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
      if (head[i] == '\r') FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
    }
    FUZZ_CHECK(head.find("\r\nHost: ") != std::string::npos);
  }
  auto next = plugins::PluginHttpCodec::redirect(hop, 307, lines[1]);
  if (auto* h = std::get_if<plugins::PluginHttpHop>(&next)) {
    auto to = velto::url::parse(h->url);
    FUZZ_CHECK(to.has_value());
    if (velto::strings::lowerASCII(url->scheme) == "https") FUZZ_CHECK(velto::strings::lowerASCII(to->scheme) == "https");
    if (h->body && !h->body->empty()) FUZZ_CHECK(plugins::PluginFetchPolicy::sameOrigin(*url, *to));
    FUZZ_CHECK(h->url.find('#') == std::string::npos);
  }
  return 0;
}
