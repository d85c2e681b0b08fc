/*
 * Turns URL text, or an engine's protocol, host and port, into origin text or a bare host. Parsing
 * goes through velto::url, and a URL counts only when it has an authority with a non-empty host.
 */
#include "pages/origins.h"

#include "base/url.h"

namespace pages {

namespace {

// Only "http" (80) and "https" (443) have default ports here.
int64_t shownPort(const velto::url::URL& url) {
  if (!url.port) return 0;
  if ((url.scheme == "http" && url.port == 80) || (url.scheme == "https" && url.port == 443)) return 0;
  return *url.port;
}

std::optional<velto::url::URL> withHost(std::string_view text) {
  auto url = velto::url::parse(text);
  if (!url || !url->hasAuthority || url->host.empty()) return std::nullopt;
  return url;
}

}  // namespace

namespace Origins {

std::optional<std::string> of(std::string_view url) {
  auto parts = withHost(url);
  if (!parts) return std::nullopt;
  return velto::url::originOf(parts->scheme, parts->host, shownPort(*parts));
}

std::string of(std::string_view protocol, std::string_view host, int64_t port) {
  return velto::url::originOf(protocol, host, port);
}

std::optional<std::string> site(std::string_view protocol, std::string_view host, int64_t port) {
  if (protocol.empty() || host.empty()) return std::nullopt;
  return of(protocol, host, port);
}

std::optional<std::string> host(std::string_view url) {
  auto parts = withHost(url);
  if (!parts) return std::nullopt;
  return parts->host;
}

}  // namespace Origins

}  // namespace pages
