// The UI zoom of the app as windows use it: the scale from the "interfaceScale" setting, views
// that follow it, and where the UI's root lies in a window. Following changes of the scale comes
// with the window chrome.
#pragma once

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
