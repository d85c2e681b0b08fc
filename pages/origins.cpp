#include "pages/origins.h"

#include <cctype>

namespace pages {

namespace {

struct Parts {
  std::string scheme;
  std::string host;
  std::optional<int64_t> port;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// scheme ":" "//" [userinfo "@"] host [":" port] then "/", "?", "#" or the end.
std::optional<Parts> split(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Parts parts;
  parts.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view hostPart = authority;
  std::string_view portPart;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hostPart = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      portPart = after.substr(1);
    }
  } else if (size_t c = authority.rfind(':'); c != std::string_view::npos) {
    hostPart = authority.substr(0, c);
    portPart = authority.substr(c + 1);
  }
  if (!portPart.empty()) {
    if (portPart.size() > 5) return std::nullopt;
    int64_t port = 0;
    for (char c : portPart) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    parts.port = port;
  }
  // Brackets hold a whole IPv6 literal and nothing else; a bare host has no ':' or brackets.
  if (!hostPart.empty() && hostPart[0] == '[') {
    for (char c : hostPart.substr(1, hostPart.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
  } else if (hostPart.find_first_of(":[]") != std::string_view::npos) {
    return std::nullopt;
  }
  parts.host = lower(hostPart);
  return parts;
}

std::optional<int64_t> defaultPort(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

std::string bracketed(std::string host) {
  if (host.find(':') != std::string::npos && host.rfind('[', 0) != 0) return "[" + host + "]";
  return host;
}

}  // namespace

namespace Origins {

std::optional<std::string> of(std::string_view url) {
  auto parts = split(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  std::string origin = parts->scheme + "://" + bracketed(parts->host);
  if (parts->port && parts->port != defaultPort(parts->scheme)) origin += ":" + std::to_string(*parts->port);
  return origin;
}

std::string of(std::string_view protocol, std::string_view host, int64_t port) {
  std::string origin = lower(protocol) + "://" + bracketed(lower(host));
  if (port >= 1) origin += ":" + std::to_string(port);
  return origin;
}

std::optional<std::string> site(std::string_view protocol, std::string_view host, int64_t port) {
  if (protocol.empty() || host.empty()) return std::nullopt;
  return of(protocol, host, port);
}

std::optional<std::string> host(std::string_view url) {
  auto parts = split(url);
  if (!parts || parts->host.empty()) return std::nullopt;
  return parts->host;
}

}  // namespace Origins

}  // namespace pages
