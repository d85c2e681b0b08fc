// What the Riredo window's hot key needs of the menus until they are built: the menu item of the
// command "newRiredoVelto" without argument. The main menu's item when it has one (an item whose
// identifier is "velto.command.newRiredoVelto", no argument and not an alternate), else the
// command's default shortcut from the command table: "n" with Option and Command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace CommandMenu {

struct KeyEquivalent {
  std::string key;
  uint64_t modifierMask;
};

std::optional<KeyEquivalent> newRiredoVeltoItem();

}  // namespace CommandMenu
