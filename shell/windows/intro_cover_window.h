// The first-run intro cover: a borderless, see-through window over a whole screen that takes the
// keyboard although it has no title bar, and never becomes the main window.
#pragma once

#include "platform/appkit/window.h"

namespace IntroCoverWindow {

runtime::Class& runtimeClass();
appkit::WindowRef make(const appkit::NSRect& contentRect);

}  // namespace IntroCoverWindow
