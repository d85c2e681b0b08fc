/*
 * Implements the shared key helpers. `KeyEquivalentMenu::performKeyEquivalent` publishes its event
 * through a scoped `Handling` while the base menu runs, so `dispatches` can see which key event
 * triggered a command. When no menu event is published, `dispatches` falls back to the event the
 * caller gives. `matches` compares an item's stored shortcut with a key event and allows for
 * layout and Shift differences.
 */
#include "shell/menus/key_equivalents.h"

#include <cctype>

#include "base/strings.h"
#include "platform/appkit/application.h"
#include "shell/menus/command_table.h"

std::shared_ptr<KeyEquivalentMenu> KeyEquivalentMenu::make(std::string title) {
  auto menu = std::make_shared<KeyEquivalentMenu>();
  menu->title = std::move(title);
  return menu;
}

bool KeyEquivalentMenu::performKeyEquivalent(const appkit::EventRef& event) {
  // The event stays published only until this function returns; nested handling restores the outer
  // event.
  KeyRepeatGate::Handling handling(event);
  return NSMenu::performKeyEquivalent(event);
}

namespace KeyRepeatGate {

appkit::EventRef& keyEquivalentEvent() {
  static appkit::EventRef event;
  return event;
}

const std::set<std::string>& ignoredCommands() {
  static const std::set<std::string> ids = {"focusCommandBar"};
  return ids;
}

bool dispatches(const std::string& command, const appkit::EventRef& fallback) {
  appkit::EventRef event = keyEquivalentEvent() ? keyEquivalentEvent() : fallback;
  // With no event at all, the command always runs.
  if (!event) return true;
  // Only auto-repeated keyDown events are dropped, and only for commands in `ignoredCommands`.
  return !(event->type() == appkit::NSEventType::keyDown && event->isARepeat() && ignoredCommands().count(command));
}

}  // namespace KeyRepeatGate

namespace {

bool hasCase(const std::string& text) {
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace

namespace KeyEquivalentMatch {

bool matches(const appkit::NSMenuItem& item, const appkit::NSEvent& event) {
  std::string plain = event.charactersIgnoringModifiers();
  // The characters with only Command applied can differ from the plain ones on some keyboard
  // layouts; an empty result falls back to the plain characters.
  std::string commandChars = event.charactersByApplyingModifiers(event.modifierFlags() & appkit::NSEventModifierFlags::command);
  if (commandChars.empty()) commandChars = plain;
  uint64_t flags = event.modifierFlags() & kShortcutModifiers;
  CommandTable::Shortcut stored = CommandTable::storedForm({item.keyEquivalent, item.keyEquivalentModifierMask});
  const std::string& key = stored.key;
  uint64_t mask = stored.mods & kShortcutModifiers;
  if (key.empty() || plain.empty()) return false;
  // The exact case: modifiers are equal and the key equals either form of the typed characters,
  // lowercased.
  if (mask == flags && (key == velto::strings::lowerASCII(plain) || key == velto::strings::lowerASCII(commandChars))) return true;
  // The Shift-tolerant case applies only when both character forms agree and contain no letters.
  // It then accepts the event when the plain characters equal the key and the event carries Shift
  // on top of the item's modifiers.
  if (plain == commandChars) return false;
  if (hasCase(plain)) return false;
  return key == plain && flags == (mask | appkit::NSEventModifierFlags::shift);
}

}  // namespace KeyEquivalentMatch

namespace GlobalChordRule {

bool isFunctionKey(const std::string& key) {
  // U+F704..U+F726 in UTF-8: EF 9C 84 .. EF 9C A6.
  if (key.size() != 3) return false;
  auto b = reinterpret_cast<const unsigned char*>(key.data());
  return b[0] == 0xEF && b[1] == 0x9C && b[2] >= 0x84 && b[2] <= 0xA6;
}

}  // namespace GlobalChordRule
