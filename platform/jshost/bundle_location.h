// Where the UI bundle is: a location set at run time (UI_BUNDLE), or the main bundle's resource
// "main.jsbundle". Private to the host.
#pragma once

#include <optional>
#include <string>

namespace jshost::detail {

// The file named by UI_BUNDLE, when that is set and not empty.
std::optional<std::string> runTimeBundleLocation();
// The main bundle's resource "main" with the extension "jsbundle", when it has one.
std::optional<std::string> mainBundleResource();
// The first of the two.
std::optional<std::string> bundleLocation();

}  // namespace jshost::detail
