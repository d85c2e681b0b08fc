// The least of picture in picture that the WebKit tab's sight needs: the handler telling which
// windows play for automatic picture in picture, and the name of the window chrome's notice that
// a window's sight changed. Whether the user sees a window is the window chrome's own
// (VeltoChromeWindowHost).
#pragma once

#include <functional>

#include "platform/appkit/event.h"
#include "platform/appkit/window.h"

namespace WebKitWindowSight {

// Posted with the window as object and {"leftApp": bool} when a window's sight changes.
inline constexpr const char* kSeenDidChange = "VeltoWindowSeenDidChange";

void setPlaysForAutoPictureInPictureHandler(std::function<bool(const appkit::WindowRef&)> handler);
const std::function<bool(const appkit::WindowRef&)>& playsForAutoPictureInPictureHandler();

}  // namespace WebKitWindowSight
