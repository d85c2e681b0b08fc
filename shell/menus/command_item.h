// The menu items of app commands and of standard actions, the two kinds whose shortcut the user
// can rebind. A command item sends its command (and argument) to the UI through the menu target;
// a standard item carries an AppKit action. Both remember their default title and shortcut, and
// make hidden alias items for a command's further default shortcuts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/menu_item.h"
#include "shell/menus/command_table.h"

// What a rebindable item answers: its shortcut id and its defaults, in stored form.
class Rebindable {
 public:
  virtual ~Rebindable() = default;
  virtual std::string shortcutId() const = 0;
  virtual const std::string& defaultTitle() const = 0;
  virtual const std::string& defaultKey() const = 0;
  virtual uint64_t defaultModifiers() const = 0;
};

class CommandItem : public appkit::NSMenuItem, public Rebindable {
 public:
  // From the command table: the title given, else the table's, else the shortcut id.
  static std::shared_ptr<CommandItem> make(const std::string& command, std::optional<std::string> arg = std::nullopt,
                                           std::optional<std::string> title = std::nullopt);
  // A dynamic item made directly: no default shortcut, mask Command unless `modifiers` says else.
  static std::shared_ptr<CommandItem> direct(const std::string& command, std::optional<std::string> arg,
                                             const std::string& title, uint64_t modifiers = appkit::NSEventModifierFlags::command);

  CommandItem(std::string command, std::optional<std::string> arg, std::string defaultTitle, std::string defaultKey,
              uint64_t defaultModifiers);

  const std::string command;
  const std::optional<std::string> arg;
  bool windowless = false;
  bool tracksChecked = true;
  bool hidesWhenDisabled = false;
  std::shared_ptr<CommandItem> commandAlternateOf;

  std::string shortcutId() const override;
  const std::string& defaultTitle() const override { return defaultTitle_; }
  const std::string& defaultKey() const override { return defaultKey_; }
  uint64_t defaultModifiers() const override { return defaultModifiers_; }

  // Hidden items for the second and later default shortcuts of the shortcut id.
  std::vector<std::shared_ptr<CommandItem>> aliasItems() const;

 private:
  std::string defaultTitle_;
  std::string defaultKey_;
  uint64_t defaultModifiers_;
};

class StandardItem : public appkit::NSMenuItem, public Rebindable {
 public:
  // With the table's default shortcut for "std:" and the selector.
  static std::shared_ptr<StandardItem> make(const std::string& title, const std::string& selector);
  // NSMenuItem's plain form: the key as given, mask Command.
  static std::shared_ptr<StandardItem> plain(const std::string& title, const std::string& action,
                                             const std::string& keyEquivalent);

  std::string shortcutId() const override { return shortcutId_; }
  const std::string& defaultTitle() const override { return defaultTitle_; }
  const std::string& defaultKey() const override { return defaultKey_; }
  uint64_t defaultModifiers() const override { return defaultModifiers_; }

  std::vector<std::shared_ptr<StandardItem>> aliasItems() const;

  StandardItem(std::string shortcutId, std::string defaultTitle, std::string defaultKey, uint64_t defaultModifiers);

 private:
  std::string shortcutId_;
  std::string defaultTitle_;
  std::string defaultKey_;
  uint64_t defaultModifiers_;
};

// The rebindable face of an item, or null.
const Rebindable* rebindable(const appkit::MenuItemRef& item);
std::shared_ptr<CommandItem> asCommandItem(const appkit::MenuItemRef& item);
std::shared_ptr<StandardItem> asStandardItem(const appkit::MenuItemRef& item);
// Puts a stored shortcut on the item in the form a menu item shows it.
void putShortcut(appkit::NSMenuItem& item, const CommandTable::Shortcut& stored);
