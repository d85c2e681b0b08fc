/*
 * Builds the bytes of each HTTP/1.1 hop and works out where a redirect leads. requestBytes parses
 * the hop's URL, takes its target and Host header, writes the caller's headers in map order
 * followed by fixed defaults, and appends the body. redirect turns a redirect answer into the next
 * hop or a refusal. Both are pure functions that lean on the policy's host and header rules.
 */
#include "plugins/fetch/plugin_http_codec.h"

#include <vector>

#include "base/strings.h"
#include "base/url.h"

namespace plugins {

namespace {

FolderRefusal refusal(std::string reason) { return FolderRefusal{std::move(reason), FailureCause::other}; }

}  // namespace

namespace PluginHttpCodec {

const std::set<int>& redirectStatuses() {
  static const std::set<int> s = {301, 302, 303, 307, 308};
  return s;
}
const std::set<std::string>& bodyMethods() {
  static const std::set<std::string> s = {"POST", "PUT", "PATCH"};
  return s;
}
const std::set<std::string>& strictlyTextHeaders() {
  static const std::set<std::string> s = {"content-length", "transfer-encoding", "content-encoding", "location"};
  return s;
}

int port(const velto::url::URL& url) { return PluginFetchPolicy::effectivePort(url); }

// An empty path becomes "/". Any byte outside visible ASCII refuses the target, spaces included:
// "/a b" gives nothing.
std::optional<std::string> target(const velto::url::URL& url) {
  std::string t = url.path.empty() ? "/" : url.path;
  if (url.query) t += "?" + *url.query;
  if (t[0] != '/') return std::nullopt;
  for (unsigned char c : t)
    if (c < 0x21 || c > 0x7e) return std::nullopt;
  return t;
}

std::optional<std::string> hostHeader(const velto::url::URL& url) {
  if (url.host.empty()) return std::nullopt;
  std::string h = PluginFetchPolicy::normalizedHost(url.host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  if (url.port) {
    int standard = velto::strings::lowerASCII(url.scheme) == "https" ? 443 : 80;
    if (*url.port != standard) h += ":" + std::to_string(*url.port);
  }
  return h;
}

std::optional<std::string> requestBytes(const PluginHttpHop& hop) {
  auto url = velto::url::parse(hop.url);
  if (!url) return std::nullopt;
  auto t = target(*url);
  auto v = hostHeader(*url);
  if (!t || !v) return std::nullopt;
  std::string head = hop.method + " " + *t + " HTTP/1.1\r\nHost: " + *v + "\r\n";
  bool agent = false, accept = false;
  for (const auto& [name, value] : hop.headers) {  // a map: ascending byte order
    // A caller's accept-encoding is dropped, and identity is sent below so the answer arrives
    // unencoded. Refused headers are left out silently, but a bad name, or a CR, LF or NUL in a
    // value, fails the whole request.
    if (name == "accept-encoding" || PluginFetchPolicy::refusedHeaders().count(name)) continue;
    if (!PluginFetchPolicy::isToken(name) || value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
      return std::nullopt;
    agent = agent || name == "user-agent";
    accept = accept || name == "accept";
    head += name + ": " + value + "\r\n";
  }
  // Defaults are added only when the caller gave no such header.
  if (!agent) head += "user-agent: Velto\r\n";
  if (!accept) head += "accept: */*\r\n";
  head += "accept-encoding: identity\r\n";
  // A POST, PUT or PATCH without a body still sends content-length: 0.
  if (hop.body)
    head += "content-length: " + std::to_string(hop.body->size()) + "\r\n";
  else if (bodyMethods().count(hop.method))
    head += "content-length: 0\r\n";
  head += "connection: close\r\n\r\n";
  if (hop.body) head += *hop.body;
  return head;
}

bool isRedirect(int status) { return redirectStatuses().count(status) != 0; }

std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  return velto::url::resolve(base, reference);
}

std::variant<PluginHttpHop, FolderRefusal> redirect(const PluginHttpHop& from, int status,
                                                    const std::optional<std::string>& location) {
  // Both a missing Location and an empty one are refused the same way.
  if (!location || location->empty()) return refusal("it redirected without an address");
  if (location->size() > 8192) return refusal("it redirected to an address that isn't valid");
  auto base = velto::url::parse(from.url);
  auto resolved = base ? resolve(from.url, *location) : std::nullopt;
  auto next = resolved ? velto::url::parse(*resolved) : std::nullopt;
  if (!base || !next) return refusal("it redirected to an address that isn't valid");
  // A secure hop may only lead to another https address.
  if (velto::strings::lowerASCII(base->scheme) == "https" && velto::strings::lowerASCII(next->scheme) != "https")
    return refusal("it redirected from https to an address that isn't secure");
  // The method becomes GET for a 301 or 302 after POST, or a 303 after anything but HEAD. So a PUT
  // answered with 303 sends GET, while a PUT answered with 307 keeps PUT and its body.
  bool toGet = ((status == 301 || status == 302) && from.method == "POST") || (status == 303 && from.method != "HEAD");
  bool same = PluginFetchPolicy::sameOrigin(*base, *next);
  // A kept method with a non-empty body may not cross to another origin.
  if (!toGet && from.body && !from.body->empty() && !same)
    return refusal("it redirected to another origin and would have sent the request body there");
  PluginHttpHop hop;
  hop.url = *resolved;
  // Same-origin hops keep every header; otherwise the policy filters them for the new origin.
  hop.headers = same ? from.headers : PluginFetchPolicy::redirectHeaders(from.headers, *base, *next);
  // Turning into GET drops the body, since hop.body stays unset, and drops content-type with it.
  if (toGet) {
    hop.headers.erase("content-type");
    hop.method = "GET";
  } else {
    hop.method = from.method;
    hop.body = from.body;
  }
  return hop;
}

}  // namespace PluginHttpCodec

}  // namespace plugins
