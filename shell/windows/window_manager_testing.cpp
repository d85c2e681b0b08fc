/*
 * Test hooks around the shared WindowManager: one writes a window straight into the manager's map,
 * one opens a window through the manager's normal open path with focus and reads it back, and one
 * resets the manager and the singletons that work with it.
 */
#include "shell/windows/window_manager_testing.h"

#include "shell/focus/type_ahead_hold.h"
#include "shell/windows/full_screen_lifecycle.h"
#include "shell/windows/handoff.h"
#include "shell/windows/riredo_handoff.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/window_manager.h"

class WindowManagerAccess {
 public:
  static void add(const std::string& id, const appkit::WindowRef& window, shell::WindowKind kind, bool incognito) {
    // Assigning by id replaces any window already registered under that id, and no open step runs.
    WindowManager::shared().managed_[id] = std::make_shared<ManagedWindow>(id, kind, window, incognito);
  }
};

namespace window_management::testing {

void registerWindow(const std::string& id, const appkit::WindowRef& window, shell::WindowKind kind, bool incognito) {
  WindowManagerAccess::add(id, window, kind, incognito);
}

appkit::WindowRef openWindow(const std::string& id, const std::optional<std::string>& profile) {
  shell::OpenWindowOptions options;
  options.profile = profile;
  options.focus = true;
  WindowManager::shared().open(id, options, true);
  // The window is looked up after open rather than taken from it, so the result is whatever the
  // registry holds for the id.
  return WindowManager::shared().window(id);
}

void reset() {
  WindowManager::resetForTesting();
  FullScreenLifecycle::resetForTesting();
  RiredoVeltoHandoff::resetForTesting();
  RiredoVeltoHotKey::resetForTesting();
  Handoff::testing::reset();
  TypeAheadHold::resetForTesting();
}

}  // namespace window_management::testing
