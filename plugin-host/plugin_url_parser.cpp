/*
 * Parses URL text, alone or against a base, into the fields of a PluginURL. parse cleans the text,
 * finds the scheme, turns backslashes into slashes for special schemes, and splits the text into a
 * Reference whose parts are percent-encoded by RFC 3986 character classes. A relative reference is
 * resolved against the split base by RFC 3986 rules. Then the host is canonicalized as IPv6 or
 * numeric IPv4, a default port is dropped, and dot segments, percent-encoded ones included, are
 * removed from the path.
 */
#include "plugin-host/plugin_url_parser.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <vector>

namespace velto::pluginhost {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Only ASCII letters change; every other byte, UTF-8 bytes included, passes through as it is.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Every separator yields a part, so "a..b" gives "a", "" and "b", and empty text gives one empty
// part; the result is never empty.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// RFC 3986 character classes.
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }
bool isQueryChar(char c) { return isPathChar(c) || c == '?'; }
bool isUserInfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }

// Keeps what the component allows and existing percent escapes; escapes every other byte.
template <typename Allowed>
std::string encoded(std::string_view text, Allowed allowed) {
  // Example: "a b%zz%41" becomes "a%20b%25zz%41": the space is escaped, a "%" without two hex
  // digits after it becomes "%25", and the valid escape stays. Bytes of 0x80 and above are always
  // escaped, in uppercase hex.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
      out.push_back(c);
    } else if (c != '%' && static_cast<unsigned char>(c) < 0x80 && allowed(c)) {
      out.push_back(c);
    } else {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    }
  }
  return out;
}

// One reference split into its RFC 3986 components, each percent-encoded.
struct Reference {
  // The optional members tell an absent part from an empty one: "a?#" has an empty query and an
  // empty fragment, while "a" has neither.
  std::optional<std::string> scheme;
  bool hasAuthority = false;
  std::string userinfo;
  bool hasUserinfo = false;
  std::string host;  // without the brackets of an IP literal
  bool ipLiteral = false;
  std::optional<uint64_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// A scheme starts with an ASCII letter and goes on with letters, digits, "+", "-" or "."; empty
// text fails.
bool isSchemeText(std::string_view text) {
  if (text.empty() || !isAlpha(text.front())) return false;
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool splitAuthority(std::string_view authority, Reference& ref) {
  ref.hasAuthority = true;
  // The last "@" ends the userinfo, so in "a@b@host" the userinfo is "a@b", whose inner "@" is
  // escaped to "%40".
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    ref.hasUserinfo = true;
    ref.userinfo = encoded(authority.substr(0, at), isUserInfoChar);
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      // Only a port may follow the closing bracket; any other text after "]" makes the authority
      // invalid.
      if (rest.front() != ':') return false;
      hasPort = true;
      port = rest.substr(1);
    }
    if (host.empty()) return false;
    // An address starting with "v" or "V" may hold unreserved, sub-delimiter and ":" characters;
    // any other is limited to hex digits, ":" and "."; parse later keeps only what inet_pton reads
    // as IPv6.
    const bool future = host.front() == 'v' || host.front() == 'V';
    for (char c : host) {
      const bool ok = future ? (isUnreserved(c) || isSubDelim(c) || c == ':') : (isHex(c) || c == ':' || c == '.');
      if (!ok) return false;
    }
    ref.ipLiteral = true;
    ref.host = std::string(host);
  } else {
    // The last ":" splits off the port, so "a:b:80" leaves host "a:b", which then fails because
    // ":" is no reg-name character.
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      hasPort = true;
      port = authority.substr(colon + 1);
    }
    // A host keeps its escapes and gets escapes for bytes beyond ASCII; other ASCII that a host
    // can't hold makes the reference invalid.
    for (size_t i = 0; i < host.size(); ++i) {
      const char c = host[i];
      if (static_cast<unsigned char>(c) >= 0x80) continue;
      if (c == '%' && i + 2 < host.size() && isHex(host[i + 1]) && isHex(host[i + 2])) continue;
      if (!isRegNameChar(c)) return false;
    }
    ref.host = encoded(host, isRegNameChar);
  }
  // A ":" with nothing after it, as in "host:", sets no port.
  if (hasPort && !port.empty()) {
    uint64_t value = 0;
    for (char c : port) {
      if (!isDigit(c)) return false;
      value = value * 10 + static_cast<uint64_t>(c - '0');
      // Stopping past 0xFFFFFFFF keeps a long run of digits from overflowing; values above 65535
      // are refused later in parse.
      if (value > 0xFFFFFFFFull) return false;
    }
    ref.port = value;
  }
  return true;
}

