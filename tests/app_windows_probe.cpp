// The browser program with one test-only module added, VeltoAppWindowsProbe, which plays the user
// and the desktop around the UI's windows: `pressClose` clicks a window's close button,
// `leave` makes another application the active one, `linksInRiredo` turns on the user's setting
// that links from other apps open in the Riredo window and `armHotKey` the one that its shortcut
// works from any app (the menu state isn't pushed by the UI yet), then leaves, answering the
// chord the program grabbed, and `front` answers the UI's windows front to back with the key one.
#include <memory>
#include <optional>
#include <string>

#include "host/process_entry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/window.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime_testing.h"
#include "shell/menus/menu_state.h"
#include "shell/windows/riredo_hot_key.h"
#include "shell/windows/window_manager.h"

namespace {

std::optional<std::string> idOf(const appkit::WindowRef& window) {
  for (const std::string& id : WindowManager::shared().ids())
    if (window && WindowManager::shared().window(id) == window) return id;
  return std::nullopt;
}

void leave() {
  static auto editor = std::make_shared<appkit::NSRunningApplication>("org.example.editor", "Editor", 31337);
  appkit::testing::switchToApp(editor);
}

class AppWindowsProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoAppWindowsProbe");
    // Whether the window is still open after the click.
    d.asyncFunction("pressClose", dispatch::Queue::main(), [](std::string id) {
      appkit::WindowRef window = WindowManager::shared().window(id);
      auto button = window ? window->standardWindowButton(appkit::NSWindowButton::close) : nullptr;
      if (!button) return false;
      button->performClick(nullptr);
      return !window->isClosed();
    });
    d.asyncFunction("leave", dispatch::Queue::main(), [] {
      leave();
      return !appkit::NSApplication::shared().isActive();
    });
    d.asyncFunction("linksInRiredo", dispatch::Queue::main(), [] {
      MenuState::current().linksOpenInRiredoVelto = true;
      return true;
    });
    d.asyncFunction("armHotKey", dispatch::Queue::main(), []() -> velto::Value {
      MenuState::current().riredoVeltoShortcutFromAnyApp = true;
      leave();
      const auto& chord = RiredoVeltoHotKey::shared().registered();
      if (!chord) return velto::Value();
      return velto::Value::object({{"keyCode", static_cast<int64_t>(chord->keyCode)},
                                   {"modifiers", static_cast<int64_t>(chord->modifiers)}});
    });
    d.asyncFunction("front", dispatch::Queue::main(), [] {
      auto& app = appkit::NSApplication::shared();
      velto::Value::Array order;
      for (const auto& window : app.orderedWindows())
        if (auto id = idOf(window); id && window->isVisible()) order.push_back(velto::Value(*id));
      auto key = idOf(app.keyWindow());
      return velto::Value::object({{"order", velto::Value(std::move(order))},
                                   {"key", key ? velto::Value(*key) : velto::Value()},
                                   {"active", app.isActive()}});
    });
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<AppWindowsProbeModule>("AppWindowsProbeModule"));
  velto_host::Main(argc, argv);
}
