// What a test driver asks of an app window in a test instance (`devAction` of the window host):
// acted full screen, occlusion, activation and window-server sight, posted notifications, clicks
// and typing at points in the UI's coordinates, reserved-key look-ups, reports of the window, its
// views, responder, children and traffic lights, a picture of the frame written without following
// a link, and covers. Every action answers "test instances only" in other instances.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/window.h"

namespace velto_window {

// The action "name" or "name:argument"; none for a null window or an unknown name.
std::optional<std::string> WindowTestAction(const std::string& action, const appkit::WindowRef& window);

// The UI point (x, y from the root's top left), given as "x,y[,...]", in window coordinates;
// (-1, -1) with fewer than two fields.
appkit::NSPoint WindowPointOfArgument(const appkit::WindowRef& window, const std::string& argument);

// Writes the PNG bytes to the path atomically: a new file next to it, renamed over it, so a link
// at the path is replaced, never followed. False when it can't be written.
bool WritePictureFile(const std::string& path, const std::string& bytes);

}  // namespace velto_window
