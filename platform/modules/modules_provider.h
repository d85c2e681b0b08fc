// The modules provider: the one place that says which module classes the UI runtime registers,
// which app-delegate subscribers the application delegate keeps, and the code-signing
// entitlements. The program hands its provider to the UI runtime and the application delegate.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace modules {

class Module;
class AppDelegateSubscriber;

// A module class: its class name (for logs) and how to make an instance.
struct ModuleClass {
  std::string className;
  std::function<std::shared_ptr<Module>()> make;

  template <typename M>
  static ModuleClass of(std::string className) {
    return {std::move(className), [] { return std::shared_ptr<Module>(std::make_shared<M>()); }};
  }
};

struct AppDelegateSubscriberClass {
  std::string className;
  std::function<std::shared_ptr<AppDelegateSubscriber>()> make;

  template <typename S>
  static AppDelegateSubscriberClass of(std::string className) {
    return {std::move(className), [] { return std::shared_ptr<AppDelegateSubscriber>(std::make_shared<S>()); }};
  }
};

struct AppCodeSignEntitlements {
  velto::Value::Object values;
  // Reads them from JSON text; text that isn't a JSON object gives none.
  static AppCodeSignEntitlements fromJSON(std::string_view json);
};

class ModulesProvider {
 public:
  virtual ~ModulesProvider();
  // In the order the runtime registers them.
  virtual std::vector<ModuleClass> getModuleClasses() const = 0;
  virtual std::vector<AppDelegateSubscriberClass> getAppDelegateSubscribers() const { return {}; }
  virtual AppCodeSignEntitlements getAppCodeSignEntitlements() const { return {}; }
};

}  // namespace modules
