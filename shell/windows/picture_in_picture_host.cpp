/*
 * Keeps one process-wide Host that install replaces; each query calls the matching installed
 * function, or returns false when that function is empty.
 */
#include "shell/windows/picture_in_picture_host.h"

namespace PictureInPicture {

namespace {
Host& installed() {
  static auto* host = new Host();
  return *host;
}
}  // namespace

void Host::install(Host host) { installed() = std::move(host); }

bool isVideoWindow(const appkit::WindowRef& window) {
  return installed().isVideoWindow && installed().isVideoWindow(window);
}

bool consumeActivation() { return installed().consumeActivation && installed().consumeActivation(); }

}  // namespace PictureInPicture
