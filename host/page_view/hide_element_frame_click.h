// The hide-element frame click: after the user chose "Hide Element…" in a page's context menu,
// the blocking extension's background page is asked which tab, page and frame the menu was
// opened on, and the page view showing that page reports the command "hideElement" to the UI.
// It starts when the item is chosen in a menu the engine shows (ObserveHideElementMenuItem) or
// picked in a test instance's captured menu.
#pragma once

namespace velto_hide_element {

// For each profile the extension is loaded in, one hidden blocker page asks for the click (6 s
// at most) and is closed after; a profile with a request still running is skipped.
void StartFrameClick();

// The text the menu item bears.
inline constexpr const char* kMenuTitle = "Hide Element…";

}  // namespace velto_hide_element
