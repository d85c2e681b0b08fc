// The UI zoom of the app as windows use it: the scale from the "interfaceScale" setting, views
// that follow it, and the minimum window size for the UI. Following changes of the scale comes
// with the window chrome.
#pragma once

#include <optional>
#include <string>

#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoInterfaceScale {
 public:
  // "interfaceScale" rounded to hundredths and kept within 0.8 to 1.5; 1 when it isn't above 0.
  // Read once, then changed by setScale.
  static double scale();
  static constexpr double minimum() { return 0.8; }
  static constexpr double maximum() { return 1.5; }
  // Rounds and clamps the scale as above, keeps it in "interfaceScale" and, when it changed,
  // posts "VeltoInterfaceScaleDidChange" (the windows don't refit their roots yet). Main thread.
  static void setScale(double scale);
  static void follow(const appkit::ViewRef& view);
  // A point in the UI root's top-left coordinates as a point of the window: through the window's
  // UI root view when it has one, else scaled from the content view's top.
  static appkit::NSPoint windowPointFromRoot(appkit::NSPoint point, const appkit::WindowRef& window);
  // The window's UI root view (its controller's, while the root is in that window), or null.
  static appkit::ViewRef rootOfWindow(const appkit::WindowRef& window);
};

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
