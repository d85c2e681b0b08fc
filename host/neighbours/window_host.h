// The window host of the UI's windows: the makers of a window and of the content view for an app
// window id (the application delegate registers both at launch), and the opening of an app
// window, which takes over the early window shown for that id when there is one. Window
// placement, restoring and the window chrome are not here yet.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace WindowHost {

using ContentViewMaker = std::function<appkit::ViewRef(const std::string& appWindowId)>;
using WindowMaker = std::function<appkit::WindowRef()>;

// Settable; none until registered.
ContentViewMaker& makeContentView();
WindowMaker& makeWindow();

// The UI's window for the app window id, shown and key: the early window of that id when one is
// listed (for a link mark "link:...", the early small window of that link), with the UI's root
// embedded below the early cover; else a new window from the makers. Null when no maker is
// registered. Main thread.
appkit::WindowRef openAppWindow(const std::string& appWindowId, const std::optional<std::string>& profile);

}  // namespace WindowHost
