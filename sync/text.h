// Small text helpers of the sync app side: prefixes and suffixes, file extensions and last path
// components, and the system's text for an errno value.
#pragma once

#include <string>
#include <string_view>

namespace sync_app::text {

std::string errnoText(int error);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
// The extension after the last "." of the last component, or empty.
std::string extension(std::string_view name);
// The last path component ("" for "/").
std::string lastComponent(std::string_view path);

}  // namespace sync_app::text
