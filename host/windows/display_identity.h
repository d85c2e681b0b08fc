// Stable identities of displays (the display's UUID text, compared without regard to case, not its
// run-time number) and a remembered window frame brought onto a screen so the window is usable
// there. The clamping is a free function over plain rectangles.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/appkit/screen.h"

class VeltoDisplayIdentity {
 public:
  static std::optional<std::string> identifierOfScreen(const appkit::ScreenRef& screen);
  // The attached screen with that identifier, or null.
  static appkit::ScreenRef screenWithIdentifier(const std::optional<std::string>& identifier);
  // The frame on the screen; unchanged for a screen no longer attached.
  static appkit::NSRect frameOnScreen(appkit::NSRect frame, const appkit::ScreenRef& screen);
};

namespace velto_display {

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};
// Keeps a frame that lies mostly on the target screen where it is, inside the visible frame;
// centres any other frame on the visible frame. Sizes are capped to the visible frame.
Rect OnScreen(Rect frame, const Rect* screens, size_t count, size_t index, Rect visible);

}  // namespace velto_display
