// The vocabulary of app commands: the 123 command ids in their fixed order, the menu title of each
// shortcut id and the default keyboard shortcuts (including those of standard AppKit actions,
// written "std:" and the selector). Built once on first use and never changed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CommandTable {

inline constexpr int kCommandCount = 123;

// Every command id (a command's raw value), in declared order.
const std::vector<std::string>& commandIds();
bool isCommand(std::string_view id);

// One default shortcut: the key as a key equivalent's character (letters in lower case) and the
// modifier flags, Shift given as a flag.
struct Shortcut {
  std::string key;
  uint64_t mods = 0;
  bool operator==(const Shortcut&) const = default;
};

// Shortcut id to menu title (132 entries).
const std::map<std::string, std::string>& titles();
// Shortcut id to its default shortcuts, the first the primary (99 entries).
const std::map<std::string, std::vector<Shortcut>>& keys();

// A pair as a menu item shows it: Shift and a lower-case letter become the upper-case letter.
Shortcut keyEquivalentForm(const Shortcut& stored);
// And back: a menu item's upper-case letter becomes the lower-case letter with Shift.
Shortcut storedForm(const Shortcut& shown);

}  // namespace CommandTable
