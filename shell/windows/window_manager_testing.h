// Test hooks of the window registry: a window a test made, registered under an id as an open
// would leave it (no observations, shown), a window opened and focused as the UI opens one (for
// probe programs, which want the window back), and the registry's singletons back to new.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/window.h"
#include "shell/declared_records.h"

namespace window_management::testing {

void registerWindow(const std::string& id, const appkit::WindowRef& window,
                    shell::WindowKind kind = shell::WindowKind::browser, bool incognito = false);
// The UI's browser window for the id, of the profile (none: the default one), opened with focus.
appkit::WindowRef openWindow(const std::string& id, const std::optional<std::string>& profile = std::nullopt);
// Empties the registry, the full-screen lifecycle, the Riredo handoff, hot key and Handoff.
void reset();

}  // namespace window_management::testing
