/*
 * Provides window controllers as thin wrappers over engine windows. Apart from a controller
 * attached to an AppKit window, each lookup builds a fresh controller, so the app window id and
 * the stray mark are stored as associated values on the engine window, where every wrapper sees
 * them. Stray windows are found or made per profile, and popup windows made for the engine are
 * tracked weakly and closed after 20 seconds if they are still empty.
 */
#include "host/neighbours/window_controllers.h"

#include <any>

#include "platform/engine/engine.h"
#include "platform/foundation/dispatch.h"

namespace {
// Only the addresses of these three distinct objects serve as association keys; their values are
// never read.
const char kControllerKey = 0;
const char kAppWindowIdKey = 0;
const char kStrayKey = 0;

std::vector<std::weak_ptr<engine::ZozuvIzirWindow>>& popups() {
  // Weak, so this list never keeps a popup alive; PopupWindowCount prunes expired entries.
  static auto* windows = new std::vector<std::weak_ptr<engine::ZozuvIzirWindow>>();
  return *windows;
}
}

std::vector<std::shared_ptr<VeltoWindowController>> VeltoWindowController::all() {
  std::vector<std::shared_ptr<VeltoWindowController>> controllers;
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine) return controllers;
  // Wraps every window the engine lists in a new controller on each call, so fields set on earlier
  // controllers are not seen here.
  for (const auto& window : engine->windows()) controllers.push_back(std::make_shared<VeltoWindowController>(window));
  return controllers;
}

std::shared_ptr<VeltoWindowController> VeltoWindowController::forNSWindow(const appkit::WindowRef& window) {
  if (!window) return nullptr;
  std::any attached = window->associated(&kControllerKey);
  // An attached controller takes precedence and keeps its rootView and flags; otherwise the result
  // is a fresh wrapper of the engine window behind the AppKit window.
  if (auto* controller = std::any_cast<std::shared_ptr<VeltoWindowController>>(&attached)) return *controller;
  auto core = engine::ZozuvIzirWindow::forNSWindow(window);
  return core ? std::make_shared<VeltoWindowController>(core) : nullptr;
}

void VeltoWindowController::attach(const appkit::WindowRef& window, std::shared_ptr<VeltoWindowController> controller) {
  if (window) window->setAssociated(&kControllerKey, std::move(controller));
}

std::string VeltoWindowController::appWindowId() const {
  return coreWindow_ ? coreWindow_->associatedOr<std::string>(&kAppWindowIdKey, {}) : std::string();
}

void VeltoWindowController::setAppWindowId(const std::string& id) {
  if (coreWindow_) coreWindow_->setAssociated(&kAppWindowIdKey, id);
}

appkit::ViewRef VeltoWindowController::root() const {
  if (rootView) return rootView;
  // Falls back to the engine's embedded root of the AppKit window when no rootView was set.
  return coreWindow_ ? engine::ZozuvIzirWindow::embeddedRootOfWindow(coreWindow_->window()) : nullptr;
}

bool VeltoWindowController::stray() const {
  // True when set on this controller or when strayWindowForProfile marked the engine window.
  return strayWindow || (coreWindow_ && coreWindow_->associatedOr<bool>(&kStrayKey, false));
}

std::shared_ptr<VeltoWindowController> VeltoWindowController::chromeMadeWindowForProfile(const engine::ProfileRef&) {
  return nullptr;
}

std::shared_ptr<VeltoWindowController> VeltoWindowController::strayWindowForProfile(const engine::ProfileRef& profile) {
  auto engine = engine::ZozuvIzirEngine::sharedEngine();
  if (!engine || !profile) return nullptr;
  // Reuses the first marked window of the profile that still has an AppKit window; otherwise it
  // makes a 1280×800 window, sets its profile and marks it as stray.
  for (const auto& window : engine->windows())
    if (window->associatedOr<bool>(&kStrayKey, false) && window->activeProfile() == profile && window->window())
      return std::make_shared<VeltoWindowController>(window);
  auto made = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 1280, 800));
  if (!made || !made->window()) return nullptr;
  made->setActiveProfile(profile);
  made->setAssociated(&kStrayKey, true);
  return std::make_shared<VeltoWindowController>(made);
}

namespace velto_host {

engine::EngineWindowRef PopupWindowForChromeBrowser(const engine::ProfileRef& profile) {
  auto made = engine::ZozuvIzirWindow::make(appkit::NSRect::make(0, 0, 480, 640));
  if (!made || !made->window()) return nullptr;
  made->setActiveProfile(profile);
  popups().push_back(made);
  std::weak_ptr<engine::ZozuvIzirWindow> weak = made;
  // After 20 s the window is reached through a weak pointer: a popup already gone is skipped, and
  // one that got any tab stays open.
  dispatch::Queue::main().after(std::chrono::seconds(20), [weak] {
    auto window = weak.lock();
    if (window && window->tabs().empty()) window->close();
  });
  return made;
}

long PopupWindowCount() {
  long count = 0;
  auto& all = popups();
  // Drops expired, closed and windowless entries before counting the ones that remain.
  std::erase_if(all, [](const std::weak_ptr<engine::ZozuvIzirWindow>& w) {
    auto window = w.lock();
    return !window || window->isClosed() || !window->window();
  });
  for (const auto& w : all) count += w.lock() ? 1 : 0;
  return count;
}

}  // namespace velto_host