std::optional<Reference> splitReference(std::string_view text) {
  Reference ref;
  const size_t colon = text.find(':');
  const size_t delimiter = text.find_first_of("/?#");
  // A colon counts only before the first "/", "?" or "#", so "a/b:c" is a relative path while
  // "1a:b" is refused.
  if (colon != std::string_view::npos && (delimiter == std::string_view::npos || colon < delimiter)) {
    // A first segment with ":" must be a scheme; a relative path can't hold one.
    if (!isSchemeText(text.substr(0, colon))) return std::nullopt;
    ref.scheme = lowered(text.substr(0, colon));
    text = text.substr(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    // The authority runs from after "//" to the next "/", "?" or "#", or to the end; the path
    // keeps its leading "/".
    const size_t end = text.find_first_of("/?#", 2);
    const std::string_view authority = text.substr(2, end == std::string_view::npos ? text.npos : end - 2);
    if (!splitAuthority(authority, ref)) return std::nullopt;
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  }
  // The fragment is cut off before the query is looked for, so a "?" after "#" stays in the
  // fragment.
  const size_t hash = text.find('#');
  if (hash != std::string_view::npos) {
    ref.fragment = encoded(text.substr(hash + 1), isQueryChar);
    text = text.substr(0, hash);
  }
  const size_t question = text.find('?');
  if (question != std::string_view::npos) {
    ref.query = encoded(text.substr(question + 1), isQueryChar);
    text = text.substr(0, question);
  }
  ref.path = encoded(text, isPathChar);
  return ref;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string input) {
  std::string output;
  std::string_view in = input;
  while (!in.empty()) {
    // Example: "/a/b/../c" appends "/a" and "/b", then "/../c" becomes "/c" and drops "/b" from
    // the output, giving "/a/c".
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      if (in == "/..") {
        in = "/";
      } else {
        in.remove_prefix(3);
      }
      const size_t last = output.rfind('/');
      output.erase(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const std::string_view segment = in.substr(0, next);
      output.append(segment);
      in.remove_prefix(segment.size());
    }
  }
  return output;
}

std::string merge(const Reference& base, const std::string& path) {
  // A base with an authority and empty path merges as if its path were "/"; otherwise the base's
  // last segment is replaced, so base "/a/b" and "c" give "/a/c", and a base path without "/"
  // yields the reference path alone.
  if (base.hasAuthority && base.path.empty()) return "/" + path;
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

// RFC 3986 section 5.2.2 (strict). A reference with its own scheme is taken as it stands.
Reference resolve(const Reference& ref, const Reference& base) {
  if (ref.scheme) return ref;
  Reference target;
  // A reference with its own authority keeps its host, port, path and query; otherwise userinfo,
  // host and port come from the base.
  if (ref.hasAuthority) {
    target = ref;
    target.path = removeDotSegments(ref.path);
  } else {
    target = base;
    // An empty reference path keeps the base path, and the base query too unless the reference
    // brings one, as "?x" does.
    if (ref.path.empty()) {
      if (ref.query) target.query = ref.query;
    } else {
      target.path = removeDotSegments(ref.path.front() == '/' ? ref.path : merge(base, ref.path));
      target.query = ref.query;
    }
  }
  target.scheme = base.scheme;
  // The base's fragment, copied with the rest of the base, is always replaced by the reference's,
  // even an absent one.
  target.fragment = ref.fragment;
  return target;
}

}  // namespace

// Special schemes are the five with a default port plus "file".
bool PluginURLParser::isSpecial(std::string_view scheme) {
  return defaultPort(scheme).has_value() || scheme == "file";
}

std::optional<int> PluginURLParser::defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::string PluginURLParser::cleaned(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  size_t start = 0, end = out.size();
  while (start < end && static_cast<unsigned char>(out[start]) <= 0x20) ++start;
  while (end > start && static_cast<unsigned char>(out[end - 1]) <= 0x20) --end;
  return out.substr(start, end - start);
}

std::optional<std::string> PluginURLParser::scheme(std::string_view text) {
  // The candidate is everything before the first ":", so a "/", "?" or "#" before it makes the
  // text fail as a scheme.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view candidate = text.substr(0, colon);
  if (!isSchemeText(candidate)) return std::nullopt;
  return lowered(candidate);
}

std::string PluginURLParser::withForwardSlashes(std::string_view text) {
  std::string out(text);
  const size_t end = out.find_first_of("?#");
  for (size_t i = 0; i < out.size() && i < end; ++i) {
    if (out[i] == '\\') out[i] = '/';
  }
  return out;
}

bool PluginURLParser::hasOpaquePath(std::string_view text, std::string_view scheme) {
  if (isSpecial(scheme)) return false;
  // The rest after "scheme:" is opaque unless it starts with "/", as in "mailto:x"; min keeps
  // substr from running past short text.
  const std::string_view rest = text.substr(std::min(text.size(), scheme.size() + 1));
  return rest.empty() || rest.front() != '/';
}

bool PluginURLParser::isSingleDot(std::string_view segment) {
  const std::string s = lowered(segment);
  return s == "." || s == "%2e";
}

bool PluginURLParser::isDoubleDot(std::string_view segment) {
  const std::string s = lowered(segment);
  return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

std::string PluginURLParser::withoutDotSegments(std::string_view path) {
  // An empty or relative path, such as the opaque "x" of "mailto:x", comes back unchanged.
  if (path.empty() || path.front() != '/') return std::string(path);
  // Empty segments are kept, so "//" inside a path survives.
  const std::vector<std::string_view> segments = splitKeepingEmpty(path.substr(1), '/');
  std::vector<std::string_view> output;
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (isDoubleDot(segments[i])) {
      if (!output.empty()) output.pop_back();
      // A dot segment at the end leaves an empty last segment so the path ends in "/": "/a/b/.."
      // gives "/a/", and "/.." gives "/".
      if (last) output.emplace_back();
    } else if (isSingleDot(segments[i])) {
      if (last) output.emplace_back();
    } else {
      output.push_back(segments[i]);
    }
  }
  std::string out = "/";
  for (size_t i = 0; i < output.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(output[i]);
  }
  return out;
}

namespace {

std::vector<std::string_view> hostParts(std::string_view host) {
  std::vector<std::string_view> parts = splitKeepingEmpty(host, '.');
  // Only one trailing empty label, from a final ".", is dropped: "1.2.3.4." has four parts, and
  // "a.." keeps "a" and "". The result is never empty.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

}  // namespace

bool PluginURLParser::endsInNumber(std::string_view host) {
  const std::vector<std::string_view> parts = hostParts(host);
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && isDigit(c);
  if (digits) return true;
  // A "0x" label counts as a number even with no hex digits after it, as in "a.0x".
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!isHex(c)) return false;
    }
    return true;
  }
  return false;
}

