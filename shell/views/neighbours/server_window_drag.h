// What the window drag observers need of the window-drag support of focus and input, which isn't
// built yet: the two moments it recomputes a frameless window's drag regions at (the pointer
// moving over a window, the UI having mounted views). Until it lands each call goes to its slot,
// and an empty slot does nothing.
#pragma once

#include <functional>

#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

namespace views {

struct ServerWindowDrag {
  std::function<void()> mounted;
  std::function<void(const appkit::WindowRef& window, appkit::NSPoint point)> pointerMoved;

  static ServerWindowDrag& shared();  // main thread
};

}  // namespace views
