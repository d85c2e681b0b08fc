/*
 * Adds "About" and "Check for Updates…" items to a menu, each aimed at one object created on first
 * use whose class answers the two selectors by calling the shared AppUpdater.
 */
#include "shell/updater/neighbours/app_menu_items.h"

#include "platform/appkit/menu_item.h"
#include "platform/runtime/class.h"
#include "platform/runtime/object.h"
#include "shell/updater/app_updater.h"

namespace updater::AppMenuItems {

namespace {

// These selector strings must match the action strings addTo gives the items, or the target won't
// answer them.
constexpr runtime::Selector<void(const runtime::Id&)> kShowAbout{"showAbout:"};
constexpr runtime::Selector<void(const runtime::Id&)> kCheckForUpdates{"checkForUpdates:"};

// The menus' target for the updater: one object answering the two actions.
runtime::Id target() {
  // The class is defined once, by a static initialiser on first use.
  static runtime::Class& cls = [] () -> runtime::Class& {
    runtime::Class& c = runtime::Class::define("VeltoAppUpdater", &runtime::Object::rootClass());
    c.method(kShowAbout, [](runtime::Object&, const runtime::Id&) { AppUpdater::shared().showAbout(); });
    c.method(kCheckForUpdates, [](runtime::Object&, const runtime::Id&) { AppUpdater::shared().checkForUpdates(); });
    return c;
  }();
  // The target is allocated once and kept for the process's life, so every item gets the same
  // object.
  static auto* object = new runtime::Id(std::make_shared<runtime::Object>(cls));
  return *object;
}

}  // namespace

void addTo(const appkit::MenuRef& menu, const std::string& appName) {
  for (auto [title, action] : {std::pair<std::string, const char*>{"About " + appName, "showAbout:"},
                               std::pair<std::string, const char*>{"Check for Updates…", "checkForUpdates:"}}) {
    // The empty key string gives the item no key equivalent.
    appkit::MenuItemRef item = menu->addItem(title, action, "");
    item->setTarget(target());
  }
}

}  // namespace updater::AppMenuItems
