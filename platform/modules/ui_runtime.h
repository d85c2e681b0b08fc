// The UI runtime: it makes an instance of every registered module class when it starts and makes
// them all anew on a reload (new ones first, then the old ones are destroyed), runs the modules'
// functions for the UI, counts the UI's event listeners, mounts the modules' views and holds the
// UI's view tree (uiManager()). The JavaScript host plays the UI against it; a test may play the
// UI directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "platform/modules/app_context.h"
#include "platform/modules/module_definition.h"
#include "platform/modules/modules_provider.h"
#include "platform/modules/promise.h"

namespace modules {

class Module;
class UIManager;
class View;

class UIRuntime {
 public:
  explicit UIRuntime(std::vector<ModuleClass> classes);
  // The views of the framework's own view managers, which every runtime brings after the app's
  // modules (module lists name them without being asked to).
  static bool isFrameworkView(const std::string& name);
  explicit UIRuntime(const ModulesProvider& provider);
  ~UIRuntime();  // stops
  UIRuntime(const UIRuntime&) = delete;
  UIRuntime& operator=(const UIRuntime&) = delete;

  // On the main thread. start() makes an instance of every class, in order, with a new app
  // context, and runs their create hooks; it does nothing when running. reload() makes the new
  // instances (create hooks), then destroys the previous ones (destroy hooks) and invalidates their
  // context. stop() destroys them all. Listener counts and mounted views belong to one run.
  void start();
  void reload();
  void stop();
  bool isRunning() const;
  uint64_t generation() const;
  std::shared_ptr<AppContext> appContext() const;

  // What the UI sees of each module of the current run.
  struct FunctionInfo {
    std::string name;
    FunctionKind kind;
    size_t arity;
  };
  struct ModuleInfo {
    std::string name;
    velto::Value::Object constants;
    std::vector<std::string> events;
    std::vector<FunctionInfo> functions;
    bool hasView = false;
    std::vector<std::string> viewFunctions;
  };
  std::vector<ModuleInfo> modules() const;
  std::shared_ptr<Module> module(std::string_view name) const;

  // Calls from the UI. A synchronous call runs on the calling thread and throws Exception on any
  // failure (an unknown name, an argument that does not convert, what the function threw). An
  // asynchronous call converts its arguments at once (rejecting when one does not convert) and
  // runs the function on its queue; the promise settles once.
  velto::Value callSync(std::string_view module, std::string_view function, const velto::Value::Array& args);
  void callAsync(std::string_view module, std::string_view function, const velto::Value::Array& args,
                 const Promise& promise);

  // The UI adds and removes listeners of a module's event; the first added starts observing it,
  // the last removed stops observing it.
  void addListener(std::string_view module, std::string_view event);
  void removeListeners(std::string_view module, std::string_view event, int count = 1);

  // Where module events and view events go (the JavaScript host sets them).
  void setEventSink(AppContext::EventSink sink);
  void setViewEventSink(AppContext::ViewEventSink sink);
  // An event of one of the UI's own containers (not a module's view) to the view event sink.
  void emitContainerEvent(int64_t tag, const std::string& event, const velto::Value& body);
  // How modules reach the JavaScript thread (AppContext::executeOnJavaScriptThread); the
  // JavaScript host sets it, and clears it when its thread ends.
  void setJavaScriptThreadRunner(AppContext::JavaScriptThreadRunner runner);

  // The UI's view tree. A reload or stop unmounts every view in it (root views stay).
  UIManager& uiManager();

  // Module views by tag, on the main thread (the UI manager builds its tree on these): make a
  // module's view under a tag, apply a props update
  // (each prop converted; one that does not convert is skipped and logged), call a view function,
  // unmount. createView answers false for a module without a view or a tag in use.
  bool createView(std::string_view module, int64_t tag);
  void updateProps(int64_t tag, const velto::Value::Object& props);
  void callViewFunction(int64_t tag, std::string_view function, const velto::Value::Array& args,
                        const Promise& promise);
  void destroyView(int64_t tag);
  std::shared_ptr<View> view(int64_t tag) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace modules
