// What the engine services, the host facade, the engine delegate, the early window and the
// diagnostics need of the window chrome: every live window controller with the engine window it
// drives and the app window id the UI gave it, the controller of an AppKit window, the stray window
// of a profile (where its tabs without a window go), the popup windows made for the engine, and the
// few facts the diagnostics read (root view, standalone, stray, internal). Until the window chrome
// exists, each engine browser window stands for its own controller, none is standalone, the engine
// makes no window for a profile itself, ids and the stray mark are kept on the engine window, and a
// controller is attached to a window only by code that makes one (the chrome later, tests now).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/engine/window.h"

class VeltoWindowController {
 public:
  explicit VeltoWindowController(engine::EngineWindowRef window) : coreWindow_(std::move(window)) {}
  static std::vector<std::shared_ptr<VeltoWindowController>> all();
  // The controller attached to the window, else one for the engine window that carries it, else
  // null.
  static std::shared_ptr<VeltoWindowController> forNSWindow(const appkit::WindowRef& window);
  // Attaches a controller to the window it drives (kept as long as the window lives).
  static void attach(const appkit::WindowRef& window, std::shared_ptr<VeltoWindowController> controller);
  // The controller of a window the engine made for the profile; none until the window chrome
  // lands.
  static std::shared_ptr<VeltoWindowController> chromeMadeWindowForProfile(const engine::ProfileRef& profile);
  // The profile's stray window, made on first use (null only when the engine makes no window).
  static std::shared_ptr<VeltoWindowController> strayWindowForProfile(const engine::ProfileRef& profile);
  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }
  std::string appWindowId() const;
  void setAppWindowId(const std::string& id);
  bool stray() const;
  bool standalone() const { return standaloneWindow; }
  // The UI's root view in the window (the one set here, else the host view's embedded root), or
  // null.
  appkit::ViewRef root() const;

  // Set by the code that makes the controller.
  appkit::ViewRef rootView;
  bool standaloneWindow = false;
  bool strayWindow = false;
  // The engine window is one of the engine's own (internal) windows.
  bool internal = false;

 private:
  engine::EngineWindowRef coreWindow_;
};

namespace velto_host {

// A new popup window for the profile, closed 20 s later when it never got a tab.
engine::EngineWindowRef PopupWindowForChromeBrowser(const engine::ProfileRef& profile);
// The popup windows still open.
long PopupWindowCount();

}  // namespace velto_host
