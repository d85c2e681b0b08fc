// The browser program with one test-only module, VeltoAutofillProbe, that plays the user around
// the WebKit tab's suggestion panels: `openWindow` opens an app window through the window host,
// `press` gives the live WebKit tab's page a real press at a point of its viewport, `rows` reads
// the rows of the logins' or the addresses' panel while it shows, and `pick` presses one row.
#include <memory>
#include <string>
#include <vector>

#include "shell/windows/window_manager_testing.h"
#include "host/process_entry.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/module.h"
#include "platform/modules/ui_runtime_testing.h"
#include "webkit/webkit_autofill.h"
#include "webkit/webkit_hub.h"
#include "webkit/webkit_logins.h"
#include "webkit/webkit_tab.h"
#include "webkit/webkit_web_view.h"

namespace {

WebKitAutofillDropdown* panelNamed(const std::string& which) {
  return which == "logins" ? WebKitLogins::shared().dropdown.get() : WebKitAutofill::shared().dropdown.get();
}

class AutofillProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoAutofillProbe");
    d.asyncFunction("openWindow", dispatch::Queue::main(), [](std::string appWindowId) {
      static std::vector<appkit::WindowRef> kept;
      kept.push_back(window_management::testing::openWindow(appWindowId, std::nullopt));
      return static_cast<int64_t>(kept.back()->windowNumber());
    });
    d.asyncFunction("press", dispatch::Queue::main(), [](double x, double y) {
      auto tabs = WebKitHub::shared().transfers.liveTabs();
      if (tabs.empty() || !tabs.front()->window()) return false;
      auto& tab = tabs.front();
      appkit::NSPoint inWindow = tab->convertPointToView({x, y}, nullptr);
      // Straight to the page: a background instance's window never becomes key, and a click into
      // a window that isn't key would only ask for it.
      auto window = tab->window();
      if (!tab->webView) return false;
      for (auto type : {appkit::NSEventType::leftMouseDown, appkit::NSEventType::leftMouseUp})
        tab->webView->deliverToPage(appkit::NSEvent::mouseEvent(type, inWindow, 0, 0, window->windowNumber(), 1, 0));
      return true;
    });
    d.asyncFunction("rows", dispatch::Queue::main(), [](std::string which) {
      velto::Value::Array rows;
      WebKitAutofillDropdown* panel = panelNamed(which);
      if (panel && panel->isShown())
        for (const auto& row : panel->rows)
          rows.push_back(velto::Value::object({{"title", row.title}, {"detail", row.detail}, {"id", row.id}}));
      return velto::Value(std::move(rows));
    });
    d.asyncFunction("pick", dispatch::Queue::main(), [](std::string which, int64_t index) {
      WebKitAutofillDropdown* panel = panelNamed(which);
      if (!panel || !panel->isShown() || index < 0 || static_cast<size_t>(index) >= panel->views.size()) return false;
      return panel->views[static_cast<size_t>(index)]->accessibilityPerformPress();
    });
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<AutofillProbeModule>("AutofillProbeModule"));
  velto_host::Main(argc, argv);
}
