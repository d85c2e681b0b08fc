// Where the window registry meets the window host of the engine's browser windows: it installs
// the host's close, unhandled-key and focus-summary handlers, makes engine browser windows for
// the registry, installs the swap and title-read handlers, places traffic lights, and does the two
// things of the host the registry asks for itself: forgetting a dismissed launch picture's id and
// floating a summoned window over the active space.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

namespace ChromeWindows {

void installCloseHandler();
appkit::WindowRef makeWindow(const std::optional<std::string>& profile, const std::optional<std::string>& chromeWindow,
                             const std::optional<std::string>& appWindow);
void onSwap(std::function<void(const appkit::WindowRef&, const appkit::WindowRef&)> handler);
void setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing, const appkit::WindowRef& window);
// Whether traffic lights move by the host's drawn slide ("sidebarSlideLean", read once).
bool drawnMoves();

// True, and forgotten, when the user dismissed the launch picture of the app window id.
bool takeDismissedAppWindow(const std::string& appWindowId);
// Not moved to the active space but joined to full-screen spaces, without activating the app.
void floatOverActiveSpace(const appkit::WindowRef& window);

}  // namespace ChromeWindows

// Option held through a live resize of a registered window resizes it about its centre: the
// engine's window delegate isn't asked to adjust the size then, and the UI hears one
// "centeredResize" per resize. Installed once; nothing when the engine has no such delegate.
void installCenteredResize();

namespace CenteredResize {
void noteCentered();
}
