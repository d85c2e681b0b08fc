// What the menus need of focus and input until that subsystem lands here: no focus handoff is
// begun for a command (so command events carry the generation only when window management's
// seam has one), no gate holds edit actions, nothing is counted, and no field copies a full URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/window.h"

namespace MenusFocus {

// Takes the begun generation (none afterwards).
std::optional<int64_t> takeBegun();
// Begins a handoff in the window for a command that moves focus; answers nothing here.
void begin(const appkit::WindowRef& window);
bool gatesKeyWindow();
// Whether a gate takes the edit action to replay it later.
bool defers(const std::string& action);
void countEditKeyAck(const std::string& name);
// The full URL an address field copies instead of its shortened text.
std::optional<std::string> fieldCopyURL(const runtime::Id& responder);

}  // namespace MenusFocus
