// The browser program with one test-only module added, VeltoProbe. It stands in for the window
// management the program doesn't have yet: `openWindow` makes a browser window and its content
// through the window host's makers, as window management will. Its view, VeltoProbe, keeps a
// "label" and a "tint" colour, answers the view function "poke" with the event "onProbe", and
// records each time it enters or leaves a window, which `moves()` answers. A second one,
// VeltoBlockerProbe, hands a bundle the content blocker's switch, user filters and state until the
// UI's own content-blocker module exists.
#include <memory>
#include <string>
#include <vector>

#include "host/neighbours/window_host.h"
#include "host/velto_content_blocker.h"
#include "host/process_entry.h"
#include "platform/appkit/window.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/color.h"
#include "platform/modules/module.h"
#include "platform/modules/promise.h"
#include "platform/modules/react_view.h"
#include "platform/modules/ui_runtime_testing.h"
#include "platform/modules/view.h"

namespace {

std::vector<std::string>& moves() {
  static auto* list = new std::vector<std::string>();
  return *list;
}

std::vector<appkit::WindowRef>& windows() {
  static auto* list = new std::vector<appkit::WindowRef>();
  return *list;
}

class ProbeView : public modules::ReactView, public modules::View {
 public:
  static runtime::Class& runtimeClass() {
    static runtime::Class& cls = [] () -> runtime::Class& {
      runtime::Class& c = runtime::Class::define("VeltoProbeView", &modules::ReactView::runtimeClass());
      c.method(appkit::sel::viewDidMoveToWindow, [](runtime::Object& o) {
        auto window = static_cast<ProbeView&>(o).window();
        moves().push_back(window ? "in:" + std::to_string(window->windowNumber()) : "out");
      });
      return c;
    }();
    return cls;
  }

  explicit ProbeView(std::shared_ptr<modules::AppContext> context)
      : modules::ReactView(runtimeClass()), modules::View(std::move(context)) {}

  std::string label;
  std::optional<modules::Color> tint;
};

class ProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoProbe");
    d.asyncFunction("openWindow", dispatch::Queue::main(), [](std::string appWindowId) {
      appkit::WindowRef window = WindowHost::makeWindow()();
      window->setContentView(WindowHost::makeContentView()(appWindowId));
      window->makeKeyAndOrderFront(nullptr);
      windows().push_back(window);
      return static_cast<int64_t>(window->windowNumber());
    });
    d.function("moves", [] { return moves(); });
    d.view<ProbeView>([](modules::ViewBuilder<ProbeView>& v) {
      v.prop("label", [](ProbeView& view, std::string label) { view.label = std::move(label); });
      v.prop("tint", [](ProbeView& view, std::optional<modules::Color> tint) { view.tint = tint; });
      v.events({"onProbe"});
      v.asyncFunction("poke", [](ProbeView& view) {
        velto::Value::Object body{{"label", view.label}};
        if (view.tint) body.set("tint", modules::Convert<modules::Color>::to(*view.tint));
        view.dispatchEvent("onProbe", velto::Value(std::move(body)));
      });
    });
    return d;
  }
};

class BlockerProbeModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoBlockerProbe");
    auto settle = [](modules::Promise p) {
      return [p](std::optional<std::string> error) {
        if (error) {
          p.reject("blocker", *error);
        } else {
          p.resolve();
        }
      };
    };
    d.asyncFunction("setEnabled", [settle](bool on, modules::Promise p) {
      dispatch::Queue::main().async([=] { VeltoContentBlocker::setEnabled(on, settle(p)); });
    });
    d.asyncFunction("hideElements", [settle](std::vector<std::string> rules, std::string profile, modules::Promise p) {
      dispatch::Queue::main().async([=] { VeltoContentBlocker::hideElements(rules, profile, settle(p)); });
    });
    d.asyncFunction("userFilters", [](modules::Promise p) {
      dispatch::Queue::main().async([=] {
        VeltoContentBlocker::userFilters([p](velto::Value value, std::optional<std::string> error) {
          if (error) {
            p.reject("blocker", *error);
          } else {
            p.resolve(value);
          }
        });
      });
    });
    d.asyncFunction("state", [](modules::Promise p) {
      dispatch::Queue::main().async([=] {
        VeltoContentBlocker::state([p](velto::Value::Object state) { p.resolve(velto::Value(std::move(state))); });
      });
    });
    return d;
  }
};

}  // namespace

int main(int argc, char** argv) {
  modules::testing::addModuleClass(modules::ModuleClass::of<ProbeModule>("ProbeModule"));
  modules::testing::addModuleClass(modules::ModuleClass::of<BlockerProbeModule>("BlockerProbeModule"));
  velto_host::Main(argc, argv);
}
