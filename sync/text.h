// Small text helpers of the sync app side: UTF-8 validity, the "invalid sequences replaced"
// decoding the UI receives, and the system's text for an errno value.
#pragma once

#include <string>
#include <string_view>

namespace sync_app::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view bytes);
// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD.
std::string lenientUTF8(std::string_view bytes);
std::string errnoText(int error);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string lowerASCII(std::string_view s);
// The extension after the last "." of the last component, or empty.
std::string extension(std::string_view name);
// The last path component ("" for "/").
std::string lastComponent(std::string_view path);

}  // namespace sync_app::text
