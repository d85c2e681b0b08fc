/*
 * Holds the interface scale, kept in user defaults under "interfaceScale", and maps points from
 * the UI root into window coordinates. The stored value is read once on first use, then rounded to
 * hundredths and clamped. setScale saves and announces only real changes.
 */
#include "host/neighbours/interface_scale.h"

#include "host/neighbours/window_controllers.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "host/launch_config.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace {
// Zero, negative and NaN values all fail the test and become 1.0. Otherwise 1.234 becomes 1.23,
// then is held between minimum() and maximum().
double rounded(double value) {
  if (!(value > 0)) return 1.0;
  return std::clamp(std::round(value * 100) / 100, VeltoInterfaceScale::minimum(), VeltoInterfaceScale::maximum());
}
std::atomic<double>& current() {
  static std::atomic<double> value{rounded(foundation::UserDefaults::standard().doubleForKey("interfaceScale"))};
  return value;
}
}  // namespace

double VeltoInterfaceScale::scale() { return current().load(); }

void VeltoInterfaceScale::setScale(double scale) {
  double next = rounded(scale);
  // exchange returns the previous value. An unchanged scale neither writes the defaults nor posts
  // the notification.
  if (next == current().exchange(next)) return;
  foundation::UserDefaults::standard().setDouble(next, "interfaceScale");
  foundation::NotificationCenter::defaultCenter().post("VeltoInterfaceScaleDidChange");
}

void VeltoInterfaceScale::follow(const appkit::ViewRef&) {}

appkit::NSPoint VeltoInterfaceScale::windowPointFromRoot(appkit::NSPoint point, const appkit::WindowRef& window) {
  if (!window) return point;
  auto controller = VeltoWindowController::forNSWindow(window);
  appkit::ViewRef root = controller ? controller->root() : nullptr;
  if (root && root->window() == window) {
    // The point is taken as measured from the root's top. For an unflipped root, y becomes height
    // − y before the conversion.
    appkit::NSPoint inRoot = root->isFlipped() ? point : appkit::NSPoint{point.x, root->bounds().size.height - point.y};
    return root->convertPointToView(inRoot, nullptr);
  }
  // Without an attached root, the top of the content view in window coordinates is used. Points
  // are scaled and measured down from that top.
  double top = window->contentView() ? window->contentView()->convertRectToView(window->contentView()->bounds(), nullptr)
                                               .origin.y +
                                           window->contentView()->bounds().size.height
                                     : 0;
  // Example: scale 1.5, top 600 and point (10,20) give (15,570).
  return {point.x * scale(), top - point.y * scale()};
}

// Null unless the controller's root view is actually in this window.
appkit::ViewRef VeltoInterfaceScale::rootOfWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  auto controller = VeltoWindowController::forNSWindow(window);
  appkit::ViewRef root = controller ? controller->root() : nullptr;
  return root && root->window() == window ? root : nullptr;
}
