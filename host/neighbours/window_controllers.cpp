#include "host/neighbours/window_controllers.h"

#include "platform/engine/engine.h"

namespace {
const char kAppWindowIdKey = 0;
}

std::vector<std::shared_ptr<VeltoWindowController>> VeltoWindowController::all() {
  std::vector<std::shared_ptr<VeltoWindowController>> controllers;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return controllers;
  for (const auto& window : engine->windows()) controllers.push_back(std::make_shared<VeltoWindowController>(window));
  return controllers;
}

std::shared_ptr<VeltoWindowController> VeltoWindowController::forNSWindow(const appkit::WindowRef& window) {
  auto core = engine::ZozuvIzirWindow::forNSWindow(window);
  return core ? std::make_shared<VeltoWindowController>(core) : nullptr;
}

std::string VeltoWindowController::appWindowId() const {
  return coreWindow_ ? coreWindow_->associatedOr<std::string>(&kAppWindowIdKey, {}) : std::string();
}

void VeltoWindowController::setAppWindowId(const std::string& id) {
  if (coreWindow_) coreWindow_->setAssociated(&kAppWindowIdKey, id);
}

appkit::ViewRef VeltoWindowController::root() const {
  return coreWindow_ ? engine::ZozuvIzirWindow::embeddedRootOfWindow(coreWindow_->window()) : nullptr;
}
