// What the launch needs of window management, which isn't built yet: opening the UI's window for
// an app window id. The window host makes (or claims, for an id the early window shows) the app
// window and embeds the UI's root view from the maker the application delegate registers; window
// placement, restoring and the window registry are not here.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace AppWindows {

using RootViewMaker = std::function<appkit::ViewRef(const std::string& appWindowId)>;

// Settable; none until registered.
RootViewMaker& makeRootView();

// The UI's window for the app window id and profile, shown and key, with the UI's root view in it;
// null when no maker is registered or the engine makes no window.
appkit::WindowRef openAppWindow(const std::string& appWindowId, const std::optional<std::string>& profile);

}  // namespace AppWindows
