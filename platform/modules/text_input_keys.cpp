/*
 * Turns system key-downs into the UI's key names and sends each one to the UI as "onKeyDown" at
 * most once, however often it is offered. A flag stored on the event itself marks it as sent. The
 * answer tells the input to handle the key (true) or to leave it to the UI (false).
 */
#include "platform/modules/text_input_keys.h"

#include <algorithm>

namespace modules {

namespace {
// Only its address is used, as the key of the sent flag on each event.
const char kDeliveredKey = 0;
}  // namespace

bool listsKey(const std::vector<std::string>& keysDown, const std::string& key) {
  return std::find(keysDown.begin(), keysDown.end(), key) != keysDown.end();
}

std::string keyNameOfEvent(const appkit::NSEvent& event) {
  const std::string& c = event.charactersIgnoringModifiers();
  if (c == "\r") return "Enter";
  if (c == "\x1b") return "Escape";
  if (c == "\t") return "Tab";
  if (c == "\x7f") return "Backspace";
  return c;
}

bool deliverKeyEvent(const std::vector<std::string>& keysDown, const EventDispatcher& onKeyDown,
                     const appkit::EventRef& event) {
  // A null event, or anything other than a key-down, is left to the input.
  if (!event || event->type() != appkit::NSEventType::keyDown) return true;
  std::string key = keyNameOfEvent(*event);
  // A repeating key code 53 on an input that lists "Escape" answers false before the sent check,
  // so its repeats never reach the UI.
  if (event->isARepeat() && event->keyCode() == 53 && listsKey(keysDown, "Escape")) return false;
  // The first offer of an event sets the flag and sends it; later offers of the same event skip
  // the send but still get the answer below.
  if (!event->associatedOr<bool>(&kDeliveredKey, false)) {
    event->setAssociated(&kDeliveredKey, true);
    onKeyDown(velto::Value::object({{"key", velto::Value(key)}}));
  }
  return !listsKey(keysDown, key);
}

}  // namespace modules
