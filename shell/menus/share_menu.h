// The Share submenu of the menu bar and the share rows of context menus: below the "share" command
// they list the sharing services for a web address (refreshed each time the menu opens) and end
// with "More…", which opens the system's settings of sharing extensions. Choosing a service sends
// the command "share" with "via:" and the service's title to the UI. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/appkit/menu.h"
#include "platform/appkit/menu_item.h"
#include "platform/runtime/object.h"

class ShareMenu : public runtime::Object {
 public:
  static ShareMenu& shared();
  static runtime::Id sharedObject();
  ShareMenu();

  void menuNeedsUpdate(const appkit::MenuRef& menu);
  bool validateMenuItem(const appkit::MenuItemRef& item);
  void share(const appkit::MenuItemRef& item);
  void openSharingSettings();
  // Whether the event is the key equivalent of the menu's first item (the "share" command), which
  // is answered without filling the menu; on a match the item is kept for pressPicker.
  bool menuHasKeyEquivalent(const appkit::MenuRef& menu, const appkit::NSEvent& event);
  void pressPicker();

 private:
  std::weak_ptr<appkit::NSMenuItem> picker_;
};

// The Share submenu: its key equivalents are asked of ShareMenu instead of filling it.
class ShareSubmenu : public appkit::NSMenu {
 public:
  static std::shared_ptr<ShareSubmenu> make(std::string title);
  bool performKeyEquivalent(const appkit::EventRef& event) override;
};

namespace ShareServices {
// The service items: one per sharing service for a link (mail and the reading list never), then
// "More…". Each service item carries choice(its title) as its represented object.
std::vector<appkit::MenuItemRef> menuItems(const runtime::Id& target, const std::string& action,
                                           const std::function<std::string(const std::string&)>& choice);
// The titles of the services that can share a link.
std::vector<std::string> serviceTitles();
}  // namespace ShareServices
