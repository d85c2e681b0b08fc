// The makers the window host uses for the UI's windows: the window itself and the content view
// of an app window id. The application delegate registers both at launch.
#pragma once

#include <functional>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace WindowHost {

using ContentViewMaker = std::function<appkit::ViewRef(const std::string& appWindowId)>;
using WindowMaker = std::function<appkit::WindowRef()>;

// Settable; none until registered.
ContentViewMaker& makeContentView();
WindowMaker& makeWindow();

}  // namespace WindowHost
