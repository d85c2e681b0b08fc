// What the launch, the browser window and the windows module need of the window chrome: the UI's
// minimum window size, test actions, and app windows made for a profile, closed, marked floating
// and with their traffic lights placed. Until the window chrome lands the minimum size and the
// test actions do nothing, and nothing animates.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/window.h"

class VeltoChromeWindowHost {
 public:
  static void setInterfaceMinSize(appkit::NSSize size, const appkit::WindowRef& window);
  // An automation action in the window, for tests: outside a test instance "test instances
  // only"; in one, the window chrome's answer text. The chrome's actions are not built here, so
  // a test instance gets nothing back.
  static std::optional<std::string> devAction(const std::string& action, const appkit::WindowRef& window);

  // App windows (chrome_window_host.cpp). Null until the engine runs: an engine browser window
  // for the profile (null or "" the personal one) with its controller, not yet shown.
  static appkit::WindowRef makeWindowForProfile(const std::optional<std::string>& profile);
  // Closes the engine window of an app window (or the window itself when it has none) now; the
  // wait for kept tab transfers comes with the window chrome.
  static void closeWindow(const appkit::WindowRef& window);
  // Marks the window to report itself as floating to window managers.
  static void floatForWindowManagers(const appkit::WindowRef& window);
  static bool floatsForWindowManagers(const appkit::WindowRef& window);
  // Centres the traffic lights at the point (from the window's top and leading edge, or its
  // trailing edge), without animation; nothing when the placement is already that one.
  static void setTrafficLightsCenter(std::optional<appkit::NSPoint> center, bool trailing,
                                     const appkit::WindowRef& window);
  static double windowCornerRadius();
  static double drawnWindowCornerRadius();
};

// The traffic-light centre last set on the window, and whether at the trailing edge.
std::optional<appkit::NSPoint> VeltoTrafficLightsCenter(const appkit::WindowRef& window);
bool VeltoTrafficLightsTrailing(const appkit::WindowRef& window);
