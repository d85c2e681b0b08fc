// Runs the bundle named by UI_BUNDLE the way the browser program does: a modules provider, the
// factory and its root-view factory, and the main run loop; scripts end it with __platform.exit.
// Its one module, VeltoRunner, gives scripts something to call.
#include <cstdio>
#include <memory>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "platform/jshost/react_native_factory.h"
#include "platform/modules/framework_modules.h"
#include "platform/modules/module.h"

namespace {

class RunnerModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override {
    modules::ModuleDefinition d;
    d.name("VeltoRunner").constant("platform", "linux").events({"onEcho"});
    d.function("echo", [](std::string text) { return text; });
    d.asyncFunction("echoLater", dispatch::Queue::main(), [this](std::string text) {
      sendEvent("onEcho", velto::Value::object({{"text", text}}));
      return text;
    });
    d.asyncFunction("fail", [](std::string code, modules::Promise p) { p.reject(code, "failed on request"); });
    return d;
  }
};

class Provider : public modules::ModulesProvider {
 public:
  std::vector<modules::ModuleClass> getModuleClasses() const override {
    auto list = modules::frameworkModuleClasses();
    list.insert(list.begin(), modules::ModuleClass::of<RunnerModule>("RunnerModule"));
    return list;
  }
};

}  // namespace

int main() {
  dispatch::adoptMainThread();
  Provider provider;
  jshost::ReactNativeFactory factory(std::make_shared<jshost::ReactNativeFactoryDelegate>(), provider);
  factory.rootViewFactory().initializeReactHost();
  foundation::RunLoop::main().run();
  return 0;
}
