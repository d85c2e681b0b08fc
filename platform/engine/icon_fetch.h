// Icon downloads in a profile's network context: the stand-in engine fetches plain http
// addresses itself (one GET, HTTP/1.0, redirects not followed) and answers nothing for https,
// which it has no network stack for.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/engine/profile.h"

namespace engine {

// The body of a 200 answer of at most `maxBytes`, on a later turn of the main queue; none for
// anything else (another status, a larger body, an unreachable host, a destroyed profile).
void fetchIcon(const ProfileRef& profile, const std::string& url, size_t maxBytes,
               std::function<void(std::optional<std::string> bytes)> completion);

}  // namespace engine
