// What window management needs of focus and input until it is built: the type-ahead hold keeps
// no keys (a window made key at its reveal gets what the user types from then on), and no focus
// handoff has begun, so command events carry no focus generation.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/appkit/window.h"

namespace TypeAheadHold {
void hold(const appkit::WindowRef& window);
void keyed(const appkit::WindowRef& window);
void end(bool send);
appkit::WindowRef heldWindow();
}  // namespace TypeAheadHold

namespace FocusHandoff {
// The generation the last handoff began, taken (none afterwards).
std::optional<int64_t> takeBegun();
}  // namespace FocusHandoff
