// What the menus ask of focus and input: the focus handoff a focus-moving command begins (its
// generation goes out with the command event), the gate that holds edit actions while focus is
// moving, the counts of edit keys acknowledged, and the full URL an address field copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/window.h"

namespace MenusFocus {

// Takes the begun generation (none afterwards).
std::optional<int64_t> takeBegun();
// Begins a handoff in the window for a command that moves focus.
void begin(const appkit::WindowRef& window);
bool gatesKeyWindow();
// Whether a gate takes the edit action to replay it later.
bool defers(const std::string& action);
void countEditKeyAck(const std::string& name);
// The full URL an address field copies instead of its shortened text.
std::optional<std::string> fieldCopyURL(const runtime::Id& responder);

}  // namespace MenusFocus
