#include "host/neighbours/window_controllers.h"

#include "platform/engine/engine.h"

std::vector<std::shared_ptr<VeltoWindowController>> VeltoWindowController::all() {
  std::vector<std::shared_ptr<VeltoWindowController>> controllers;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return controllers;
  for (const auto& window : engine->windows()) controllers.push_back(std::make_shared<VeltoWindowController>(window));
  return controllers;
}
