#include "host/neighbours/window_controllers.h"

#include <any>

#include "platform/engine/engine.h"

namespace {
const char kControllerKey = 0;
}  // namespace

std::vector<std::shared_ptr<VeltoWindowController>> VeltoWindowController::all() {
  std::vector<std::shared_ptr<VeltoWindowController>> controllers;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return controllers;
  for (const auto& window : engine->windows()) controllers.push_back(std::make_shared<VeltoWindowController>(window));
  return controllers;
}

std::shared_ptr<VeltoWindowController> VeltoWindowController::forNSWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  std::any attached = window->associated(&kControllerKey);
  if (auto* controller = std::any_cast<std::shared_ptr<VeltoWindowController>>(&attached)) return *controller;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return nullptr;
  for (const auto& core : engine->windows()) {
    if (core->nsWindow() == window) return std::make_shared<VeltoWindowController>(core);
  }
  return nullptr;
}

void VeltoWindowController::attach(const appkit::WindowRef& window, std::shared_ptr<VeltoWindowController> controller) {
  if (window) window->setAssociated(&kControllerKey, std::move(controller));
}
