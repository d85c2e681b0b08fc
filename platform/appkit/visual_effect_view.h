// The system material view: a material by number, how it blends (behind the window or within
// it), whether it follows the window's active state, and an optional mask image. The values are
// kept, not drawn; the material's look is the window's own.
#pragma once

#include <memory>

#include "platform/appkit/image.h"
#include "platform/appkit/view.h"

namespace appkit {

class NSVisualEffectView : public NSView {
 public:
  static runtime::Class& runtimeClass();
  static std::shared_ptr<NSVisualEffectView> make(NSRect frame = {});
  NSVisualEffectView();

  // Materials: 3 title bar, 4 selection, 5 menu, 6 popover, 7 sidebar, 10 header view, 11 sheet,
  // 12 window background, 13 HUD window, 15 full-screen UI, 17 tool tip, 18 content background,
  // 21 under window background.
  long material = 0;
  long blendingMode = 0;  // 0 behind the window, 1 within it
  long state = 0;         // 0 follows the window's active state, 1 active, 2 inactive
  ImageRef maskImage;
};

}  // namespace appkit
