// One item of a menu: title, key equivalent with its modifiers, identifier, target and action,
// state, an optional submenu, enabled and hidden. Choosing it sends the action to the target, or
// up the responder chain when there is no target.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/appkit/event.h"
#include "platform/runtime/object.h"

namespace appkit {

class NSImage;
class NSMenu;
class NSMenuItem;
class NSView;
using MenuRef = std::shared_ptr<NSMenu>;
using MenuItemRef = std::shared_ptr<NSMenuItem>;

enum NSControlStateValue : int { NSControlStateValueMixed = -1, NSControlStateValueOff = 0, NSControlStateValueOn = 1 };

namespace sel {
// The target's answer whether an item is enabled (menus that auto-enable ask it).
inline constexpr runtime::Selector<bool(const MenuItemRef&)> validateMenuItem{"validateMenuItem:"};
}  // namespace sel

class NSMenuItem : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static MenuItemRef make(std::string title, std::string action = {}, std::string keyEquivalent = {});
  static MenuItemRef separatorItem();
  NSMenuItem();

  std::string title;
  std::string keyEquivalent;  // "" for none; a capital letter implies shift
  uint64_t keyEquivalentModifierMask = NSEventModifierFlags::command;
  std::string identifier;
  std::string action;  // a selector name taking the sender: void(const runtime::Id&)
  int state = NSControlStateValueOff;
  bool enabled = true;
  bool hidden = false;
  bool isAlternate = false;
  // A hidden item still answers its key equivalent.
  bool allowsKeyEquivalentWhenHidden = false;
  long tag = 0;
  std::any representedObject;
  std::string toolTip;
  // Shown before the title; none by default.
  std::shared_ptr<NSImage> image;
  // A custom view drawn in the item's place (it still belongs to the item).
  std::shared_ptr<NSView> view;

  bool isSeparatorItem() const { return separator_; }
  runtime::Id target() const { return target_.lock(); }
  void setTarget(const runtime::Id& target) { target_ = target; }
  MenuRef submenu() const { return submenu_; }
  void setSubmenu(const MenuRef& submenu);
  bool hasSubmenu() const { return submenu_ != nullptr; }
  MenuRef menu() const { return menu_.lock(); }

  // True when the event's characters and modifiers match this item's key equivalent.
  bool matchesKeyEquivalent(const NSEvent& event) const;

 private:
  friend class NSMenu;
  bool separator_ = false;
  runtime::WeakId target_;
  MenuRef submenu_;
  std::weak_ptr<NSMenu> menu_;
};

}  // namespace appkit
