/*
 * Decides whether a plug-in's HTTP request may go out, and to which addresses. check screens the
 * URL's scheme, user information, names, address literals and allowed hosts. checkedHeaders
 * filters request headers, redirectHeaders trims them on a cross-origin hop, and vettedAddresses
 * screens and orders the host's resolved addresses. Address text is parsed with inet_aton and
 * inet_pton, then judged byte by byte against IPv4 prefix ranges and IPv6 prefix patterns; IPv6
 * forms that carry an IPv4 address are judged by that address. PluginConnectAttempts walks the
 * vetted list against one shared deadline.
 */
#include "plugins/fetch/plugin_fetch_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace plugins {

namespace {

// Every refusal made here carries FailureCause::other; only the reason sentence differs.
FolderRefusal refusal(std::string reason) { return FolderRefusal{std::move(reason), FailureCause::other}; }

// Either parser accepting the text makes it a literal. For IPv4 that includes shorthand such as
// "127.1" or a single decimal number.
bool isAddressLiteral(std::string_view h) {
  return PluginFetchPolicy::ipv4Bytes(h).has_value() || PluginFetchPolicy::ipv6Bytes(h).has_value();
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Only spaces and tabs are trimmed, so an allowed-hosts entry like "  *\t" still reads as "*".
std::string trimmedBlanks(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && (text[a] == ' ' || text[a] == '\t')) a++;
  while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t')) b--;
  return std::string(text.substr(a, b - a));
}

bool inIPv4Range(const std::vector<uint8_t>& b, uint8_t a0, uint8_t a1, uint8_t a2, int prefix) {
  uint32_t address = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  uint32_t network = (uint32_t(a0) << 24) | (uint32_t(a1) << 16) | (uint32_t(a2) << 8);
  // A prefix of 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
  uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
  return (address & mask) == (network & mask);
}

}  // namespace

// Each address except the last gets at most 3 seconds of the time left; the last gets all that
// remains. With deadline 10, next(0) and next(3) give 3 each, and the third and final address at 6
// gets 4. Once every address is tried or the deadline has passed, it returns nothing.
std::optional<std::pair<std::string, double>> PluginConnectAttempts::next(double now) {
  double left = deadline - now;
  if (tried >= addresses.size() || left <= 0) return std::nullopt;
  // tried is bumped before the timeout is chosen, so tried == size marks the final address.
  std::string address = addresses[tried++];
  double timeout = tried == addresses.size() ? left : std::min(left, 3.0);
  return std::make_pair(address, timeout);
}

// With no recorded failure the reason is "it timed out". After two or more attempts it is wrapped
// with their count.
std::string PluginConnectAttempts::failureReason() const {
  std::string reason = lastFailure.value_or("it timed out");
  if (tried >= 2) return "none of its " + std::to_string(tried) + " addresses answered (" + reason + ")";
  return reason;
}

