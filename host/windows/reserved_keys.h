// The keys reserved against pages: app commands whose key equivalents reach the main menu before
// a focused page sees them, matched against the main menu's own items (so the user's shortcuts
// count). In a page's full screen only Quit and Toggle Full Screen stay reserved; DevTools keeps
// Shift+Command+C; the sidebar key pressed twice within the double-click interval reaches the menu.
#pragma once

#include <cstdint>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/menu_item.h"
#include "platform/appkit/window.h"

namespace velto_window {

// The reserved main-menu item the key event would trigger, or null.
appkit::MenuItemRef ReservedMenuItemForEvent(const appkit::EventRef& event);
bool IsReservedKey(const appkit::EventRef& event);
bool IsSecondSidebarKeyPress(const appkit::EventRef& event);
bool KeepsUnhandledSidebarKeyInPage(const appkit::WindowRef& window, const appkit::EventRef& event);
bool KeepsReservedKeyInDevTools(const appkit::WindowRef& window, const appkit::EventRef& event);
void ForgetSidebarKeyPressForTesting();

}  // namespace velto_window

namespace velto_host {

bool IsReservedKeyEvent(const appkit::EventRef& event);
// Whether the binding is reserved, whatever the full-screen state.
bool IsReservedBinding(const std::string& key, const std::string& unshiftedKey, uint64_t modifiers);

}  // namespace velto_host

// Performs a reserved key (or a second sidebar press) through the main menu: YES when the menu
// performed it.
bool VeltoPerformReservedKey(const appkit::EventRef& event);
