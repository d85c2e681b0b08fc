#include "host/neighbours/interface_scale.h"

#include <algorithm>
#include <cmath>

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

void VeltoChromeWindowHost::setInterfaceMinSize(appkit::NSSize, const appkit::WindowRef&) {}
