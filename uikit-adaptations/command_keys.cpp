/*
 * Lets the UI take Enter, Escape, Tab and Backspace before a text input performs the matching
 * editing command. keyNameOfCommand maps a command selector to a key name.
 * VeltoCommandKeyHandledByJS applies the gates: a current key-down, no marked text, a declared
 * key, repeat and empty-text rules. It then asks the delegate's textInputShouldHandleKeyEvent.
 * install wraps both delegate adapters' doCommandBySelector methods: when the UI takes the key
 * they return true and skip the previous implementation.
 */
#include "uikit-adaptations/command_keys.h"

#include "platform/appkit/application.h"
#include "platform/modules/multiline_text_input.h"
#include "platform/modules/text_input.h"
#include "platform/runtime/replace_method.h"

namespace uikit::command_keys {

// Only these six commands map to a key; any other command gives "", which makes
// VeltoCommandKeyHandledByJS return false.
std::string keyNameOfCommand(const std::string& command) {
  if (command == "cancelOperation:") return "Escape";
  if (command == "insertNewline:" || command == "insertNewlineIgnoringFieldEditor:") return "Enter";
  if (command == "insertTab:" || command == "insertBacktab:") return "Tab";
  if (command == "deleteBackward:") return "Backspace";
  return "";
}

bool VeltoCommandKeyHandledByJS(const runtime::Id& delegate, appkit::NSTextView& textView, const std::string& command) {
  std::string key = keyNameOfCommand(command);
  appkit::EventRef event = appkit::NSApplication::shared().currentEvent();
  // A missing delegate, an unmapped command, or marked text from a composing input method all
  // leave the command to the input.
  if (!delegate || key.empty() || textView.hasMarkedText()) return false;
  // A command from a menu or an accessibility action has no current key-down, so it is not
  // offered.
  if (!event || event->type() != appkit::NSEventType::keyDown) return false;
  // The key must be one the input declared; a delegate that lacks the selector counts as not
  // declaring it.
  if (!delegate->responds(modules::sel::hasKeyDownEventOrKeyUpEvent) ||
      !delegate->send(modules::sel::hasKeyDownEventOrKeyUpEvent, key))
    return false;
  // A repeating Escape is swallowed without asking the delegate again, so a held Escape reaches
  // the UI once.
  if (key == "Escape" && event->isARepeat()) return true;
  // Backspace is left to the input while it has text to delete.
  if (key == "Backspace" && !textView.string().empty()) return false;
  if (!delegate->responds(modules::sel::textInputShouldHandleKeyEvent)) return false;
  // The result is the negation of the delegate's answer for the current event.
  return !delegate->send(modules::sel::textInputShouldHandleKeyEvent, event);
}

void install() {
  static bool installed = [] {
    velto_runtime::ReplaceMethod(
        &modules::BackedTextFieldDelegateAdapter::runtimeClass(), modules::sel::controlTextViewDoCommandBySelector,
        [](auto previous) {
          return runtime::Implementation<bool(const runtime::Id&, const runtime::Id&, const std::string&)>(
              [previous](runtime::Object& o, const runtime::Id& control, const runtime::Id& textView,
                         const std::string& command) {
                auto& adapter = static_cast<modules::BackedTextFieldDelegateAdapter&>(o);
                // A text view argument that is not an NSTextView skips the check.
                if (auto text = std::dynamic_pointer_cast<appkit::NSTextView>(textView);
                    text && VeltoCommandKeyHandledByJS(adapter.textInputDelegate(), *text, command))
                  return true;
                // With no previous implementation the answer is false, and the command is not
                // marked as handled.
                return previous ? previous(o, control, textView, command) : false;
              });
        });
    // The multi-line input's adapter: the text view doing the editing is the input's own.
    velto_runtime::ReplaceMethod(
        &modules::BackedTextViewDelegateAdapter::runtimeClass(), modules::sel::textViewDoCommandBySelector,
        [](auto previous) {
          return runtime::Implementation<bool(const runtime::Id&, const std::string&)>(
              [previous](runtime::Object& o, const runtime::Id& textView, const std::string& command) {
                auto& adapter = static_cast<modules::BackedTextViewDelegateAdapter&>(o);
                if (auto text = std::dynamic_pointer_cast<appkit::NSTextView>(textView);
                    text && VeltoCommandKeyHandledByJS(adapter.textInputDelegate(), *text, command))
                  return true;
                return previous ? previous(o, textView, command) : false;
              });
        });
    return true;
  }();
  (void)installed;
}

}  // namespace uikit::command_keys
