// The JavaScript host that stands in for the UI's JavaScript engine: it runs the UI bundle on a
// JavaScript thread of its own (JavaScriptCore) and gives the script every module of the UI
// runtime as the UI framework does: `NativeModules.<Name>` with constants and functions
// (synchronous ones answer at once, asynchronous ones return Promises), event listeners through
// `new NativeEventEmitter(NativeModules.<Name>).addListener(event, fn)` (or
// `NativeModules.<Name>.addListener`), `console.log/warn/error`, timers on foundation::Clock, and
// `__platform.exit(status)` for scripts that are end-to-end tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace modules {
class UIRuntime;
}

namespace jshost {

class JSHost {
 public:
  enum class ConsoleLevel { log, warn, error };
  using ConsoleSink = std::function<void(ConsoleLevel level, const std::string& line)>;
  using ExitHandler = std::function<void(int status)>;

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
