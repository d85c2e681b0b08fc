// Text conversions at the host's edges: bytes from the channel decoded leniently as UTF-8, and
// JavaScript's UTF-16 text turned into UTF-8 with lone surrogates replaced by U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velto::pluginhost::text {

// Every invalid sequence becomes one U+FFFD, by the web's UTF-8 decoder rules.
std::u16string utf16FromUTF8Lenient(std::string_view bytes);
// Nothing when the bytes aren't valid UTF-8.
std::optional<std::u16string> utf16FromUTF8Strict(std::string_view bytes);
std::string utf8FromUTF16(std::u16string_view units);

}  // namespace velto::pluginhost::text
