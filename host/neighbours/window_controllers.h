// What the engine services and the host facade need of the window chrome: every live window
// controller with the engine window it drives. Until the window chrome exists, each engine
// browser window stands for its own controller.
#pragma once

#include <memory>
#include <vector>

#include "platform/engine/window.h"

class VeltoWindowController {
 public:
  explicit VeltoWindowController(engine::EngineWindowRef window) : coreWindow_(std::move(window)) {}
  static std::vector<std::shared_ptr<VeltoWindowController>> all();
  const engine::EngineWindowRef& coreWindow() const { return coreWindow_; }

 private:
  engine::EngineWindowRef coreWindow_;
};
