// The URL parser behind a plug-in's URL class: the web's rules where a plug-in meets them
// (special schemes, default ports, backslashes, IPv4 numbers, dot segments) on top of RFC 3986
// splitting and reference resolution.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::pluginhost {

// The fields of one parsed URL, as the prelude's URL class keeps them.
struct PluginURL {
  std::string protocol;  // "https:"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string hostname;
  std::string port;  // empty for none or the scheme's default
  std::string pathname;
  std::string search;  // "?" and the query, or empty
  std::string hash;    // "#" and the fragment, or empty
  bool authority = false;
  bool special = false;
};

class PluginURLParser {
 public:
  // Nothing when the input isn't a valid URL (against `base` when one is given).
  static std::optional<PluginURL> parse(std::string_view input,
                                        std::optional<std::string_view> base = std::nullopt);

  static bool isSpecial(std::string_view scheme);
  static std::optional<int> defaultPort(std::string_view scheme);
  static std::string cleaned(std::string_view text);
  static std::optional<std::string> scheme(std::string_view text);
  static std::string withForwardSlashes(std::string_view text);
  static bool hasOpaquePath(std::string_view text, std::string_view scheme);
  static bool endsInNumber(std::string_view host);
  static std::optional<uint64_t> ipv4Number(std::string_view part);
  static std::optional<std::string> canonicalIPv4(std::string_view host);
  // The bracketed host as the web writes it (lower-case hex, the first longest run of two or more
  // zero pieces as "::"), or nothing when it isn't an IPv6 address.
  static std::optional<std::string> canonicalIPv6(std::string_view host);
  static bool isSingleDot(std::string_view segment);
  static bool isDoubleDot(std::string_view segment);
  static std::string withoutDotSegments(std::string_view path);
};

}  // namespace velto::pluginhost
