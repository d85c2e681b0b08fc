// What the engine services need of the engine page view: the origin of an address as the
// engine's tab class computes it.
#pragma once

#include <optional>
#include <string>

namespace velto_web_view {

// None when the engine gives an empty origin.
std::optional<std::string> OriginOf(const std::string& url);

}  // namespace velto_web_view
