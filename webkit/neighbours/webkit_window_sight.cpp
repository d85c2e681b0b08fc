/*
 * Keeps one process-wide handler that tells whether a window plays for automatic picture in
 * picture; the setter replaces it, the getter returns it, and an unset handler stays empty.
 */
#include "webkit/neighbours/webkit_window_sight.h"

namespace WebKitWindowSight {

namespace {
std::function<bool(const appkit::WindowRef&)>& handler() {
  static std::function<bool(const appkit::WindowRef&)> plays;
  return plays;
}
}  // namespace

void setPlaysForAutoPictureInPictureHandler(std::function<bool(const appkit::WindowRef&)> plays) {
  handler() = std::move(plays);
}

const std::function<bool(const appkit::WindowRef&)>& playsForAutoPictureInPictureHandler() { return handler(); }

}  // namespace WebKitWindowSight
