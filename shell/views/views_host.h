// What the native views ask of the host layer, which sits above the shell: waking the page views
// beside the shown one in a window. host/module_list.cpp fills it in; until then it does nothing.
#pragma once

#include <functional>

#include "platform/appkit/window.h"

namespace views {

struct ViewsHost {
  std::function<void(const appkit::WindowRef& window)> wakeNeighbourPages;

  static void install(ViewsHost host);
  static ViewsHost& current();  // main thread
};

}  // namespace views
