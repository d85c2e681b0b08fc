// What window management asks of picture-in-picture, which the host fills in at start: whether a
// window is the engine's video picture-in-picture window, and whether a back-to-tab activation
// is pending (true at most once per back-to-tab action, within the time it opened). Until it is
// installed no window is one and no activation is pending.
#pragma once

#include <functional>

#include "platform/appkit/window.h"

namespace PictureInPicture {

struct Host {
  std::function<bool(const appkit::WindowRef&)> isVideoWindow;
  std::function<bool()> consumeActivation;
  static void install(Host host);
};

bool isVideoWindow(const appkit::WindowRef& window);
bool consumeActivation();

}  // namespace PictureInPicture
