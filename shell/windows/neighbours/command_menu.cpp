/*
 * Searches the menu tree depth first, testing each item before its submenu, so a match higher up
 * wins over one nested below it.
 */
#include "shell/windows/neighbours/command_menu.h"

#include <any>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"

namespace CommandMenu {

namespace {

bool hasArgument(const appkit::NSMenuItem& item) {
  // The argument counts as present only when representedObject holds a non-empty std::string; any
  // other stored type, or nothing, means no argument.
  const std::string* arg = std::any_cast<std::string>(&item.representedObject);
  return arg && !arg->empty();
}

std::optional<KeyEquivalent> search(const appkit::MenuRef& menu) {
  if (!menu) return std::nullopt;
  for (const auto& item : menu->items()) {
    if (item->identifier == "velto.command.newRiredoVelto" && !hasArgument(*item) && !item->isAlternate)
      return KeyEquivalent{item->keyEquivalent, item->keyEquivalentModifierMask};
    if (auto found = search(item->submenu())) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyEquivalent> newRiredoVeltoItem() {
  if (auto found = search(appkit::NSApplication::shared().mainMenu())) return found;
  return KeyEquivalent{"n", appkit::NSEventModifierFlags::option | appkit::NSEventModifierFlags::command};
}

}  // namespace CommandMenu
