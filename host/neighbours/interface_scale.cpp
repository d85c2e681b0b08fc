#include "host/neighbours/interface_scale.h"

#include "host/neighbours/window_controllers.h"

#include <algorithm>
#include <cmath>

#include "host/launch_config.h"
#include "platform/foundation/user_defaults.h"

double VeltoInterfaceScale::scale() {
  static const double cached = [] {
    double stored = foundation::UserDefaults::standard().doubleForKey("interfaceScale");
    if (!(stored > 0)) return 1.0;
    return std::clamp(std::round(stored * 100) / 100, 0.8, 1.5);
  }();
  return cached;
}

void VeltoInterfaceScale::follow(const appkit::ViewRef&) {}

appkit::NSPoint VeltoInterfaceScale::windowPointFromRoot(appkit::NSPoint point, const appkit::WindowRef& window) {
  if (!window) return point;
  auto controller = VeltoWindowController::forNSWindow(window);
  appkit::ViewRef root = controller ? controller->root() : nullptr;
  if (root && root->window() == window) {
    appkit::NSPoint inRoot = root->isFlipped() ? point : appkit::NSPoint{point.x, root->bounds().size.height - point.y};
    return root->convertPointToView(inRoot, nullptr);
  }
  double top = window->contentView() ? window->contentView()->convertRectToView(window->contentView()->bounds(), nullptr)
                                               .origin.y +
                                           window->contentView()->bounds().size.height
                                     : 0;
  return {point.x * scale(), top - point.y * scale()};
}

void VeltoChromeWindowHost::setInterfaceMinSize(appkit::NSSize, const appkit::WindowRef&) {}

std::optional<std::string> VeltoChromeWindowHost::devAction(const std::string&, const appkit::WindowRef&) {
  if (!VeltoLaunchConfig::shared().testInstance()) return "test instances only";
  return std::nullopt;
}
