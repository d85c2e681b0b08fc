#include "shell/menus/menus_focus.h"

#include "platform/appkit/responder.h"
#include "shell/focus/focus_handoff.h"
#include "shell/focus/inline_completion.h"

namespace MenusFocus {

std::optional<int64_t> takeBegun() { return FocusHandoff::takeBegun(); }
void begin(const appkit::WindowRef& window) { FocusHandoff::shared().begin(window); }
bool gatesKeyWindow() { return FocusHandoff::shared().gatesKeyWindow(); }
bool defers(const std::string& action) { return FocusHandoff::shared().defers(action); }
void countEditKeyAck(const std::string& name) { FocusHandoff::shared().countEditKeyAck(name); }
std::optional<std::string> fieldCopyURL(const runtime::Id& responder) {
  return FieldCopy::url(std::dynamic_pointer_cast<appkit::NSResponder>(responder));
}

}  // namespace MenusFocus
