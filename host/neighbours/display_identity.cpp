/*
 * Names screens by their display number or localised name, and pulls frames inside a screen's
 * visible area.
 */
#include "host/neighbours/display_identity.h"

#include <algorithm>

// The first screen, in screens() order, whose display number or non-empty localised name equals
// the identifier.
appkit::ScreenRef VeltoDisplayIdentity::screenWithIdentifier(const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty()) return nullptr;
  for (const auto& screen : appkit::NSScreen::screens())
    if (identifierOf(screen) == *identifier || (!screen->localizedName().empty() && screen->localizedName() == *identifier))
      return screen;
  return nullptr;
}

std::string VeltoDisplayIdentity::identifierOf(const appkit::ScreenRef& screen) {
  return screen ? std::to_string(screen->displayID()) : std::string();
}

// Size is shrunk first so that each clamp's upper bound is never below its lower bound. Example:
// visible x 0 to 1440 and a frame at x 1300, 400 wide, moves to x 1040.
appkit::NSRect VeltoDisplayIdentity::frameOnScreen(appkit::NSRect frame, const appkit::ScreenRef& screen) {
  if (!screen) return frame;
  appkit::NSRect visible = screen->visibleFrame();
  frame.size.width = std::min(frame.size.width, visible.size.width);
  frame.size.height = std::min(frame.size.height, visible.size.height);
  frame.origin.x = std::clamp(frame.origin.x, visible.origin.x, visible.origin.x + visible.size.width - frame.size.width);
  frame.origin.y =
      std::clamp(frame.origin.y, visible.origin.y, visible.origin.y + visible.size.height - frame.size.height);
  return frame;
}
