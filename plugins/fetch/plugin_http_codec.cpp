#include "plugins/fetch/plugin_http_codec.h"

#include <cctype>
#include <vector>

#include "base/strings.h"

namespace plugins {

namespace {

FolderRefusal refusal(std::string reason) { return FolderRefusal{std::move(reason), FailureCause::other}; }

// The five parts of a reference: scheme, authority, path, query, fragment.
struct Parts {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query, fragment;
};

Parts split(const std::string& text) {
  Parts p;
  std::string rest = text;
  size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    p.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  size_t colon = rest.find(':');
  size_t delimiter = rest.find_first_of("/?");
  if (colon != std::string::npos && colon > 0 && (delimiter == std::string::npos || colon < delimiter)) {
    bool ok = std::isalpha(static_cast<unsigned char>(rest[0]));
    for (size_t i = 1; i < colon && ok; i++) {
      char c = rest[i];
      ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    }
    if (ok) {
      p.scheme = rest.substr(0, colon);
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.rfind("//", 0) == 0) {
    size_t end = rest.find_first_of("/?", 2);
    p.authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? "" : rest.substr(end);
  }
  size_t question = rest.find('?');
  if (question != std::string::npos) {
    p.query = rest.substr(question + 1);
    rest.resize(question);
  }
  p.path = rest;
  return p;
}

std::string removeDotSegments(std::string input) {
  std::string output;
  while (!input.empty()) {
    if (input.rfind("../", 0) == 0) input.erase(0, 3);
    else if (input.rfind("./", 0) == 0) input.erase(0, 2);
    else if (input.rfind("/./", 0) == 0) input.replace(0, 3, "/");
    else if (input == "/.") input = "/";
    else if (input.rfind("/../", 0) == 0 || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      size_t slash = output.rfind('/');
      output.resize(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") input.clear();
    else {
      size_t start = input[0] == '/' ? 1 : 0;
      size_t next = input.find('/', start);
      output += input.substr(0, next);
      input = next == std::string::npos ? "" : input.substr(next);
    }
  }
  return output;
}

std::string merged(const Parts& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  size_t slash = base.path.rfind('/');
  return (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + path;
}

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
    if (name == "accept-encoding" || PluginFetchPolicy::refusedHeaders().count(name)) continue;
    if (!PluginFetchPolicy::isToken(name) || value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
      return std::nullopt;
    agent = agent || name == "user-agent";
    accept = accept || name == "accept";
    head += name + ": " + value + "\r\n";
  }
  if (!agent) head += "user-agent: Velto\r\n";
  if (!accept) head += "accept: */*\r\n";
  head += "accept-encoding: identity\r\n";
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
  Parts b = split(base), r = split(reference), t;
  if (!b.scheme) return std::nullopt;
  if (r.scheme) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.query = r.query;
    } else {
      t.authority = b.authority;
      if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
      } else {
        t.path = removeDotSegments(r.path[0] == '/' ? r.path : merged(b, r.path));
        t.query = r.query;
      }
    }
  }
  std::string out = *t.scheme + ":";
  if (t.authority) out += "//" + *t.authority;
  out += t.path;
  if (t.query) out += "?" + *t.query;
  return out;
}

std::variant<PluginHttpHop, FolderRefusal> redirect(const PluginHttpHop& from, int status,
                                                    const std::optional<std::string>& location) {
  if (!location || location->empty()) return refusal("it redirected without an address");
  if (location->size() > 8192) return refusal("it redirected to an address that isn't valid");
  auto base = velto::url::parse(from.url);
  auto resolved = base ? resolve(from.url, *location) : std::nullopt;
  auto next = resolved ? velto::url::parse(*resolved) : std::nullopt;
  if (!base || !next) return refusal("it redirected to an address that isn't valid");
  if (velto::strings::lowerASCII(base->scheme) == "https" && velto::strings::lowerASCII(next->scheme) != "https")
    return refusal("it redirected from https to an address that isn't secure");
  bool toGet = ((status == 301 || status == 302) && from.method == "POST") || (status == 303 && from.method != "HEAD");
  bool same = PluginFetchPolicy::sameOrigin(*base, *next);
  if (!toGet && from.body && !from.body->empty() && !same)
    return refusal("it redirected to another origin and would have sent the request body there");
  PluginHttpHop hop;
  hop.url = *resolved;
  hop.headers = same ? from.headers : PluginFetchPolicy::redirectHeaders(from.headers, *base, *next);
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
