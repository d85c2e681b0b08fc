// The native side of a plug-in's JavaScript environment: holds the plug-in's line and timer
// callbacks, runs its timers on one run-loop timer, and builds the native object of eleven
// functions that the prelude receives. Also the program's one writer to standard error.
#pragma once

#include <JavaScriptCore/JSBase.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/dispatch.h"
#include "platform/foundation/run_loop.h"
#include "plugin-host/plugin_timer_queue.h"

namespace velto::pluginhost {

class HostChannel;

class HostGlobals : public std::enable_shared_from_this<HostGlobals> {
 public:
  static constexpr double maxTimerMs = 2'147'483'647.0;
  static constexpr size_t maxRandomBytes = 65'536;
  static constexpr size_t maxEarlyLines = 256;

  // Called with every exception a script throws at the native side and doesn't catch.
  using ExceptionHandler = std::function<void(JSContextRef context, JSValueRef exception)>;

  static std::shared_ptr<HostGlobals> make(JSGlobalContextRef context, dispatch::Queue queue);
  ~HostGlobals();
  HostGlobals(const HostGlobals&) = delete;
  HostGlobals& operator=(const HostGlobals&) = delete;

  void attach(std::shared_ptr<HostChannel> channel);
  // Hands a received line (UTF-8, decoded leniently) to the plug-in's line handler, or holds it
  // until there is one.
  void deliver(std::string_view line);
  // A new plain object holding the native functions; they hold these globals weakly.
  JSObjectRef native();

  // By default an uncaught exception is written with uncaughtText().
  void setExceptionHandler(ExceptionHandler handler) { exceptionHandler_ = std::move(handler); }
  void reportException(JSValueRef exception);

  // Writes the text to standard error in one write, with a line feed unless it ends with one.
  static void write(std::string_view text);
  // "Uncaught " and the exception's string form, then a line feed and its stack when it has one.
  static std::string uncaughtText(JSContextRef context, JSValueRef exception);

  JSGlobalContextRef context() const { return context_; }
  size_t earlyLineCount() const { return earlyLines_.size(); }
  const PluginTimerQueue& timers() const { return timers_; }
  std::optional<uint64_t> armedFor() const { return armedFor_; }

  // The native functions, by what they do; public for the function objects that call them.
  enum class Function { log, onLine, onTimer, schedule, cancel, send, btoa, atob, randomUUID, randomBytes, parseURL };
  JSValueRef call(Function function, size_t argumentCount, const JSValueRef arguments[], JSValueRef* exception);

 private:
  HostGlobals(JSGlobalContextRef context, dispatch::Queue queue);
  static uint64_t uptimeNow();
  bool schedule(double id, double milliseconds);
  void arm();
  void fireDueTimers();
  void setHandler(JSObjectRef& slot, JSValueRef value);

  JSGlobalContextRef context_;
  dispatch::Queue queue_;
  std::shared_ptr<HostChannel> channel_;
  JSObjectRef lineHandler_ = nullptr;
  JSObjectRef timerHandler_ = nullptr;
  std::deque<std::string> earlyLines_;
  // Reused for every line, so the usual line costs no allocation of ours either way.
  std::string lineBuffer_;
  std::string sendBuffer_;
  PluginTimerQueue timers_;
  foundation::Timer timerSource_;
  std::optional<uint64_t> armedFor_;
  ExceptionHandler exceptionHandler_;
};

}  // namespace velto::pluginhost