namespace PluginFetchPolicy {

const std::set<std::string>& methods() {
  static const std::set<std::string> s = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  return s;
}

// checkedHeaders drops these names silently rather than refusing them, along with any name
// starting "proxy-" or "sec-".
const std::set<std::string>& refusedHeaders() {
  static const std::set<std::string> s = {"host",    "content-length", "connection",          "transfer-encoding",
                                          "upgrade", "te",             "trailer",             "keep-alive",
                                          "proxy-authorization", "proxy-connection", "expect"};
  return s;
}

const std::set<std::string>& crossOriginSafeHeaders() {
  static const std::set<std::string> s = {"accept", "accept-language", "content-language", "content-type",
                                          "user-agent"};
  return s;
}

const std::set<std::string>& blockedNames() {
  // The metadata services of cloud machines answer under these names from inside the machine.
  static const std::set<std::string> s = {"localhost", "metadata", "instance-data", "metadata.google.internal",
                                          "metadata.azure.internal"};
  return s;
}

// Lower-cases, strips one pair of enclosing brackets and every trailing dot: "[::1]" becomes
// "::1", and "API.Example.com." becomes "api.example.com". Host comparisons here all pass through
// it, so these spellings match.
std::string normalizedHost(std::string_view host) {
  std::string h = velto::strings::lowerASCII(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  while (!h.empty() && h.back() == '.') h.pop_back();
  return h;
}

// A non-empty run of ASCII letters, digits and the listed punctuation; spaces, ':' and control
// characters fail.
bool isToken(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

int effectivePort(const velto::url::URL& url) {
  if (url.port) return *url.port;
  return velto::strings::lowerASCII(url.scheme) == "https" ? 443 : 80;
}

std::optional<std::string> check(const velto::url::URL& url, const std::vector<std::string>& allowedHosts,
                                 bool allowLoopback) {
  std::string scheme = velto::strings::lowerASCII(url.scheme);
  if (scheme != "http" && scheme != "https") return "only https addresses can be fetched";
  if (url.user || url.password) return "the address carries a user name or password";
  if (url.host.empty()) return "the address has no host";
  std::string h = normalizedHost(url.host);
  if (scheme == "http" && !(allowLoopback && h == "127.0.0.1"))
    return "only https addresses can be fetched; plain http would send the request unencrypted";
  // Scans the raw host rather than h; a byte of 0x80 or more means a non-ASCII name.
  for (unsigned char c : url.host)
    if (c >= 0x80) return "the host isn't ASCII; send an international name as punycode (xn--)";
  if (url.port && *url.port == 0) return "the port is out of range";
  if (isBlockedName(h)) return h + " is a local or internal name";
  if (isBlockedAddress(h, allowLoopback)) return h + " is a private, loopback or link-local address";
  if (hostAllowed(h, allowedHosts)) return std::nullopt;
  return h + " isn't in this plugin's allowed hosts";
}

// A bad name, or a value holding NUL, CR or LF, refuses the whole set. Otherwise names are
// lower-cased, refused ones dropped, and a later duplicate overwrites an earlier one: "X-A: 1"
// then "x-a: 2" keeps x-a=2.
std::variant<PluginHeaders, FolderRefusal> checkedHeaders(const std::vector<std::pair<std::string, std::string>>& headers) {
  PluginHeaders kept;
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) return refusal("the header name " + name + " isn't valid");
    // The explicit length 3 keeps the NUL inside the search set; a plain C string would end before
    // it.
    if (value.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
      return refusal("the header " + name + " has a line break");
    std::string lower = velto::strings::lowerASCII(name);
    if (refusedHeaders().count(lower) || lower.rfind("proxy-", 0) == 0 || lower.rfind("sec-", 0) == 0) continue;
    kept[lower] = value;
  }
  return kept;
}

// Only the first 256 entries are read. A trimmed "*" admits every host. "*.rest" matches only
// hosts ending in ".rest" with a non-empty label before it, so "*.example.com" matches
// a.b.example.com but not example.com. An entry with any other '*' never matches, and the rest
// need an exact match after normalizing.
bool hostAllowed(std::string_view host, const std::vector<std::string>& allowedHosts) {
  std::string h = normalizedHost(host);
  if (h.empty()) return false;
  size_t n = std::min<size_t>(allowedHosts.size(), 256);
  for (size_t i = 0; i < n; i++) {
    std::string entry = trimmedBlanks(allowedHosts[i]);
    if (entry == "*") return true;
    entry = normalizedHost(entry);
    if (entry.rfind("*.", 0) == 0) {
      std::string rest = entry.substr(2);
      if (rest.empty() || rest.find('*') != std::string::npos) continue;
      if (h.size() >= rest.size() + 2 && endsWith(h, "." + rest)) return true;
      continue;
    }
    if (!entry.empty() && entry.find('*') == std::string::npos && entry == h) return true;
  }
  return false;
}

bool isBlockedName(std::string_view host) {
  std::string h = normalizedHost(host);
  if (blockedNames().count(h)) return true;
  for (const char* suffix : {".localhost", ".local", ".internal", ".home.arpa", ".in-addr.arpa", ".ip6.arpa"})
    if (endsWith(h, suffix)) return true;
  return false;
}

// NUL and non-ASCII bytes are rejected first, because the c_str given to inet_aton would end at a
// NUL and parse only the text before it. inet_aton accepts shorthand, hex and single-number forms.
// s_addr is in network byte order, so the four bytes come out in written order.
std::optional<std::vector<uint8_t>> ipv4Bytes(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (unsigned char c : text)
    if (c >= 0x80 || c == 0) return std::nullopt;
  struct in_addr a;
  if (::inet_aton(std::string(text).c_str(), &a) == 0) return std::nullopt;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&a.s_addr);
  return std::vector<uint8_t>(p, p + 4);
}

// Anything after '%' is cut off before parsing. Text without ':' is never tried, so IPv4 text
// can't pass as IPv6.
std::optional<std::vector<uint8_t>> ipv6Bytes(std::string_view text) {
  std::string t(text.substr(0, text.find('%')));
  if (t.find(':') == std::string::npos || t.find('\0') != std::string::npos) return std::nullopt;
  struct in6_addr a;
  if (::inet_pton(AF_INET6, t.c_str(), &a) != 1) return std::nullopt;
  return std::vector<uint8_t>(a.s6_addr, a.s6_addr + 16);
}

bool isBlockedAddress(std::string_view host, bool allowLoopback) {
  std::string h = normalizedHost(host);
  if (allowLoopback && h == "127.0.0.1") return false;
  if (auto v4 = ipv4Bytes(h)) return isBlockedIPv4(*v4);
  if (auto v6 = ipv6Bytes(h)) return isBlockedIPv6(*v6);
  return false;
}

// Anything other than four bytes counts as blocked. Each table entry is three leading bytes plus a
// prefix length, tested by inIPv4Range.
bool isBlockedIPv4(const std::vector<uint8_t>& b) {
  if (b.size() != 4) return true;
  struct Range {
    uint8_t a, b, c;
    int prefix;
  } static const ranges[] = {{0, 0, 0, 8},     {10, 0, 0, 8},     {100, 64, 0, 10}, {127, 0, 0, 8},
                             {169, 254, 0, 16}, {172, 16, 0, 12},  {192, 0, 0, 24},  {192, 0, 2, 24},
                             {192, 88, 99, 24}, {192, 168, 0, 16}, {198, 18, 0, 15}, {198, 51, 100, 24},
                             {203, 0, 113, 24}, {224, 0, 0, 3}};
  for (const Range& r : ranges)
    if (inIPv4Range(b, r.a, r.b, r.c, r.prefix)) return true;
  return false;
}

// Tests run in order and the first match wins. The all-zero address and zeros ending in 1 are
// blocked. ::ffff: followed by four bytes is judged by the IPv4 table, and any other address whose
// first twelve bytes are zero is blocked. Under 00 64 ff 9b, an address with zero bytes 4 to 11 is
// judged by its last four bytes, and any other is blocked. 2002 is judged by bytes 2 to 5. The two
// listed 2001 prefixes, first byte fc or fd, fe with the second byte's high bit set, and ff are
// blocked.
bool isBlockedIPv6(const std::vector<uint8_t>& b) {
  if (b.size() != 16) return true;
  auto zero = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; i++)
      if (b[i] != 0) return false;
    return true;
  };
  auto last4 = [&] { return std::vector<uint8_t>(b.begin() + 12, b.end()); };
  if (zero(0, 16)) return true;
  if (zero(0, 15) && b[15] == 1) return true;
  if (zero(0, 10) && b[10] == 0xff && b[11] == 0xff) return isBlockedIPv4(last4());
  if (zero(0, 12)) return true;
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (zero(4, 12)) return isBlockedIPv4(last4());
    return true;
  }
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return true;
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return true;
  if (b[0] == 0x20 && b[1] == 0x02) return isBlockedIPv4(std::vector<uint8_t>(b.begin() + 2, b.begin() + 6));
  if ((b[0] & 0xfe) == 0xfc) return true;
  if (b[0] == 0xfe && (b[1] & 0x80)) return true;
  if (b[0] == 0xff) return true;
  return false;
}

