// What the engine services, the host facade and the diagnostics need of the window chrome: every
// live window controller with the engine window it drives, the controller of an AppKit window,
// and the few facts the diagnostics read of it (the UI root view it hosts, standalone, stray,
// internal). Until the window chrome exists, each engine browser window stands for its own
// controller without a root view, and a controller is attached to a window only by code that
// makes one (the chrome later, tests now).
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/window.h"
#include "platform/engine/window.h"

class VeltoWindowController {
 public:
  explicit VeltoWindowController(engine::EngineWindowRef window) : coreWindow_(std::move(window)) {}
  static std::vector<std::shared_ptr<VeltoWindowController>> all();
  // The controller attached to the window, else one for the engine window that carries it, else
  // none.
  static std::shared_ptr<VeltoWindowController> forNSWindow(const appkit::WindowRef& window);
  // Attaches a controller to the window it drives (kept as long as the window lives).
  static void attach(const appkit::WindowRef& window, std::shared_ptr<VeltoWindowController> controller);
  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }

  // The UI root view hosted in the window, or none.
  appkit::ViewRef root;
  bool standalone = false;
  bool stray = false;
  // The engine window is one of the engine's own (internal) windows.
  bool internal = false;

 private:
  engine::EngineWindowRef coreWindow_;
};
