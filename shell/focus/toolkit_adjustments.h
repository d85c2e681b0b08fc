// The start-up adjustments of the window and view toolkits that make the UI's views behave like
// native controls: select-all in text fields and UI views, menus answering the submenu action,
// hover re-checked after window moves, the input-source keys in text views, the UI's scroll views
// keeping their insets, and a plain wheel scrolling the tab strip sideways. Each is installed once
// by the shell module's creation; a class or method of another shape skips that one silently.
#pragma once

#include <set>
#include <string>

#include "platform/appkit/event.h"
#include "platform/appkit/scroll_view.h"

void installTextFieldSelectAll();
void installViewSelectAll();
void installSubmenuAction();
void installHoverAfterWindowMoves();
void installInputSourceKeys();
void installScrollViewInsetFix();
void installStripWheel();

namespace StripWheel {

// The accessibility identifiers of the UI's horizontal tab strip and its tab switcher.
const std::set<std::string>& identifiers();
// True when a plain wheel step over a tagged strip was turned into sideways scrolling (or is
// swallowed at either end); the scroll view's own course otherwise.
bool redirect(const appkit::NSEvent& event, appkit::NSScrollView& scrollView);

}  // namespace StripWheel
