// What window management needs of picture-in-picture until it is built: no window is the engine's
// video picture-in-picture window, and no activation was made for one.
#pragma once

#include "platform/appkit/window.h"

namespace PictureInPicture {
bool isVideoWindow(const appkit::WindowRef& window);
// True at most once per back-to-tab action, within the time it opened.
bool consumeActivation();
}  // namespace PictureInPicture
