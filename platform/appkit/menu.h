// A menu: an ordered list of items, a delegate told when it updates, opens and closes, key
// equivalents matched against its items and submenus, and actions performed for an item (each
// sent action is announced as NSMenuDidSendActionNotification). Menus never show; a test chooses
// an item through performActionForItemAtIndex or appkit::testing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/menu_item.h"
#include "platform/appkit/responder.h"

namespace appkit {

class NSView;

namespace sel {
// Optional menu delegate callbacks.
inline constexpr runtime::Selector<void(const MenuRef&)> menuNeedsUpdate{"menuNeedsUpdate:"};
inline constexpr runtime::Selector<void(const MenuRef&)> menuWillOpen{"menuWillOpen:"};
inline constexpr runtime::Selector<void(const MenuRef&)> menuDidClose{"menuDidClose:"};
// Shows the menu at a place; answers whether an item was chosen. Tests decide through
// appkit::testing what the user picks.
inline constexpr runtime::Selector<bool(const MenuItemRef&, NSPoint, const std::shared_ptr<NSView>&)> popUpMenuPositioningItem{
    "popUpMenuPositioningItem:atLocation:inView:"};
// Class methods: shows a context menu for an event in a view (nothing is chosen unless a test
// picks an item).
inline constexpr runtime::Selector<void(const MenuRef&, const EventRef&, const std::shared_ptr<NSView>&)> popUpContextMenu{
    "popUpContextMenu:withEvent:forView:"};
inline constexpr runtime::Selector<void(const MenuRef&, const EventRef&, const std::shared_ptr<NSView>&, const std::string&)>
    popUpContextMenuWithFont{"popUpContextMenu:withEvent:forView:withFont:"};
}  // namespace sel

class NSMenu : public runtime::Object {
 public:
  static runtime::Class& runtimeClass();
  static MenuRef make(std::string title = {});
  NSMenu();
  ~NSMenu() override = default;

  std::string title;
  bool autoenablesItems = true;
  std::string identifier;

  const std::vector<MenuItemRef>& items() const { return items_; }
  long numberOfItems() const { return static_cast<long>(items_.size()); }
  void addItem(const MenuItemRef& item);
  MenuItemRef addItem(std::string title, std::string action, std::string keyEquivalent);
  void insertItem(const MenuItemRef& item, long index);
  void removeItem(const MenuItemRef& item);
  void removeItemAtIndex(long index);
  void removeAllItems();
  MenuItemRef itemAtIndex(long index) const;
  MenuItemRef itemWithTitle(std::string_view title) const;
  MenuItemRef itemWithTag(long tag) const;
  long indexOfItem(const MenuItemRef& item) const;  // -1 when absent
  MenuRef supermenu() const { return supermenu_.lock(); }
  // The laid-out size: every shown item a row of the menu font (14 points) with its padding, a
  // separator a thin row, an item with a view that view's height.
  NSSize size() const;

  runtime::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const runtime::Id& delegate) { delegate_ = delegate; }

  // Asks the delegate to update, then validates the items when the menu auto-enables them.
  void update();
  // Finds an enabled item (here or in a submenu) whose key equivalent matches and performs it; a
  // hidden item takes part when it allows its key equivalent while hidden. Subclasses may wrap it.
  virtual bool performKeyEquivalent(const EventRef& event);
  // Performs the item's action: to its target, or to the first responder chain of the key
  // window, then the application and its delegate. False when nobody took it.
  bool performActionForItemAtIndex(long index);
  static bool performAction(const MenuItemRef& item);

  bool popUpMenuPositioningItem(const MenuItemRef& item, NSPoint location, const std::shared_ptr<NSView>& view) {
    return send(sel::popUpMenuPositioningItem, item, location, view);
  }
  static void popUpContextMenu(const MenuRef& menu, const EventRef& event, const std::shared_ptr<NSView>& view) {
    runtimeClass().sendClass(sel::popUpContextMenu, menu, event, view);
  }
  // Cancels an open pop-up menu (it closes without a choice).
  void cancelTracking();
  bool isOpen() const { return open_; }

 private:
  friend class NSMenuItem;
  std::vector<MenuItemRef> items_;
  std::weak_ptr<NSMenu> supermenu_;
  runtime::WeakId delegate_;
  bool open_ = false;
  bool cancelled_ = false;
};

}  // namespace appkit
