#include "base/url.h"

#include "base/strings.h"

namespace velto::url {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool schemeCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

bool forbiddenInHost(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F || std::string_view("<>\\^|[]").find(c) != std::string_view::npos;
}

bool readPort(std::string_view digits, URL& url, bool ignoreRange) {
  if (digits.empty()) {
    url.emptyPort = true;
    return true;
  }
  uint32_t value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return false;
    if (value <= 65535) value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return ignoreRange;
  url.port = static_cast<uint16_t>(value);
  return true;
}

bool readAuthority(std::string_view authority, URL& url, bool ignoreRange) {
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    size_t colon = userInfo.find(':');
    url.user = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    if (authority.substr(1, close - 1).find_first_not_of("0123456789ABCDEFabcdef:.") != std::string_view::npos)
      return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      hasPort = true;
    }
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      hasPort = true;
    }
    for (char c : host)
      if (forbiddenInHost(c)) return false;
  }
  if (hasPort && !readPort(port, url, ignoreRange)) return false;
  url.host = strings::lowerASCII(host);
  return true;
}

}  // namespace

std::optional<std::string> scheme(std::string_view text, SchemeRule rule) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view name = text.substr(0, colon);
  if (rule != SchemeRule::loose) {
    if (name.empty() || (rule == SchemeRule::checked && !isAlpha(name[0]))) return std::nullopt;
    for (char c : name)
      if (!schemeCharacter(c)) return std::nullopt;
  }
  return strings::lowerASCII(name);
}

std::optional<std::string_view> dataContent(std::string_view text) {
  if (!text.starts_with("data:")) return std::nullopt;
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  return text.substr(comma + 1);
}

std::string_view lastSegment(std::string_view text) {
  size_t slash = text.rfind('/');
  return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

static std::optional<URL> split(std::string_view text, bool ignoreRange) {
  auto name = scheme(text);
  if (!name) return std::nullopt;
  URL url;
  url.scheme = std::move(*name);
  std::string_view rest = text.substr(url.scheme.size() + 1);
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.substr(0, 2) == "//") {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (!readAuthority(rest.substr(0, slash), url, ignoreRange)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = std::string(rest);
  return url;
}

std::optional<URL> parse(std::string_view text) { return split(text, false); }
std::optional<URL> parseIgnoringPortRange(std::string_view text) { return split(text, true); }

std::optional<uint16_t> defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::string URL::bareHost() const {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::optional<uint16_t> URL::effectivePort() const { return port ? port : defaultPort(scheme); }

std::string URL::origin() const {
  if (host.empty()) return {};
  std::string text = scheme + "://" + host;
  if (port && port != defaultPort(scheme)) text += ":" + std::to_string(*port);
  return text;
}

std::string URL::hostAndPort() const {
  if (port) return host + ":" + std::to_string(*port);
  return host;
}

std::string URL::originWithPort() const {
  if (host.empty()) return {};
  return scheme + "://" + hostAndPort();
}

std::string URL::text() const {
  std::string out = scheme + ":";
  if (hasAuthority) {
    out += "//";
    if (user) out += *user + (password ? ":" + *password : "") + "@";
    out += hostAndPort();
    if (emptyPort) out += ":";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::string_view withoutFragment(std::string_view text) { return text.substr(0, text.find('#')); }

bool equalIgnoringFragment(std::string_view a, std::string_view b) { return withoutFragment(a) == withoutFragment(b); }

std::string_view withoutQuery(std::string_view text) { return text.substr(0, text.find_first_of("?#")); }

std::string withoutCredentials(std::string_view text) {
  auto parts = parse(text);
  if (!parts || !parts->hasAuthority || !parts->user) return std::string(text);
  // The scheme as written is as long as the parsed one, so the authority starts after its "//".
  size_t start = parts->scheme.size() + 3;
  std::string_view authority = text.substr(start, text.substr(start).find_first_of("/?#"));
  std::string out(text);
  out.erase(start, authority.rfind('@') + 1);
  return out;
}

std::optional<std::string> URL::filePath() const {
  if (scheme != "file" || (!host.empty() && host != "localhost") || user || port || emptyPort) return std::nullopt;
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::string decoded = strings::percentDecoded(path);
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

namespace {

// The parts of a reference as written; its fragment is cut off and dropped.
struct Reference {
  std::optional<std::string> scheme, authority;
  std::string path;
  std::optional<std::string> query;
};

Reference splitReference(std::string_view text) {
  Reference r;
  std::string_view rest = withoutFragment(text);
  if (auto name = scheme(rest)) {
    r.scheme = std::string(rest.substr(0, name->size()));  // as written
    rest.remove_prefix(name->size() + 1);
  }
  if (rest.substr(0, 2) == "//") {
    size_t end = rest.find_first_of("/?", 2);
    r.authority = std::string(rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (size_t question = rest.find('?'); question != std::string_view::npos) {
    r.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  r.path = std::string(rest);
  return r;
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

std::string merged(const Reference& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  size_t slash = base.path.rfind('/');
  return (slash == std::string::npos ? "" : base.path.substr(0, slash + 1)) + path;
}

}  // namespace

std::optional<std::string> resolve(std::string_view base, std::string_view reference) {
  Reference b = splitReference(base), r = splitReference(reference), t;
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

std::string originOf(std::string_view scheme, std::string_view host, int64_t port) {
  std::string lowerHost = strings::lowerASCII(host);
  if (lowerHost.find(':') != std::string::npos && lowerHost.rfind('[', 0) != 0) lowerHost = "[" + lowerHost + "]";
  std::string text = strings::lowerASCII(scheme) + "://" + lowerHost;
  if (port >= 1) text += ":" + std::to_string(port);
  return text;
}

}  // namespace velto::url