bool sameOrigin(const velto::url::URL& a, const velto::url::URL& b) {
  return velto::strings::lowerASCII(a.scheme) == velto::strings::lowerASCII(b.scheme) &&
         normalizedHost(a.host) == normalizedHost(b.host) && effectivePort(a) == effectivePort(b);
}

// On a cross-origin hop only crossOriginSafeHeaders survive. They are matched case-blind but kept
// under their original spelling, so authorization and cookie, for example, are dropped.
PluginHeaders redirectHeaders(const PluginHeaders& headers, const velto::url::URL& from, const velto::url::URL& to) {
  if (sameOrigin(from, to)) return headers;
  PluginHeaders kept;
  for (const auto& [name, value] : headers)
    if (crossOriginSafeHeaders().count(velto::strings::lowerASCII(name))) kept[name] = value;
  return kept;
}

// One blocked entry refuses the whole list. Entries that parse as neither family are skipped.
bool resolvedAddressesBlocked(const std::vector<std::string>& addresses, bool allowLoopback) {
  for (const std::string& entry : addresses) {
    std::string h = normalizedHost(entry);
    if (allowLoopback && h == "127.0.0.1") continue;
    if (auto v4 = ipv4Bytes(h)) {
      if (isBlockedIPv4(*v4)) return true;
    } else if (auto v6 = ipv6Bytes(h)) {
      if (isBlockedIPv6(*v6)) return true;
    }
  }
  return false;
}

