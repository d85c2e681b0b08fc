// What the background guards need of the window chrome: the acted full-screen toggle that stands
// in for the system's full-screen space. Until the window chrome exists it only leaves its line
// in the activation log and switches nothing.
#pragma once

#include "platform/appkit/window.h"

namespace velto_host {

void ActToggleFullScreen(const appkit::WindowRef& window);

}  // namespace velto_host
