// Origin text (the scheme, the host and a port where it isn't the scheme's default) of a URL or of
// a web content security origin, as site permissions, notifications, logins and autofill key it.
// Only "http" (80) and "https" (443) have default ports here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pages {

namespace Origins {

// None for text without a scheme or without a host.
std::optional<std::string> of(std::string_view url);
// A security origin as the web engine reports it: port 0 stands for the protocol's default.
std::string of(std::string_view protocol, std::string_view host, int64_t port);
// None when the protocol or the host is empty; otherwise of(protocol, host, port).
std::optional<std::string> site(std::string_view protocol, std::string_view host, int64_t port);
// The URL's host, lower-cased, as it is written (brackets of an IPv6 address kept); none when
// the text has no scheme or no host.
std::optional<std::string> host(std::string_view url);

}  // namespace Origins

}  // namespace pages
