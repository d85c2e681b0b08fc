/*
 * Builds the rebindable menu items from the command table. `primaryOf` picks an id's first default
 * shortcut, `putShortcut` turns a stored pair into the form a menu item shows, and the `make`
 * functions set title, action and target around that. `aliasesOf` builds the hidden items for the
 * remaining defaults. Command items all go through the shared menu target with `commandDispatch:`,
 * while standard items keep their selector. The cast helpers recover either kind from a generic
 * menu item reference.
 */
#include "shell/menus/command_item.h"

#include "shell/menus/command_table.h"
#include "shell/menus/menu_target.h"

namespace {

// Fallback mask for ids without a default shortcut, and the mask of plain standard items.
constexpr uint64_t kCommand = appkit::NSEventModifierFlags::command;

// Returns the stored form. An id with no entry, or an empty list, yields an empty key with
// Command, so `openBookmark` gets "" and Command.
CommandTable::Shortcut primaryOf(const std::string& shortcutId) {
  auto it = CommandTable::keys().find(shortcutId);
  if (it == CommandTable::keys().end() || it->second.empty()) return {"", kCommand};
  return it->second.front();
}

// Hidden items for the second and later default shortcuts of the shortcut id, each made by
// `make` and aimed at `target`; they still answer their keys.
template <typename Item, typename Make>
std::vector<std::shared_ptr<Item>> aliasesOf(const std::string& shortcutId, const runtime::Id& target, Make make) {
  std::vector<std::shared_ptr<Item>> out;
  auto it = CommandTable::keys().find(shortcutId);
  if (it == CommandTable::keys().end()) return out;
  // Starts at 1 because index 0 is the primary, which the visible item already carries.
  for (size_t i = 1; i < it->second.size(); ++i) {
    const CommandTable::Shortcut& pair = it->second[i];
    std::shared_ptr<Item> alias = make(pair);
    // `make` receives the stored pair as the alias's defaults; this then overwrites the shown key
    // with the key-equivalent form, e.g. stored "l" with Shift+Command is shown as "L" with
    // Command.
    putShortcut(*alias, pair);
    alias->setTarget(target);
    alias->hidden = true;
    alias->allowsKeyEquivalentWhenHidden = true;
    out.push_back(alias);
  }
  return out;
}

}  // namespace

// Only the shown fields change; the item's remembered defaults stay in stored form.
void putShortcut(appkit::NSMenuItem& item, const CommandTable::Shortcut& stored) {
  CommandTable::Shortcut shown = CommandTable::keyEquivalentForm(stored);
  item.keyEquivalent = shown.key;
  item.keyEquivalentModifierMask = shown.mods;
}

// The identifier uses the command alone, so "selectTab:3" and all aliases of a command share
// "velto.command.selectTab". The key equivalent is left to `make` or `direct`.
CommandItem::CommandItem(std::string command, std::optional<std::string> arg, std::string defaultTitle,
                         std::string defaultKey, uint64_t defaultModifiers)
    : command(std::move(command)),
      arg(std::move(arg)),
      defaultTitle_(std::move(defaultTitle)),
      defaultKey_(std::move(defaultKey)),
      defaultModifiers_(defaultModifiers) {
  title = defaultTitle_;
  action = "commandDispatch:";
  identifier = "velto.command." + this->command;
}

// E.g. command "selectTab" with arg "3" gives "selectTab:3"; without an arg it is just the
// command.
std::string CommandItem::shortcutId() const { return arg ? command + ":" + *arg : command; }

std::shared_ptr<CommandItem> CommandItem::make(const std::string& command, std::optional<std::string> arg,
                                               std::optional<std::string> title) {
  // Same rule as `shortcutId()`, computed here because the item does not exist yet.
  std::string id = arg ? command + ":" + *arg : command;
  CommandTable::Shortcut primary = primaryOf(id);
  // With no title given and none in the table, the id itself becomes the title, as for
  // "openBookmark".
  std::string shown = id;
  if (title) {
    shown = *title;
  } else if (auto it = CommandTable::titles().find(id); it != CommandTable::titles().end()) {
    shown = it->second;
  }
  // The defaults are the stored pair; `putShortcut` then shows it in key-equivalent form.
  auto item = std::make_shared<CommandItem>(command, std::move(arg), shown, primary.key, primary.mods);
  putShortcut(*item, primary);
  item->setTarget(MenuTarget::sharedObject());
  return item;
}

