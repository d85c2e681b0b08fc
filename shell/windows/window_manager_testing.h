// Test hooks of the window registry: a window a test made, registered under an id as an open
// would leave it (no observations, shown), and the registry's singletons back to new.
#pragma once

#include <string>

#include "platform/appkit/window.h"
#include "shell/declared_records.h"

namespace window_management::testing {

void registerWindow(const std::string& id, const appkit::WindowRef& window,
                    shell::WindowKind kind = shell::WindowKind::browser, bool incognito = false);
// Empties the registry, the full-screen lifecycle, the Riredo handoff, hot key and Handoff.
void reset();

}  // namespace window_management::testing
