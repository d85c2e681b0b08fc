#include "host/neighbours/window_host.h"

#include "host/early_window.h"
#include "host/neighbours/window_controllers.h"

namespace WindowHost {

ContentViewMaker& makeContentView() {
  static auto* maker = new ContentViewMaker();
  return *maker;
}

WindowMaker& makeWindow() {
  static auto* maker = new WindowMaker();
  return *maker;
}

namespace {

// Puts the UI's root into the early window's host view, directly below the cover that still
// holds the launch page, and tells the early window.
bool embedInEarlyWindow(const appkit::WindowRef& window, const appkit::ViewRef& root) {
  auto controller = VeltoWindowController::forNSWindow(window);
  auto core = controller ? controller->coreWindow() : nullptr;
  auto host = core ? core->hostView() : nullptr;
  if (!host || !root) return false;
  root->setFrame(host->bounds());
  root->autoresizingMask =
      appkit::NSAutoresizingMaskOptions::widthSizable | appkit::NSAutoresizingMaskOptions::heightSizable;
  auto cover = VeltoEarlyWindow::coverInWindow(window);
  if (cover && cover->superview() == host)
    host->addSubview(root, false, cover);
  else
    host->addSubview(root);
  VeltoEarlyWindow::rootEmbedded(root, window);
  return true;
}

}  // namespace

appkit::WindowRef openAppWindow(const std::string& appWindowId, const std::optional<std::string>& profile) {
  if (!makeContentView()) return nullptr;
  // The UI names its small window for a link from another app by the link's mark.
  bool linkWindow = appWindowId.rfind("link:", 0) == 0;
  if (auto early = linkWindow ? VeltoEarlyWindow::claimRiredoWindowForLink(appWindowId, profile)
                              : VeltoEarlyWindow::claimForAppWindow(appWindowId, profile)) {
    if (embedInEarlyWindow(early, makeContentView()(appWindowId))) {
      early->makeKeyAndOrderFront(nullptr);
      return early;
    }
  }
  if (!makeWindow()) return nullptr;
  appkit::WindowRef window = makeWindow()();
  if (!window) return nullptr;
  window->setContentView(makeContentView()(appWindowId));
  window->makeKeyAndOrderFront(nullptr);
  return window;
}

}  // namespace WindowHost
