// The UI's zoom of the whole interface, 0.8 to 1.5 in hundredths: kept in the "interfaceScale"
// setting, applied to each UI root view (its bounds are its frame divided by the scale) and
// counter-applied to page hosts, with the conversions between root, window and screen points
// every other part uses, redraws at the new density and the notifications
// "VeltoInterfaceScaleDidChange", "VeltoInterfaceScaleDidSettle" and
// "VeltoInterfaceScaleRootDidAttach". Main thread.
#pragma once

#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"

class VeltoInterfaceScale {
 public:
  static constexpr double minimum() { return 0.8; }
  static constexpr double maximum() { return 1.5; }
  // What a value stands for: 1 when not above 0, else rounded to hundredths (halves away from
  // zero) and kept within 0.8 to 1.5.
  static double clamped(double value);
  static double scale();
  // Stores the clamped scale, refits every root, posts the change and, 0.35 s after the last of a
  // burst, settles.
  static void setScale(double scale);
  // Redraws the roots and posts "VeltoInterfaceScaleDidSettle".
  static void layoutSettled();
  // Keeps the root fitted while its frame changes (once per root).
  static void follow(const appkit::ViewRef& root);
  // A root was put into a window: follows and fits it, then posts the attach notification.
  static void rootAttached(const appkit::ViewRef& root);
  // Counter-scales a view that hosts a page.
  static void fitPageHost(const appkit::ViewRef& view);
  // The first followed root in the window, or null.
  static appkit::ViewRef rootOfWindow(const appkit::WindowRef& window);

  // Root points (top left, y down, UI points) to and from window and screen points.
  static appkit::NSPoint windowPointFromRoot(appkit::NSPoint point, const appkit::WindowRef& window);
  static appkit::NSRect windowRectFromRoot(appkit::NSRect rect, const appkit::WindowRef& window);
  static appkit::NSPoint rootPointFromWindow(appkit::NSPoint point, const appkit::WindowRef& window);
  static appkit::NSRect rootRectFromWindow(appkit::NSRect rect, const appkit::WindowRef& window);
  static appkit::NSPoint screenPointFromRoot(appkit::NSPoint point, const appkit::WindowRef& window);
  static appkit::NSPoint rootPointFromScreen(appkit::NSPoint point, const appkit::WindowRef& window);
  static appkit::NSSize windowSizeFromRoot(appkit::NSSize size);
  static double windowLengthFromRoot(double length);
  static double rootLengthFromWindow(double length);

  // Forgets the cached scale, the roots and the counts (tests).
  static void resetForTesting();
};
