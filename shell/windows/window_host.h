// The two makers the launch code lends the window registry before the UI starts: a fresh window
// for a browser or Riredo window when the page engine gives none, and the UI's root view for an
// app window id. Each is empty until filled and read at the moment of use.
#pragma once

#include <functional>
#include <string>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

namespace WindowHost {

using WindowMaker = std::function<appkit::WindowRef()>;
using ContentViewMaker = std::function<appkit::ViewRef(const std::string& appWindowId)>;

WindowMaker& make();
ContentViewMaker& makeContentView();

}  // namespace WindowHost
