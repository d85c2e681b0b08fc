/*
 * Only takeBegun forwards, to FocusHandoff; the other calls do nothing and answer false or
 * nothing.
 */
#include "shell/menus/neighbours/focus_handoff.h"

#include "shell/windows/neighbours/focus_and_input.h"

namespace MenusFocus {

std::optional<int64_t> takeBegun() { return FocusHandoff::takeBegun(); }
void begin(const appkit::WindowRef&) {}
bool gatesKeyWindow() { return false; }
bool defers(const std::string&) { return false; }
void countEditKeyAck(const std::string&) {}
std::optional<std::string> fieldCopyURL(const runtime::Id&) { return std::nullopt; }

}  // namespace MenusFocus