std::optional<uint64_t> PluginURLParser::ipv4Number(std::string_view part) {
  // "0x" means hex and a leading "0" with more digits means octal, so "0x7F" is 127, "017" is 15
  // and "08" fails its digit check.
  if (part.empty() || part.size() > 32) return std::nullopt;
  const std::string s = lowered(part);
  std::string_view digits = s;
  unsigned base = 10;
  if (digits.substr(0, 2) == "0x") {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits.front() == '0') {
    base = 8;
    digits.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (isDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    if (value > (UINT64_MAX - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

std::optional<std::string> PluginURLParser::canonicalIPv6(std::string_view host) {
  uint8_t bytes[16];
  if (!::inet_pton(AF_INET6, std::string(host).c_str(), bytes)) return std::nullopt;
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // Only a run of at least two zero pieces is compressed, and the first of equally long runs wins
  // because the comparison is strict.
  int compress = -1, longest = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && pieces[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i < 7) out += ':';
  }
  return out;
}

std::optional<std::string> PluginURLParser::canonicalIPv4(std::string_view host) {
  const std::vector<std::string_view> parts = hostParts(host);
  if (parts.empty() || parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = ipv4Number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<PluginURL> PluginURLParser::parse(std::string_view rawInput, std::optional<std::string_view> rawBase) {
  std::string input = cleaned(rawInput);
  std::string effectiveScheme;
  std::optional<Reference> baseRef;
  if (rawBase) {
    std::string base = cleaned(*rawBase);
    const auto baseScheme = scheme(base);
    if (!baseScheme) return std::nullopt;
    // The base is parsed in full first, so an invalid base fails the whole parse and an empty
    // input can return the base's own result.
    const auto baseParsed = parse(base);
    if (!baseParsed) return std::nullopt;
    if (isSpecial(*baseScheme)) base = withForwardSlashes(base);
    if (const auto own = scheme(input)) {
      effectiveScheme = *own;
    } else {
      if (input.empty()) {
        PluginURL result = *baseParsed;
        result.hash.clear();
        return result;
      }
      // A non-special base with an opaque path, as "mailto:x", only takes a reference that starts
      // with "#".
      if (!isSpecial(*baseScheme) && hasOpaquePath(base, *baseScheme) && input.front() != '#') return std::nullopt;
      effectiveScheme = *baseScheme;
    }
    baseRef = splitReference(base);
    if (!baseRef) return std::nullopt;
  } else {
    const auto own = scheme(input);
    if (!own) return std::nullopt;
    effectiveScheme = *own;
  }
  // Backslashes are rewritten by the scheme that will apply, the input's own or else the base's.
  if (isSpecial(effectiveScheme)) input = withForwardSlashes(input);

  auto ref = splitReference(input);
  if (!ref) return std::nullopt;
  // An input with its own scheme passes resolve unchanged.
  const Reference target = baseRef ? resolve(*ref, *baseRef) : *ref;
  if (!target.scheme || target.scheme->empty()) return std::nullopt;

  PluginURL url;
  const std::string& s = *target.scheme;
  url.protocol = s + ":";
  url.special = isSpecial(s);
  url.authority = target.hasAuthority;

  std::string host = target.host;
  if (target.ipLiteral) {
    // Only an IPv6 address stands in brackets; anything else would read back as another host.
    const auto v6 = canonicalIPv6(host);
    if (!v6) return std::nullopt;
    host = *v6;
  }
  if (url.special) {
    // Lowering runs after percent-encoding, so a special host's escape such as "%C3" ends as
    // "%c3".
    host = lowered(host);
    if (s == "file") {
      if (host == "localhost") host.clear();
    } else {
      if (host.empty()) return std::nullopt;
      if (!target.ipLiteral && endsInNumber(host)) {
        const auto v4 = canonicalIPv4(host);
        if (!v4) return std::nullopt;
        host = *v4;
      }
    }
  }
  url.hostname = host;

  if (target.port) {
    if (*target.port > 65535) return std::nullopt;
    const auto standard = defaultPort(s);
    if (!standard || static_cast<uint64_t>(*standard) != *target.port) url.port = std::to_string(*target.port);
  }

  url.pathname = withoutDotSegments(target.path);
  // A special URL with an authority always has at least "/" as its path.
  if (url.authority && url.special && url.pathname.empty()) url.pathname = "/";
  if (target.query && !target.query->empty()) url.search = "?" + *target.query;
  if (target.fragment && !target.fragment->empty()) url.hash = "#" + *target.fragment;
  if (target.hasUserinfo) {
    // The first ":" divides username from password, so a password may itself hold ":"; without
    // one, substr(0, npos) makes the whole userinfo the username.
    const size_t colon = target.userinfo.find(':');
    url.username = target.userinfo.substr(0, colon);
    if (colon != std::string::npos) url.password = target.userinfo.substr(colon + 1);
  }
  return url;
}

}  // namespace velto::pluginhost
