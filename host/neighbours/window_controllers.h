// What the engine services, the host facade and the early window need of the window chrome:
// every live window controller with the engine window it drives and the app window id the UI
// gave it. Until the window chrome exists, each engine browser window stands for its own
// controller, none is stray or standalone, and the id is kept on the engine window itself.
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
  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }
  std::string appWindowId() const;
  void setAppWindowId(const std::string& id);
  bool stray() const { return false; }
  bool standalone() const { return false; }
  // The UI's root view in the window (the host view's embedded root), or null.
  appkit::ViewRef root() const;

 private:
  engine::EngineWindowRef coreWindow_;
};
