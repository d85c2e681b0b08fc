#include "webkit/neighbours/webkit_window_sight.h"

namespace WebKitWindowSight {

namespace {
std::function<bool(const appkit::WindowRef&)>& handler() {
  static std::function<bool(const appkit::WindowRef&)> plays;
  return plays;
}
}  // namespace

bool userSeesWindow(const appkit::WindowRef& window) {
  return window && window->isVisible() && !window->isMiniaturized();
}

bool userSeesOnlyThroughWindowServer(const appkit::WindowRef&) { return false; }

void reconsiderSightOfWindow(const appkit::WindowRef&) {}

void setPlaysForAutoPictureInPictureHandler(std::function<bool(const appkit::WindowRef&)> plays) {
  handler() = std::move(plays);
}

const std::function<bool(const appkit::WindowRef&)>& playsForAutoPictureInPictureHandler() { return handler(); }

}  // namespace WebKitWindowSight