std::shared_ptr<CommandItem> CommandItem::direct(const std::string& command, std::optional<std::string> arg,
                                                 const std::string& title, uint64_t modifiers) {
  auto item = std::make_shared<CommandItem>(command, std::move(arg), title, "", modifiers);
  // The key is made empty to match the empty default key, so a direct item answers no shortcut of
  // its own.
  item->keyEquivalent.clear();
  item->keyEquivalentModifierMask = modifiers;
  item->setTarget(MenuTarget::sharedObject());
  return item;
}

std::vector<std::shared_ptr<CommandItem>> CommandItem::aliasItems() const {
  // Each alias carries the same command and arg, so its shortcut id and identifier equal this
  // item's.
  return aliasesOf<CommandItem>(shortcutId(), MenuTarget::sharedObject(), [this](const CommandTable::Shortcut& pair) {
    return std::make_shared<CommandItem>(command, arg, defaultTitle_, pair.key, pair.mods);
  });
}

// No action is set here; the factories supply it.
StandardItem::StandardItem(std::string shortcutId, std::string defaultTitle, std::string defaultKey,
                           uint64_t defaultModifiers)
    : shortcutId_(std::move(shortcutId)),
      defaultTitle_(std::move(defaultTitle)),
      defaultKey_(std::move(defaultKey)),
      defaultModifiers_(defaultModifiers) {
  title = defaultTitle_;
  identifier = "velto.shortcut." + shortcutId_;
}

// The shortcut id is "std:" plus the selector, e.g. "quit:" gives "std:quit:" and Command+q. No
// target is set.
std::shared_ptr<StandardItem> StandardItem::make(const std::string& title, const std::string& selector) {
  std::string id = "std:" + selector;
  CommandTable::Shortcut primary = primaryOf(id);
  auto item = std::make_shared<StandardItem>(id, title, primary.key, primary.mods);
  item->action = selector;
  putShortcut(*item, primary);
  return item;
}

std::shared_ptr<StandardItem> StandardItem::plain(const std::string& title, const std::string& action,
                                                  const std::string& keyEquivalent) {
  // The shortcut id falls back to the title when the action is empty, e.g. "std:Thing". The table
  // is not consulted, so the key is shown exactly as given.
  auto item = std::make_shared<StandardItem>("std:" + (action.empty() ? title : action), title, keyEquivalent, kCommand);
  item->action = action;
  item->keyEquivalent = keyEquivalent;
  return item;
}

std::vector<std::shared_ptr<StandardItem>> StandardItem::aliasItems() const {
  // An item without an action gets no aliases, whatever its shortcut id.
  if (action.empty()) return {};
  std::string id = "std:" + action;
  // Aliases take this item's own target, so aliases of a `make` item have none either.
  return aliasesOf<StandardItem>(id, target(), [&](const CommandTable::Shortcut& pair) {
    auto alias = std::make_shared<StandardItem>(id, defaultTitle_, pair.key, pair.mods);
    alias->action = action;
    return alias;
  });
}

// Null when the item is not of this kind.
std::shared_ptr<CommandItem> asCommandItem(const appkit::MenuItemRef& item) {
  return std::dynamic_pointer_cast<CommandItem>(item);
}
std::shared_ptr<StandardItem> asStandardItem(const appkit::MenuItemRef& item) {
  return std::dynamic_pointer_cast<StandardItem>(item);
}
// The pointer does not own the item and is valid only while the item lives.
const Rebindable* rebindable(const appkit::MenuItemRef& item) { return dynamic_cast<const Rebindable*>(item.get()); }
