// The browser program with one test-only module added, VeltoMenusProbe, which plays the user at
// the keyboard: `press` sends a key press with modifier names to the key window, as a person
// typing a menu's key equivalent would; `focusField` clicks into a text field of the key window
// (its field editor takes the keys) and `fieldText` reads what that field holds.
#include <string>
#include <vector>

#include "host/diagnostics/activation_guards.h"
#include "host/process_entry.h"
#include "platform/appkit/application.h"
#include "platform/appkit/testing.h"
#include "platform/appkit/text_view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime_testing.h"
#include "shell/menus/modifier_name.h"
#include "shell/windows/window_manager.h"

namespace {

class MenusProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoMenusProbe");
    d.asyncFunction("press", dispatch::Queue::main(), [](std::string key, std::vector<std::string> modifiers) {
      appkit::testing::pressKey(key, ModifierNames::flags(modifiers));
      return true;
    });
    d.asyncFunction("focusField", dispatch::Queue::main(), [](std::string windowId) {
      appkit::WindowRef key = WindowManager::shared().window(windowId);
      if (!key || !key->contentView()) return false;
      // The user brings the browser forward (a background instance pretends).
      velto_host::SetAppActive(true);
      key->makeKeyAndOrderFront(nullptr);
      auto editor = key->fieldEditor(true, nullptr);
      if (!editor->superview()) key->contentView()->addSubview(editor);
      if (!key->makeFirstResponder(editor)) return false;
      auto now = appkit::NSApplication::shared().keyWindow();
      return now == key;
    });
    d.asyncFunction("fieldText", dispatch::Queue::main(), [] {
      appkit::WindowRef key = appkit::NSApplication::shared().keyWindow();
      auto editor = key ? key->fieldEditor(false, nullptr) : nullptr;
      return editor ? editor->string() : std::string("(no field)");
    });
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<MenusProbeModule>("MenusProbeModule"));
  velto_host::Main(argc, argv);
}
