// The JavaScript host that stands in for the UI's JavaScript engine: it runs the UI bundle on a
// JavaScript thread of its own (JavaScriptCore) and gives the script every module of the UI
// runtime as the UI framework does: `NativeModules.<Name>` with constants and functions
// (synchronous ones answer at once, asynchronous ones return Promises), event listeners through
// `new NativeEventEmitter(NativeModules.<Name>).addListener(event, fn)` (or
// `NativeModules.<Name>.addListener`), `console.log/warn/error`, timers on foundation::Clock, and
// `__platform.exit(status)` for scripts that are end-to-end tests.
//
// The view layer: `UIManager` (createView, updateView, setChildren, manageChildren,
// removeSubviewsFromContainerWithID, dispatchViewManagerCommand, measure, hasViewManagerConfig)
// queues operations that reach modules::UIManager on the main thread as one batch per turn of the
// JavaScript thread; function props are event handlers, called with {nativeEvent, target}.
// `AppRegistry.registerRunnable(appKey, run)` names what a root view runs: every root view of
// that name calls run({rootTag, initialProps}) once per global context. Modules run work on the
// JavaScript thread through AppContext::executeOnJavaScriptThread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/value.h"

namespace modules {
class UIRuntime;
}

namespace jshost {

// The name the JavaScript thread carries (what a module asks to know it is running there).
inline constexpr const char* kJavaScriptThreadName = "velto.js";
// Linux keeps at most 15 bytes of a thread's name and refuses a longer one outright.
static_assert(std::char_traits<char>::length(kJavaScriptThreadName) <= 15);

class JSHost {
 public:
  enum class ConsoleLevel { log, warn, error };
  using ConsoleSink = std::function<void(ConsoleLevel level, const std::string& line)>;
  using ExitHandler = std::function<void(int status)>;

  // Posted on the main thread when reload() begins, before the old UI goes.
  static constexpr const char* kWillReloadNotification = "RCTBridgeWillReloadNotification";

  // The engine's fatal errors: a UI that can't run at all (its bundle can't be read, or the
  // platform globals failed to build). The handler gets the reason and must not allocate; it is
  // process-wide and may be called on the JavaScript thread. None: nothing is recorded.
  using FatalHandler = void (*)(const char* reason);
  static void setFatalHandler(FatalHandler handler);
  static FatalHandler fatalHandler();

  // Called on the JavaScript thread right before each task it runs (true) and once the task and
  // its UI batch are done (false): what a watch of that thread's busy stretches hooks into.
  // Process-wide; none: nothing is called.
  using TaskHook = void (*)(bool begins);
  static void setTaskHook(TaskHook hook);

  explicit JSHost(modules::UIRuntime& runtime);
  ~JSHost();  // stops
  JSHost(const JSHost&) = delete;
  JSHost& operator=(const JSHost&) = delete;

  // Where the bundle comes from: the file named by UI_BUNDLE when that is set and not empty (a
  // bundle location set at run time), else the main bundle's resource "main.jsbundle"; none when
  // neither exists.
  static std::optional<std::string> bundleLocation();

  // On the main thread. Starts the UI runtime when it isn't running, then the JavaScript thread,
  // which makes a fresh global context and runs the bundle file (a file that can't be read is
  // reported on standard error and runs nothing).
  void start(std::optional<std::string> bundlePath);
  // Starts with no bundle; scripts come through evaluate().
  void start();
  // Queues a script to run on the JavaScript thread, after what is queued already.
  void evaluate(std::string source, std::string sourceURL = "script.js");
  // On the main thread: drops the current global context (its listeners, timers and pending
  // promises with it), reloads the UI runtime (new module instances) and runs the bundle again.
  void reload();
  // Ends the JavaScript thread; the UI runtime keeps running until its owner stops it.
  void stop();
  // The root view `rootTag` runs the bundle's entry `appKey` (AppRegistry) with these props;
  // nothing before start(). Root views that exist when a bundle has run are started anyway.
  void runApplication(const std::string& appKey, int64_t rootTag, const velto::Value::Object& initialProps);

  // True when the JavaScript thread has nothing queued and runs nothing. A test waits with
  // RunLoop::main().runUntil([&] { return host.isIdle() && ...; }, timeout).
  bool isIdle() const;

  // Where console lines go: by default log to standard output, warn and error to standard error.
  void setConsoleSink(ConsoleSink sink);
  // What __platform.exit(status) does after flushing standard output and error: by default the
  // process ends at once with that status. A test sets its own handler; after the script called
  // exit, the host runs no more of its JavaScript.
  void setExitHandler(ExitHandler handler);
  std::optional<int> exitStatus() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace jshost
