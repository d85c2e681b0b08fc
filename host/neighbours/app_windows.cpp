/*
 * Keeps the UI's root-view maker and opens app windows with it.
 */
#include "host/neighbours/app_windows.h"

#include "host/windows/chrome_window_host.h"

namespace AppWindows {

RootViewMaker& makeRootView() {
  static auto* maker = new RootViewMaker();
  return *maker;
}

// Without a registered maker nothing is made. The root view is embedded only when the window has
// none yet, so a window already holding a view keeps it. The window is then shown as key.
appkit::WindowRef openAppWindow(const std::string& appWindowId, const std::optional<std::string>& profile) {
  if (!makeRootView()) return nullptr;
  appkit::WindowRef window = VeltoChromeWindowHost::makeWindowForProfile(profile, "", appWindowId);
  if (!window) return nullptr;
  if (!VeltoChromeWindowHost::rootViewOfWindow(window))
    VeltoChromeWindowHost::embedRootView(makeRootView()(appWindowId), window);
  window->makeKeyAndOrderFront(nullptr);
  return window;
}

}  // namespace AppWindows
