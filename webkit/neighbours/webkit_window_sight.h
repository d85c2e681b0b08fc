// The least of the window chrome's sight that the WebKit tab asks: whether the user sees a window
// (here: it is on screen and not miniaturised), whether only the window server sees it (never
// here), the handler telling which windows play for automatic picture in picture, a window's
// sight reconsidered (nothing changes here), and the app's reserved keys (none yet).
#pragma once

#include <functional>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace WebKitWindowSight {

// Posted with the window as object and {"leftApp": bool} when a window's sight changes.
inline constexpr const char* kSeenDidChange = "VeltoWindowSeenDidChange";

bool userSeesWindow(const appkit::WindowRef& window);
bool userSeesOnlyThroughWindowServer(const appkit::WindowRef& window);
void reconsiderSightOfWindow(const appkit::WindowRef& window);
void setPlaysForAutoPictureInPictureHandler(std::function<bool(const appkit::WindowRef&)> handler);
const std::function<bool(const appkit::WindowRef&)>& playsForAutoPictureInPictureHandler();

}  // namespace WebKitWindowSight
