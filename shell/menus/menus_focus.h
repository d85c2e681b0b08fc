// What the menus ask of focus and input: the focus handoff a focus-moving command begins (its
// generation goes out with the command event), the gate that holds edit actions while focus is
// moving, the counts of edit keys acknowledged, the full URL an address field copies, the inline
// suggestion settled before a text undo, and the report of a paste nothing took.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/appkit/text_view.h"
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
// Turns an inline suggestion's kept typing into real typing before the editor undoes or redoes,
// so the undo works on what the user typed, never on the suggestion.
void settleInline(const appkit::TextViewRef& editor);
// Whether the action is one of the pastes.
bool isPaste(const std::string& action);
// Tells the UI a paste found no taker in a text editor: reason "refused", the responder's class
// name ("nil" for none) only on the first such report of the process.
void reportPasteRefused(const runtime::Id& responder);

}  // namespace MenusFocus
