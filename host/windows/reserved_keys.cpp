/*
 * Decides whether a key event belongs to the app's main menu rather than the focused page. It
 * walks the main menu for an item whose identifier is in one of four fixed identifier sets and
 * whose key equivalent and modifiers match the event. ReservedMenuItemForEvent picks the set from
 * the window's full-screen state, and VeltoPerformReservedKey hands matching key-downs to the main
 * menu. The sidebar key is in none of the reserved sets. A static last-press record lets a second
 * press in the same window, within the double-click interval, through as well. The host entry
 * points wrap the same lookup.
 */
#include "host/windows/reserved_keys.h"

#include <set>
#include <string_view>

#include "base/strings.h"
#include "host/page_view/velto_web_view.h"
#include "host/windows/window_controller.h"
#include "host/windows/window_full_screen.h"
#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/engine/page_view.h"

namespace {

using Identifiers = std::set<std::string, std::less<>>;
namespace flags = appkit::NSEventModifierFlags;

// Heap-allocated once and never freed, so the returned reference stays valid for the whole life of
// the process. The transparent std::less<> comparator allows heterogeneous lookups.
const Identifiers& reservedIdentifiers() {
  static const auto* set = new Identifiers{
      "velto.command.closeTab",       "velto.shortcut.std:closeWindow:", "velto.command.newIncognitoWindow",
      "velto.command.newTab",         "velto.command.newWindow",         "velto.command.reopenClosedTab",
      "velto.command.nextTab",        "velto.command.previousTab",       "velto.command.nextProfile",
      "velto.command.previousProfile", "velto.command.tabSwitcher",      "velto.shortcut.std:quit:",
      "velto.command.copyUrl",        "velto.command.devTools",          "velto.command.toggleDevTools",
      "velto.command.searchTabs"};
  return *set;
}

// The reserved set plus Toggle Full Screen, used while the window itself is full screen. It is
// built once, from a copy of the reserved set.
const Identifiers& windowFullScreenIdentifiers() {
  static const auto* set = [] {
    auto* s = new Identifiers(reservedIdentifiers());
    s->insert("velto.shortcut.std:toggleFullScreen:");
    return s;
  }();
  return *set;
}

// Only Quit and Toggle Full Screen, so every other app key reaches a page shown full screen.
const Identifiers& pageFullScreenIdentifiers() {
  static const auto* set = new Identifiers{"velto.shortcut.std:quit:", "velto.shortcut.std:toggleFullScreen:"};
  return *set;
}

// Kept apart from the reserved sets, so a single sidebar key press never counts as reserved.
const Identifiers& sidebarIdentifiers() {
  static const auto* set = new Identifiers{"velto.command.toggleSidebar"};
  return *set;
}

// The first code point of a UTF-8 text (0 for none).
char32_t firstCodePoint(std::string_view s) {
  if (s.empty()) return 0;
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  // The lead byte's high bits give the count of continuation bytes, and 0x3F >> extra keeps the
  // lead byte's payload bits. For é (0xC3 0xA9), extra is 1 and cp starts as 0x03; (0x03 << 6) |
  // 0x29 then gives 0xE9.
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t cp = c & (0x3F >> extra);
  // Stops at the end of the text, so a cut-off sequence yields only the bits read so far.
  for (int i = 1; i <= extra && i < int(s.size()); ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

// A range inside Unicode's private use area that is treated as function keys; isFKey tests a
// narrower range within it.
bool isFunctionKey(std::string_view s) {
  char32_t c = firstCodePoint(s);
  return c >= 0xF700 && c <= 0xF8FF;
}

bool isFKey(std::string_view s) {
  char32_t c = firstCodePoint(s);
  return c >= 0xF704 && c <= 0xF726;
}

// Depth-first search of a menu and its submenus for the first item whose identifier is in
// identifiers and whose key equivalent and modifiers equal key and modifiers. key must already be
// lower-case ASCII.
appkit::MenuItemRef itemWithIdentifier(const appkit::MenuRef& menu, const std::string& key, uint64_t modifiers,
                                       const Identifiers& identifiers) {
  if (!menu) return nullptr;
  uint64_t mask = flags::shift | flags::control | flags::option | flags::command;
  // Caps Lock and any other flag outside the mask are dropped. The Function flag counts only for
  // keys outside the function-key range, so a function-key item matches whether or not the event
  // carries that flag.
  uint64_t wanted = modifiers & (mask | (isFunctionKey(key) ? 0 : flags::function));
  auto services = appkit::NSApplication::shared().servicesMenu;
  for (const auto& item : menu->items()) {
    if (item->hasSubmenu()) {
      // The Services menu is skipped, so its items never match even when their identifiers are
      // reserved.
      if (item->submenu() == services) continue;
      if (auto found = itemWithIdentifier(item->submenu(), key, modifiers, identifiers)) return found;
      continue;
    }
    // Alternate items never match, and hidden items match only when they allow their key
    // equivalent while hidden.
    if (item->identifier.empty() || !identifiers.count(item->identifier) || item->keyEquivalent.empty() ||
        item->isAlternate || (item->hidden && !item->allowsKeyEquivalentWhenHidden))
      continue;
    std::string lower = velto::strings::lowerASCII(item->keyEquivalent);
    uint64_t own = item->keyEquivalentModifierMask & (mask | (isFunctionKey(item->keyEquivalent) ? 0 : flags::function));
    // An upper-case equivalent stands for Shift plus the lower-case key: an item "T" with Command
    // needs Command+Shift and the key "t".
    if (lower != item->keyEquivalent) own |= flags::shift;
    if (own == wanted && lower == key) return item;
  }
  return nullptr;
}

appkit::MenuItemRef menuItemForEvent(const appkit::EventRef& event, const Identifiers& identifiers) {
  if (!event) return nullptr;
  uint64_t f = event->modifierFlags();
  std::string key = velto::strings::lowerASCII(event->charactersIgnoringModifiers());
  // Only keys held with Control, Option or Command, keys in the narrower F-key range, or
  // non-function keys held with Function are looked up. A plain or Shift-only letter returns null
  // and stays with the page.
  bool looked = (f & (flags::control | flags::option | flags::command)) || isFKey(key) ||
                ((f & flags::function) && !isFunctionKey(key));
  if (!looked) return nullptr;
  // Shift-Tab arrives as this control character. It is mapped back to a tab so that items written
  // as Tab with Shift can match it.
  if (key == "\x19") key = "\t";
  auto menu = appkit::NSApplication::shared().mainMenu();
  // Only the device-independent modifier bits are compared.
  if (auto item = itemWithIdentifier(menu, key, f & flags::deviceIndependentMask, identifiers)) return item;
  // The key as it is without modifiers (Shift+Command+] arrives as "}").
  std::string alternative = velto::strings::lowerASCII(event->charactersByApplyingModifiers(0));
  // There is no second lookup when the unmodified key is empty or equals the typed one.
  if (alternative.empty() || alternative == key) return nullptr;
  return itemWithIdentifier(menu, alternative, f & flags::deviceIndependentMask, identifiers);
}

bool isSidebarKey(const appkit::EventRef& event) {
  return event && event->type() == appkit::NSEventType::keyDown && menuItemForEvent(event, sidebarIdentifiers());
}

// The last sidebar press not yet paired: its event timestamp and window number, both zero when no
// press is waiting.
struct SidebarPress {
  double timestamp = 0;
  long window = 0;
};
// Shared by IsSecondSidebarKeyPress, KeepsUnhandledSidebarKeyInPage and
// ForgetSidebarKeyPressForTesting.
SidebarPress& lastSidebarPress() {
  static SidebarPress press;
  return press;
}

// Finds the window by the event's window number; gives null for a null event.
appkit::WindowRef windowOf(const appkit::EventRef& event) {
  return event ? appkit::NSWindow::withNumber(event->windowNumber()) : nullptr;
}

}  // namespace

namespace velto_window {

// A full-screen window backed by an engine window reserves the usual keys plus Toggle Full Screen,
// unless its full-screen state reports page full screen. Any other full-screen window, including
// one without a controller or engine window, reserves only Quit and Toggle Full Screen.
appkit::MenuItemRef ReservedMenuItemForEvent(const appkit::EventRef& event) {
  auto window = windowOf(event);
  const Identifiers* ids = &reservedIdentifiers();
  if (IsWindowFullScreen(window)) {
    auto controller = VeltoWindowController::forNSWindow(window);
    auto fullScreen = controller && controller->coreWindow() ? VeltoWindowFullScreen::ofWindow(controller->coreWindow(), false)
                                                             : nullptr;
    bool windowHasEngine = controller && controller->coreWindow();
    ids = windowHasEngine && !(fullScreen && fullScreen->pageFullScreen()) ? &windowFullScreenIdentifiers()
                                                                          : &pageFullScreenIdentifiers();
  }
  return menuItemForEvent(event, *ids);
}

bool IsReservedKey(const appkit::EventRef& event) { return ReservedMenuItemForEvent(event) != nullptr; }

// Returns true when the sidebar key should stay with the page because the first responder is a
// page view editing text. Otherwise the pending sidebar press is forgotten, so an earlier press
// can no longer pair.
bool KeepsUnhandledSidebarKeyInPage(const appkit::WindowRef& window, const appkit::EventRef& event) {
  if (!isSidebarKey(event)) return false;
  auto responder = window ? std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder()) : nullptr;
  if (responder && engine::ZozuvIzirPageView::isEditingText(responder)) return true;
  lastSidebarPress() = {};
  return false;
}

// Key repeats never count, and the same event asked twice (equal timestamp and window) changes
// nothing. A press in the same window within the double-click interval of the pending one returns
// true and clears it. Any other press becomes the pending one, so a press in another window
// replaces it.
bool IsSecondSidebarKeyPress(const appkit::EventRef& event) {
  if (!isSidebarKey(event) || event->isARepeat()) return false;
  auto& last = lastSidebarPress();
  if (event->timestamp() == last.timestamp && event->windowNumber() == last.window) return false;
  if (last.timestamp > 0 && last.window == event->windowNumber() &&
      event->timestamp() - last.timestamp <= appkit::NSEvent::doubleClickInterval()) {
    last = {};
    return true;
  }
  last = {event->timestamp(), event->windowNumber()};
  return false;
}

// True only for Shift+Command+C with no other modifier, when it maps to the reserved Copy URL item
// and the first responder sits in the DevTools view of its nearest enclosing web view. In that
// case the key stays with DevTools.
bool KeepsReservedKeyInDevTools(const appkit::WindowRef& window, const appkit::EventRef& event) {
  if (!event || !window) return false;
  uint64_t mask = flags::shift | flags::control | flags::option | flags::command | flags::function;
  if ((event->modifierFlags() & mask) != (flags::shift | flags::command)) return false;
  if (velto::strings::lowerASCII(event->charactersIgnoringModifiers()) != "c") return false;
  auto item = ReservedMenuItemForEvent(event);
  if (!item || item->identifier != "velto.command.copyUrl") return false;
  auto responder = std::dynamic_pointer_cast<appkit::NSView>(window->firstResponder());
  if (!responder) return false;
  // Walks up from the first responder, and the first web view found decides. A responder outside
  // any web view gives false.
  for (auto v = responder; v; v = v->superview()) {
    if (auto page = std::dynamic_pointer_cast<VeltoWebView>(v)) {
      auto devTools = page->tab() ? page->tab()->devToolsView() : nullptr;
      return devTools && (responder == devTools || responder->isDescendantOf(*devTools));
    }
  }
  return false;
}

// Clears the pending sidebar press so that one test's presses can't pair with the next test's.
void ForgetSidebarKeyPressForTesting() { lastSidebarPress() = {}; }

}  // namespace velto_window

namespace velto_host {

bool IsReservedKeyEvent(const appkit::EventRef& event) { return velto_window::IsReservedKey(event); }

// Tries the key, then the unshifted key, each lower-cased, against the reserved set only. The
// modifiers are compared as given, without the device-independent mask.
bool IsReservedBinding(const std::string& key, const std::string& unshiftedKey, uint64_t modifiers) {
  auto menu = appkit::NSApplication::shared().mainMenu();
  if (!key.empty() && itemWithIdentifier(menu, velto::strings::lowerASCII(key), modifiers, reservedIdentifiers()))
    return true;
  return !unshiftedKey.empty() &&
         itemWithIdentifier(menu, velto::strings::lowerASCII(unshiftedKey), modifiers, reservedIdentifiers()) != nullptr;
}

}  // namespace velto_host

// Only key-downs are handled. Because || stops early, the second-press check runs only for keys
// that aren't reserved, so a reserved key never touches the pending sidebar press.
bool VeltoPerformReservedKey(const appkit::EventRef& event) {
  if (!event || event->type() != appkit::NSEventType::keyDown) return false;
  if (!velto_window::IsReservedKey(event) && !velto_window::IsSecondSidebarKeyPress(event)) return false;
  auto menu = appkit::NSApplication::shared().mainMenu();
  return menu && menu->performKeyEquivalent(event);
}
