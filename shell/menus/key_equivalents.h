// The small pieces the menus share for keys: the menu class of the menu bar, which lets the
// command dispatch see the key event that chose an item; the gate that drops the auto-repeats of
// the command bar's key; the layout- and Shift-tolerant match of a key event against an item; and
// the test that lets a function key stand alone in a global shortcut. Main thread only.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/menu.h"

// Shift, Control, Option and Command: the modifiers a shortcut of the menus is told apart by.
inline constexpr uint64_t kShortcutModifiers = 0x1E0000;

class KeyEquivalentMenu : public appkit::NSMenu {
 public:
  static std::shared_ptr<KeyEquivalentMenu> make(std::string title = {});
  bool performKeyEquivalent(const appkit::EventRef& event) override;
};

namespace KeyRepeatGate {
// The event a key-equivalent menu is handling, or null.
appkit::EventRef& keyEquivalentEvent();
// Makes an event the one being handled for its lifetime, then puts back the one before.
class Handling {
 public:
  explicit Handling(const appkit::EventRef& event) : saved_(keyEquivalentEvent()) { keyEquivalentEvent() = event; }
  ~Handling() { keyEquivalentEvent() = saved_; }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;

 private:
  appkit::EventRef saved_;
};
const std::set<std::string>& ignoredCommands();
// False for an auto-repeat of a key on a command whose repeats are dropped.
bool dispatches(const std::string& command, const appkit::EventRef& fallback);
}  // namespace KeyRepeatGate

namespace KeyEquivalentMatch {
bool matches(const appkit::NSMenuItem& item, const appkit::NSEvent& event);
}  // namespace KeyEquivalentMatch

namespace GlobalChordRule {
// One scalar from U+F704 to U+F726 (F1 to F35).
bool isFunctionKey(const std::string& key);
}  // namespace GlobalChordRule
