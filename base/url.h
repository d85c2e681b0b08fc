// The one reader of URL text: splits an absolute URL into scheme, user, host (an IPv6 address
// keeps its brackets), port, path, query and fragment, and answers its origin and, for a "file:"
// URL, the local path with its escapes decoded; reads the scheme of any text and resolves a
// reference against a base. Every part of the program that takes a URL apart does it here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::url {

struct URL {
  std::string scheme;                     // lower-cased
  bool hasAuthority = false;              // "//" followed the scheme's colon
  std::optional<std::string> user;        // before "@" (and before a ":" in it), as written
  std::optional<std::string> password;    // after that ":", as written
  std::string host;                       // lower-cased ASCII; "[...]" for an IPv6 address; may be empty
  std::optional<uint16_t> port;           // the digits after the host's ":"
  bool emptyPort = false;                 // a ":" with no digits after the host, which names no port
  std::string path;                       // as written, up to "?" or "#"
  std::optional<std::string> query;       // after "?", without it
  std::optional<std::string> fragment;    // after "#", without it

  // The host without the brackets of an IPv6 address.
  std::string bareHost() const;
  // The port, else the scheme's default (80 for http and ws, 443 for https and wss).
  std::optional<uint16_t> effectivePort() const;
  // "scheme://host" and ":port" when a port is given that isn't the scheme's default; empty
  // without a host.
  std::string origin() const;
  // The host and ":port" whenever a port is written, even the scheme's default.
  std::string hostAndPort() const;
  // "scheme://" and hostAndPort(): the origin as the address wrote it, where a stored address or
  // an engine's own origin text keeps a default port; empty without a host.
  std::string originWithPort() const;
  // The URL written back from its parts: scheme and host as read (lower-cased), a port as its
  // number, a ":" kept for an empty port, everything else as written.
  std::string text() const;
  // The local path of a "file:" URL with no host or "localhost" and an absolute path, its
  // escapes decoded; none for any other URL or a path holding a NUL once decoded.
  std::optional<std::string> filePath() const;
};

// None for text that doesn't begin with a scheme (a letter, then letters, digits, "+", "-" or
// ".", then ":"), an authority whose "[" has no "]" or holds anything but hex digits, ":" and
// ".", a port that isn't digits or is above 65535, or a host with a blank, a control character
// or one of "<>\^|[]". Nothing else is checked: the path, query and fragment stay as written.
std::optional<URL> parse(std::string_view text);
// The same, except that a port of digits above 65535 reads as no port: the host of a security
// origin whose port is out of range still counts.
std::optional<URL> parseIgnoringPortRange(std::string_view text);

// The text before its fragment, that is before its first "#"; text with none is returned whole.
// Any text is cut, URL or not, the way a page address is compared or stored.
std::string_view withoutFragment(std::string_view text);
// Two addresses that differ at most in their fragments: the same document.
bool equalIgnoringFragment(std::string_view a, std::string_view b);
// The text before its query or fragment, that is before its first "?" or "#"; any text is cut,
// URL or not, the way an address is shown without what it carries.
std::string_view withoutQuery(std::string_view text);
// The text as written with the user and password taken out of its authority; text that names
// neither, or isn't a URL, is returned whole.
std::string withoutCredentials(std::string_view text);

// How scheme() reads what comes before the first ":".
enum class SchemeRule {
  checked,     // a letter, then letters, digits, "+", "-" or ".": the scheme as parse() reads it
  characters,  // letters, digits, "+", "-" and "." in any order, so a digit or a sign may lead
  loose,       // whatever it holds, even nothing: a link from outside sorted by what it names
};
// The text's scheme lower-cased: what comes before its first ":" when the rule takes it. None for
// text without a ":", and, unless the rule is loose, for nothing or other characters before it.
std::optional<std::string> scheme(std::string_view text, SchemeRule rule = SchemeRule::checked);

// What a "data:" URL carries: the text after its first ",", as written (base64 or escaped);
// none for text that doesn't begin "data:" or has no ",".
std::optional<std::string_view> dataContent(std::string_view text);

// The text after its last "/", a query or fragment included; text with none is returned whole.
// Any text is cut, URL or not, the way a download keeps the name its address ends with.
std::string_view lastSegment(std::string_view text);

// A reference resolved against a base the way a redirect's address is: a reference with a
// scheme stands alone, "//host/p", "/p", "p", "?q" and "" take what they lack from the base, and
// "." and ".." segments are taken out; fragments are dropped, everything else stays as written.
// None for a base without a scheme. Nothing else is checked: parse() reads the result.
std::optional<std::string> resolve(std::string_view base, std::string_view reference);

// The scheme's default port: 80 for "http" and "ws", 443 for "https" and "wss".
std::optional<uint16_t> defaultPort(std::string_view scheme);

// "scheme://host:port" from parts as an engine reports them: scheme and host lower-cased, a host
// holding ":" put in brackets unless it is already, the port only when it is 1 or more.
std::string originOf(std::string_view scheme, std::string_view host, int64_t port = 0);

}  // namespace velto::url