std::vector<std::string> interleavedByFamily(const std::vector<std::string>& addresses) {
  std::vector<std::string> unique;
  for (const std::string& a : addresses)
    if (std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
  if (unique.empty()) return unique;
  bool firstV6 = ipv6Bytes(unique[0]).has_value();
  std::vector<std::string> first, other;
  for (const std::string& a : unique) (ipv6Bytes(a).has_value() == firstV6 ? first : other).push_back(a);
  std::vector<std::string> merged;
  for (size_t i = 0; i < std::max(first.size(), other.size()); i++) {
    if (i < first.size()) merged.push_back(first[i]);
    if (i < other.size()) merged.push_back(other[i]);
  }
  return merged;
}

// A host that is itself an address literal skips resolution and yields only itself. Otherwise
// resolved entries are normalized and non-addresses dropped. No usable entry, including no
// resolution at all, gives "couldn't be found", and any blocked entry refuses the host even if the
// others are public.
std::variant<std::vector<std::string>, FolderRefusal> vettedAddresses(
    const velto::url::URL& url, const std::optional<std::vector<std::string>>& resolved, bool allowLoopback) {
  if (url.host.empty()) return refusal("the address has no host");
  std::string h = normalizedHost(url.host);
  if (isAddressLiteral(h)) {
    if (isBlockedAddress(h, allowLoopback)) return refusal(h + " is a private, loopback or link-local address");
    return std::vector<std::string>{h};
  }
  std::vector<std::string> kept;
  if (resolved)
    for (const std::string& entry : *resolved) {
      std::string a = normalizedHost(entry);
      if (isAddressLiteral(a)) kept.push_back(a);
    }
  if (kept.empty()) return refusal(h + " couldn't be found");
  if (resolvedAddressesBlocked(kept, allowLoopback)) return refusal(h + " points at a private, loopback or link-local address");
  return interleavedByFamily(kept);
}

}  // namespace PluginFetchPolicy

}  // namespace plugins
