// What the page views ask of the window controllers about a window's sight: whether the user
// sees it, and whether only the window server still shows it while it counts as occluded. The
// window controllers fill these answers; unfilled, every window is seen and none is overruled,
// as windows without a controller count.
#pragma once

#include <functional>

#include "platform/appkit/window.h"

struct VeltoWindowSight {
  std::function<bool(const appkit::WindowRef&)> userSees;
  std::function<bool(const appkit::WindowRef&)> userSeesOnlyThroughWindowServer;

  static VeltoWindowSight& shared();
  static bool sees(const appkit::WindowRef& window);
  static bool seesOnlyThroughWindowServer(const appkit::WindowRef& window);
};
