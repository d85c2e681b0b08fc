/*
 * Drives the Share menu through one shared runtime object whose class routes menu updates,
 * validation and the share, settings and picker actions to ShareMenu's methods. Each update keeps
 * the menu's head up to its first separator and appends fresh service rows from ShareServices;
 * choosing a row dispatches "share" with the row's represented string. ShareSubmenu answers key
 * equivalents by matching the first item, remembering it and performing it through pressPicker, so
 * the menu need not be filled.
 */
#include "shell/menus/share_menu.h"

#include "base/strings.h"
#include "platform/appkit/application.h"
#include "platform/appkit/image.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/sharing.h"
#include "platform/appkit/workspace.h"
#include "shell/menus/command_item.h"
#include "shell/menus/key_equivalents.h"
#include "shell/menus/menu_state.h"
#include "shell/menus/menu_target.h"

namespace {
using Action = runtime::Selector<void(const runtime::Id&)>;

bool shareDisabled() { return MenuState::current().disabled.count("share") > 0; }
}  // namespace

// The class is registered once by name; a later construction finds share: already owned and reuses
// the class.
ShareMenu::ShareMenu()
    : Object([] () -> runtime::Class& {
        runtime::Class& c = runtime::Class::named("VeltoShareMenu", &runtime::Object::rootClass());
        if (c.ownMethod("share:")) return c;
        auto self = [](runtime::Object& o) -> ShareMenu& { return static_cast<ShareMenu&>(o); };
        c.method(appkit::sel::menuNeedsUpdate, [self](runtime::Object& o, const appkit::MenuRef& m) { self(o).menuNeedsUpdate(m); });
        c.method(appkit::sel::validateMenuItem,
                 [self](runtime::Object& o, const appkit::MenuItemRef& i) { return self(o).validateMenuItem(i); });
        c.method(Action{"share:"}, [self](runtime::Object& o, const runtime::Id& sender) {
          self(o).share(std::dynamic_pointer_cast<appkit::NSMenuItem>(sender));
        });
        c.method(Action{"openSharingSettings:"}, [self](runtime::Object& o, const runtime::Id&) { self(o).openSharingSettings(); });
        c.method(Action{"pressPicker:"}, [self](runtime::Object& o, const runtime::Id&) { self(o).pressPicker(); });
        return c;
      }()) {}

ShareMenu& ShareMenu::shared() { return static_cast<ShareMenu&>(*sharedObject()); }

runtime::Id ShareMenu::sharedObject() {
  // The object is held by a pointer that is never freed, so the menu target stays alive for the
  // whole process.
  static runtime::Id* menu = new runtime::Id(std::make_shared<ShareMenu>());
  return *menu;
}

// Keeps items through the first separator and removes the rest: [Share, separator, A, B] keeps
// two, while a menu with no separator is emptied before the rows are added.
void ShareMenu::menuNeedsUpdate(const appkit::MenuRef& menu) {
  long keep = 0;
  bool separator = false;
  for (const auto& item : menu->items()) {
    ++keep;
    if (item->isSeparatorItem()) {
      separator = true;
      break;
    }
  }
  if (!separator) keep = 0;
  while (menu->numberOfItems() > keep) menu->removeItemAtIndex(menu->numberOfItems() - 1);
  for (const auto& item :
       ShareServices::menuItems(sharedObject(), "share:", [](const std::string& title) { return "via:" + title; }))
    menu->addItem(item);
}

bool ShareMenu::validateMenuItem(const appkit::MenuItemRef& item) {
  // The settings row stays enabled even when "share" is disabled.
  if (item->action == "openSharingSettings:") return true;
  return !shareDisabled();
}

void ShareMenu::share(const appkit::MenuItemRef& item) {
  std::optional<std::string> arg;
  // The argument is sent only when the represented object holds a std::string, such as "via:" plus
  // a title; otherwise the command goes without one.
  if (item) {
    if (const std::string* s = std::any_cast<std::string>(&item->representedObject)) arg = *s;
  }
  MenuTarget::shared().dispatch("share", arg, MenuTarget::commandWindowId(), std::nullopt);
}

void ShareMenu::openSharingSettings() {
  appkit::NSWorkspace::shared().openURL(
      "x-apple.systempreferences:com.apple.ExtensionsPreferences?extensionPointIdentifier=com.apple.share-services");
}

bool ShareMenu::menuHasKeyEquivalent(const appkit::MenuRef& menu, const appkit::NSEvent& event) {
  auto first = menu ? asCommandItem(menu->itemAtIndex(0)) : nullptr;
  if (!first || first->keyEquivalent.empty() || shareDisabled()) return false;
  namespace F = appkit::NSEventModifierFlags;
  // An upper-case key equivalent stands for Shift: "S" with Command wants Command and Shift with
  // the characters "s". Modifiers outside kShortcutModifiers are ignored on both sides.
  std::string key = velto::strings::lowerASCII(first->keyEquivalent);
  bool needsShift = key != first->keyEquivalent;
  uint64_t wanted = (first->keyEquivalentModifierMask & kShortcutModifiers) | (needsShift ? F::shift : 0);
  if (velto::strings::lowerASCII(event.charactersIgnoringModifiers()) != key || (event.modifierFlags() & kShortcutModifiers) != wanted) return false;
  // The item is held weakly: if it is gone by the time pressPicker runs, nothing is performed.
  picker_ = first;
  return true;
}

void ShareMenu::pressPicker() {
  if (auto item = asCommandItem(picker_.lock())) MenuTarget::shared().performCommand(item);
}

std::shared_ptr<ShareSubmenu> ShareSubmenu::make(std::string title) {
  auto menu = std::make_shared<ShareSubmenu>();
  menu->title = std::move(title);
  return menu;
}

bool ShareSubmenu::performKeyEquivalent(const appkit::EventRef& event) {
  // Only key-down events are matched, and returning true reports the key as handled.
  if (!event || event->type() != appkit::NSEventType::keyDown) return false;
  auto self = std::static_pointer_cast<appkit::NSMenu>(shared_from_this());
  if (!ShareMenu::shared().menuHasKeyEquivalent(self, *event)) return false;
  ShareMenu::shared().pressPicker();
  return true;
}

namespace ShareServices {

std::vector<std::string> serviceTitles() {
  // Asked for one fixed link of our own site, so these are the services that can share a link.
  // The stand-in names no mail or reading-list service, so there is none to leave out.
  std::vector<std::string> titles;
  for (const auto& service : appkit::NSSharingService::sharingServicesForItems({{true, "https://velto.app/", ""}}))
    titles.push_back(service->title);
  return titles;
}

std::vector<appkit::MenuItemRef> menuItems(const runtime::Id& target, const std::string& action,
                                           const std::function<std::string(const std::string&)>& choice) {
  std::vector<appkit::MenuItemRef> items;
  for (const std::string& title : serviceTitles()) {
    auto item = appkit::NSMenuItem::make(title, action);
    item->setTarget(target);
    item->representedObject = choice(title);
    items.push_back(item);
  }
  // The More… row always targets the shared ShareMenu with openSharingSettings:, whatever target
  // the service rows get.
  auto more = appkit::NSMenuItem::make("More\u2026", "openSharingSettings:");
  more->setTarget(ShareMenu::sharedObject());
  // Looked up once: the menu is refilled each time it updates, key equivalents included.
  static const std::shared_ptr<appkit::NSImage> moreImage = appkit::NSImage::systemSymbol("ellipsis.circle", 16);
  more->image = moreImage;
  items.push_back(more);
  return items;
}

}  // namespace ShareServices
