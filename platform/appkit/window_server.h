// The window server's list of windows: this application's open windows, the windows of other
// applications that a test placed (appkit::testing::addForeignWindow) and, while captures read the
// X server, the other clients' top-level windows there (numbered by their X window ids), front to
// back, in the window server's coordinates (origin at the top left of the first screen, y down).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/value.h"
#include "platform/appkit/geometry.h"

namespace appkit {

struct WindowInfo {
  long number = 0;
  long ownerPID = 0;
  std::string ownerName;
  std::string name;
  long layer = 0;  // the window level; the desktop's own windows are below 0
  NSRect bounds;   // window-server coordinates
  double alpha = 1;
  bool isOnscreen = true;
};

inline constexpr uint32_t kCGWindowListOptionAll = 0;
inline constexpr uint32_t kCGWindowListOptionOnScreenOnly = 1;
inline constexpr uint32_t kCGWindowListOptionOnScreenAboveWindow = 2;
inline constexpr uint32_t kCGWindowListOptionOnScreenBelowWindow = 4;
inline constexpr uint32_t kCGWindowListOptionIncludingWindow = 8;
inline constexpr uint32_t kCGWindowListExcludeDesktopElements = 16;

// The windows the options select, front to back: with IncludingWindow alone exactly the window
// `relativeToWindow`; with Above or Below those on screen in front of or behind it (and it too
// with IncludingWindow); with OnScreenOnly every window on screen; with none, every window.
std::vector<WindowInfo> CGWindowListCopyWindowInfo(uint32_t options, long relativeToWindow);

// Between screen coordinates (y upwards from the first screen's bottom) and the window server's.
NSRect screenToWindowServer(NSRect rect);
NSRect windowServerToScreen(NSRect rect);

// This process's id, as the window list reports it for the application's own windows.
long currentProcessIdentifier();

// The login session's state: {"CGSSessionScreenIsLocked": true} while the screen is locked
// (logind's "LockedHint" of this process's session on the system bus, read with a short wait),
// an empty dictionary otherwise, also without a bus or a session.
velto::Value CGSessionCopyCurrentDictionary();

}  // namespace appkit
