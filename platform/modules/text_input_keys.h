// The key events of the UI's text inputs, shared by the single-line and the multi-line input:
// the UI lists the keys it takes itself ("validKeysDown") and gets each of them as an
// "onKeyDown" event, at most once per system event.
#pragma once

#include <string>
#include <vector>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"
#include "platform/modules/view.h"

namespace modules {

// Whether the UI listed the key among those it takes.
bool listsKey(const std::vector<std::string>& keysDown, const std::string& key);

// The UI's name of a key event's key: "Enter", "Escape", "Tab", "Backspace", else its characters.
std::string keyNameOfEvent(const appkit::NSEvent& event);

// The input's `textInputShouldHandleKeyEvent:`: sends a key-down to the UI as "onKeyDown" (once
// per event, however often it is offered) and answers false when the UI listed its key; held
// Escape on an input that lists "Escape" answers false without telling the UI again. True for
// anything else.
bool deliverKeyEvent(const std::vector<std::string>& keysDown, const EventDispatcher& onKeyDown,
                     const appkit::EventRef& event);

}  // namespace modules
