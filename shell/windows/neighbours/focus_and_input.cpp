/*
 * TypeAheadHold remembers one window weakly: hold replaces it, keyed clears it only when that same
 * window becomes key, and end clears it whatever its argument.
 */
#include "shell/windows/neighbours/focus_and_input.h"

namespace TypeAheadHold {
namespace {
std::weak_ptr<appkit::NSWindow>& held() {
  static auto* window = new std::weak_ptr<appkit::NSWindow>();
  return *window;
}
}  // namespace
void hold(const appkit::WindowRef& window) { held() = window; }
void keyed(const appkit::WindowRef& window) {
  if (held().lock() == window) held().reset();
}
void end(bool) { held().reset(); }
appkit::WindowRef heldWindow() { return held().lock(); }
}  // namespace TypeAheadHold

namespace FocusHandoff {
std::optional<int64_t> takeBegun() { return std::nullopt; }
}  // namespace FocusHandoff
