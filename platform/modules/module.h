// The one base of every native module. A module class builds its definition (what the UI may
// call, which events it sends); the UI runtime makes one instance of each class when it starts
// and new ones on every reload, and gives each its app context, through which it sends events.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/value.h"
#include "platform/modules/module_definition.h"

namespace modules {

class AppContext;
class UIRuntime;

class Module : public std::enable_shared_from_this<Module> {
 public:
  virtual ~Module();

  // Read once per instance, right after it is made (so hooks may capture `this`).
  virtual ModuleDefinition definition() = 0;

  // The connection to the running UI runtime; none once that runtime has gone (reloaded,
  // stopped) or before the instance was started.
  std::shared_ptr<AppContext> appContext() const;

  // Emits one of the module's declared events to the UI. Dropped when nobody listens to it, when
  // the module is not one of its definition's events, or when the app context has gone.
  void sendEvent(std::string_view eventName, velto::Value body = velto::Value::object());

  // The name the UI knows the module by (empty until the runtime has read the definition).
  const std::string& moduleName() const;
  // How many UI listeners the event has now.
  int listenerCount(std::string_view eventName) const;

 private:
  friend class UIRuntime;
  std::weak_ptr<AppContext> appContext_;
  std::shared_ptr<const ModuleDefinition> definition_;
  mutable std::mutex listenersLock_;
  std::map<std::string, int, std::less<>> listeners_;
};

}  // namespace modules
