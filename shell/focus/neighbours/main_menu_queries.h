// What focus and input needs of the menu bar's queries until the menus are built: whether a
// responder edits text, and whether a key event is one of the tab switcher's own key equivalents
// (the main menu's "velto.command.tabSwitcher" items). Main thread only.
#pragma once

#include <memory>

#include "platform/appkit/event.h"
#include "platform/appkit/responder.h"

namespace MainMenu {

// A text view (a field editor or text view), or a page view whose textInputType is not zero.
bool editsText(const std::shared_ptr<appkit::NSResponder>& responder);
bool isSwitcherKey(const appkit::NSEvent& event);

}  // namespace MainMenu
