// Test hooks of the web notifications.
#pragma once

#include <functional>
#include <string>

namespace webkit_notifications::testing {
// Hears each announcement of an origin's shared notification answer (allowed, origin).
std::function<void(bool, const std::string&)>& onAnnounce();
}  // namespace webkit_notifications::testing
