// What the engine services, the host facade, the engine delegate and the early window need of the
// window chrome: every live window controller with the engine window it drives and the app window
// id the UI gave it, the stray window of a profile (where its tabs without a window go), and the
// popup windows made for the engine. Until the window chrome exists, each engine browser window
// stands for its own controller, none is standalone, the engine makes no window for a profile
// itself, and ids and the stray mark are kept on the engine window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/window.h"

class VeltoWindowController {
 public:
  explicit VeltoWindowController(engine::EngineWindowRef window) : coreWindow_(std::move(window)) {}
  static std::vector<std::shared_ptr<VeltoWindowController>> all();
  // The controller of the engine window that carries this AppKit window, or null.
  static std::shared_ptr<VeltoWindowController> forNSWindow(const appkit::WindowRef& window);
  // The controller of a window the engine made for the profile; none until the window chrome
  // lands.
  static std::shared_ptr<VeltoWindowController> chromeMadeWindowForProfile(const engine::ProfileRef& profile);
  // The profile's stray window, made on first use (null only when the engine makes no window).
  static std::shared_ptr<VeltoWindowController> strayWindowForProfile(const engine::ProfileRef& profile);
  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }
  std::string appWindowId() const;
  void setAppWindowId(const std::string& id);
  bool stray() const;
  bool standalone() const { return false; }
  // The UI's root view in the window (the host view's embedded root), or null.
  appkit::ViewRef root() const;

 private:
  engine::EngineWindowRef coreWindow_;
};

namespace velto_host {

// A new popup window for the profile, closed 20 s later when it never got a tab.
engine::EngineWindowRef PopupWindowForChromeBrowser(const engine::ProfileRef& profile);
// The popup windows still open.
long PopupWindowCount();

}  // namespace velto_host
