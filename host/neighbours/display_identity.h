// The stable identity of a screen as the saved session names it, and a frame brought onto a
// screen. Until the window chrome lands a screen is named by its display number or its
// localised name; nothing follows screens as they come and go.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/screen.h"

class VeltoDisplayIdentity {
 public:
  // The attached screen with that identifier, or null (none given, or no such screen now).
  static appkit::ScreenRef screenWithIdentifier(const std::optional<std::string>& identifier);
  // The identifier saved for the screen; empty for none.
  static std::string identifierOf(const appkit::ScreenRef& screen);
  // The frame moved, and shrunk where it must be, so that it lies inside the screen's visible
  // frame.
  static appkit::NSRect frameOnScreen(appkit::NSRect frame, const appkit::ScreenRef& screen);
};
