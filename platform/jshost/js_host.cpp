/*
 * Runs a JavaScript bundle under JavaScriptCore on a thread of its own and connects it to the
 * native UI runtime. All JavaScript work is a task posted to Impl's queue; each task is one turn,
 * after which the UI operations it queued go to the main thread as one batch. A prelude script is
 * given the native functions (console, timers, module calls, UI operations, exit) and returns the
 * hooks (timerFired, emit, viewEvent, runRoot) that native code calls into. A generation number,
 * raised for each new global context, drops timers, promises, events and batches that were meant
 * for an earlier context. stop joins the thread and clears the runtime's sinks.
 */
#include "platform/jshost/js_host.h"

#include <pthread.h>

#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/run_loop.h"
#include "platform/jshost/bundle_location.h"
#include "platform/modules/exception.h"
#include "platform/modules/promise.h"
#include "platform/modules/root_view.h"
#include "platform/modules/ui_manager.h"
#include "platform/modules/ui_runtime.h"

namespace jshost {

namespace {
// Process-wide and atomic, because the JavaScript thread reads them while any other thread may set
// them.
std::atomic<JSHost::FatalHandler> gFatalHandler{nullptr};
std::atomic<JSHost::TaskHook> gTaskHook{nullptr};
}  // namespace

void JSHost::setFatalHandler(FatalHandler handler) { gFatalHandler.store(handler); }
JSHost::FatalHandler JSHost::fatalHandler() { return gFatalHandler.load(); }
void JSHost::setTaskHook(TaskHook hook) { gTaskHook.store(hook); }

namespace detail {
// Evaluated by makeContext. Its value must be a function that takes the native object and returns
// the hooks object.
extern const char* const kPrelude;
}

namespace {

// The largest bundle runFile will read: 256 << 20 = 268,435,456 bytes (256 MiB).
constexpr size_t kBundleLimit = 256u << 20;

// JavaScriptCore strings, released when they go.
class JSString {
 public:
  // Creates a new string from the UTF-8 text, which this wrapper then releases.
  explicit JSString(const std::string& text) : ref_(JSStringCreateWithUTF8CString(text.c_str())) {}
  // Takes over a ref that a Create or Copy call returned, so that it is released exactly once.
  explicit JSString(JSStringRef adopted) : ref_(adopted) {}
  ~JSString() {
    if (ref_) JSStringRelease(ref_);
  }
  // Copying is deleted so that two wrappers can't release the same ref.
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  JSStringRef get() const { return ref_; }
  std::string utf8() const {
    if (!ref_) return {};
    // Both the maximum size and the count written include the terminating NUL. For "ab", written
    // is 3 and the text is resized to 2.
    size_t size = JSStringGetMaximumUTF8CStringSize(ref_);
    std::string out(size, '\0');
    size_t written = JSStringGetUTF8CString(ref_, out.data(), size);
    out.resize(written > 0 ? written - 1 : 0);
    return out;
  }

 private:
  JSStringRef ref_;
};

std::string toText(JSContextRef ctx, JSValueRef value) {
  if (!value) return {};
  // Exceptions thrown during the conversion are ignored. A failed copy leaves a null ref, which
  // utf8 turns into the empty string.
  JSString text(JSValueToStringCopy(ctx, value, nullptr));
  return text.utf8();
}

JSValueRef makeString(JSContextRef ctx, const std::string& text) {
  JSString s(text);
  return JSValueMakeString(ctx, s.get());
}

// Values cross as JSON; a value JSON can't hold (undefined, a function) becomes null.
velto::Value toValue(JSContextRef ctx, JSValueRef value) {
  // undefined and null both become the empty Value without a JSON round trip.
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  JSValueRef exception = nullptr;
  // An indent of 0 gives compact JSON. When stringifying throws, or gives no text (a lone
  // function), json is null and the result is the empty Value.
  JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception);
  if (!json) return {};
  JSString text(json);
  auto parsed = velto::parseJSON(text.utf8());
  // A parse failure also gives the empty Value, so callers never see an error from here.
  return parsed.ok() ? *parsed : velto::Value();
}

JSValueRef fromValue(JSContextRef ctx, const velto::Value& value) {
  // The value is rebuilt from JSON text; if JavaScriptCore can't parse that text, the script gets
  // null.
  JSString json(velto::JSONText(value));
  JSValueRef made = JSValueMakeFromJSONString(ctx, json.get());
  return made ? made : JSValueMakeNull(ctx);
}

// An Error carrying `message`, plus a `code` property so the script can tell failures apart, for
// example a module exception's code or kUnexpected.
JSObjectRef makeError(JSContextRef ctx, const std::string& code, const std::string& message) {
  JSValueRef args[] = {makeString(ctx, message)};
  JSObjectRef error = JSObjectMakeError(ctx, 1, args, nullptr);
  JSString codeKey("code");
  JSObjectSetProperty(ctx, error, codeKey.get(), makeString(ctx, code), kJSPropertyAttributeNone, nullptr);
  return error;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSString key(name);
  // An exception from a getter is ignored; a missing property comes back as undefined.
  return JSObjectGetProperty(ctx, object, key.get(), nullptr);
}

}  // namespace

// Owned through shared_ptr, so main-queue blocks, timers and promises can hold weak references and
// do nothing once the host is gone.
struct JSHost::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(modules::UIRuntime& r) : runtime(r) {}

  // Held by reference, not owned: the runtime has to outlive the host.
  modules::UIRuntime& runtime;

  // The task queue of the JavaScript thread.
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  // True while a task and its batch flush run, so isIdle doesn't count a popped task as idle.
  bool busy = false;
  // Set by stop. post drops new tasks while it is set, and the thread leaves its loop.
  bool stopping = false;
  std::thread thread;

  // consoleSink, exitHandler and exitStatus are read and written under `lock`, since callers on
  // other threads set and read them.
  ConsoleSink consoleSink;
  ExitHandler exitHandler;
  std::optional<int> exitStatus;
  // Set by jsExit. After that, runSource and the posted tasks run no script and report swallows
  // exceptions.
  std::atomic<bool> exited{false};
  // Kept so that reload can run the same bundle again.
  std::optional<std::string> bundlePath;

  // Bumped for every new global context; work meant for an earlier one is dropped.
  std::atomic<uint64_t> generation{0};

  // JavaScript thread only.
  JSGlobalContextRef ctx = nullptr;
  // Hooks returned by the prelude, protected from garbage collection while native code holds them;
  // they stay null if the prelude failed.
  JSObjectRef timerFired = nullptr;
  JSObjectRef emitEvent = nullptr;
  JSObjectRef viewEvent = nullptr;
  JSObjectRef runRoot = nullptr;
  // The UI manager operations of the current turn, applied on the main thread as one batch.
  // Measures and view commands run after the batch's mounting pass, so they see its layout.
  std::vector<std::function<void(modules::UIManager&)>> batch;
  // Commands and measures run after this turn's mounting pass; see flushBatch.
  std::vector<std::function<void(modules::UIManager&)>> afterMounting;
  uint64_t nextCallback = 1;
  // Each callback is protected until its measure comes back or the context is dropped.
  std::map<uint64_t, JSObjectRef> callbacks;  // measure callbacks waiting for their batch
  uint64_t nextPromise = 1;
  // Resolve and reject functions of a deferred promise, protected until it is settled or the
  // context is dropped.
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  std::map<uint64_t, Pending> pending;

  // Set on the JavaScript thread. The static native callbacks are created without any private
  // data, so this is how they find their host.
  static thread_local Impl* current;

  void post(std::function<void()> task) {
    {
      std::lock_guard guard(lock);
      // After stop, and until a later start clears stopping, tasks are dropped without notice.
      if (stopping) return;
      tasks.push_back(std::move(task));
    }
    // Notifies after the lock is released, so the woken thread doesn't block on it right away.
    wake.notify_all();
  }

  // Work for the global context of `gen`, dropped when that context has gone or the script exited.
  void postFor(uint64_t gen, std::function<void()> task) {
    post([this, gen, task = std::move(task)] {
      // Checked when the task runs, not when it is posted. A reload in between raises the
      // generation, so the task does nothing.
      if (gen == generation.load() && ctx && !exited.load()) task();
    });
  }

  void threadMain() {
    current = this;
    pthread_setname_np(pthread_self(), kJavaScriptThreadName);
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock);
        // Stopping takes priority over queued tasks; stop also empties the queue.
        wake.wait(guard, [&] { return stopping || !tasks.empty(); });
        if (stopping) break;
        task = std::move(tasks.front());
        tasks.pop_front();
        // busy is set under the same lock as the pop, so isIdle can't see an empty queue while a
        // task is not yet marked busy.
        busy = true;
      }
      // The hook is loaded once per task, so a change made mid-task can't unbalance its true and
      // false calls.
      TaskHook hook = gTaskHook.load();
      if (hook) hook(true);
      task();
      // Flushed after every task, so all the UI operations a task queued reach the main thread
      // together.
      flushBatch();
      if (hook) hook(false);
      bool drained;
      {
        std::lock_guard guard(lock);
        busy = false;
        drained = tasks.empty();
      }
      wake.notify_all();
      // A main thread waiting for the script (RunLoop::runUntil) looks again.
      if (drained) foundation::RunLoop::main().wake();
    }
    // The context is released on this thread, the one that used it.
    dropContext();
    current = nullptr;
  }

  void console(ConsoleLevel level, const std::string& line) {
    // The sink is copied under the lock and called outside it, so a sink may itself call
    // setConsoleSink without deadlocking.
    ConsoleSink sink;
    {
      std::lock_guard guard(lock);
      sink = consoleSink;
    }
    if (sink) return sink(level, line);
    // With no sink, log goes to stdout and warn and error go to stderr, each line flushed.
    FILE* out = level == ConsoleLevel::log ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }

  // An exception nobody caught: reported on the error console, with its stack when it has one.
  void report(JSValueRef exception) {
    // Silent after exit, so the EXIT error that jsExit throws to unwind the script is not printed.
    if (!exception || exited.load()) return;
    std::string line = "Uncaught " + toText(ctx, exception);
    // For an Error object the stack string follows on the next lines, e.g. "Uncaught TypeError: x"
    // and then its frames.
    if (JSValueIsObject(ctx, exception)) {
      JSValueRef stack = property(ctx, JSValueToObject(ctx, exception, nullptr), "stack");
      if (stack && JSValueIsString(ctx, stack)) {
        std::string text = toText(ctx, stack);
        if (!text.empty()) line += "\n" + text;
      }
    }
    console(ConsoleLevel::error, line);
  }

  void call(JSObjectRef fn, std::initializer_list<JSValueRef> args) {
    // No hook (a failed prelude) or no context makes this a no-op.
    if (!fn || !ctx) return;
    JSValueRef exception = nullptr;
    std::vector<JSValueRef> list(args);
    // Called with `this` undefined; an exception is reported instead of being passed on.
    JSObjectCallAsFunction(ctx, fn, nullptr, list.size(), list.data(), &exception);
    if (exception) report(exception);
  }

  void dropContext() {
    // Queued UI operations are cleared first, so nothing of the old context reaches the main
    // thread, even when there is no context.
    batch.clear();
    afterMounting.clear();
    if (!ctx) return;
    // Every protected value is unprotected before the context is released.
    for (auto& [id, p] : pending) {
      JSValueUnprotect(ctx, p.resolve);
      JSValueUnprotect(ctx, p.reject);
    }
    pending.clear();
    for (auto& [id, fn] : callbacks) JSValueUnprotect(ctx, fn);
    callbacks.clear();
    for (JSObjectRef* hook : {&timerFired, &emitEvent, &viewEvent, &runRoot}) {
      if (*hook) JSValueUnprotect(ctx, *hook);
      *hook = nullptr;
    }
    JSGlobalContextRelease(ctx);
    ctx = nullptr;
  }

  void makeContext() {
    // Any old context goes first. Raising the generation afterwards makes all tasks, timers,
    // promises and batches of the old one do nothing.
    dropContext();
    ++generation;
    ctx = JSGlobalContextCreate(nullptr);
    // Holds the native functions passed to the prelude, each under its own name as a read-only
    // property.
    JSObjectRef native = JSObjectMake(ctx, nullptr, nullptr);
    addNative(native, "log", &Impl::jsLog);
    addNative(native, "report", &Impl::jsReport);
    addNative(native, "setTimer", &Impl::jsSetTimer);
    addNative(native, "modules", &Impl::jsModules);
    addNative(native, "callSync", &Impl::jsCallSync);
    addNative(native, "callAsync", &Impl::jsCallAsync);
    addNative(native, "addListener", &Impl::jsAddListener);
    addNative(native, "removeListeners", &Impl::jsRemoveListeners);
    addNative(native, "exit", &Impl::jsExit);
    addNative(native, "ui", &Impl::jsUI);
    addNative(native, "uiCommand", &Impl::jsUICommand);
    addNative(native, "uiMeasure", &Impl::jsUIMeasure);
    addNative(native, "hasViewManager", &Impl::jsHasViewManager);

    JSString source(detail::kPrelude);
    JSString url("platform:prelude.js");
    JSValueRef exception = nullptr;
    // The prelude evaluates to a function; calling it with the native object returns the hooks
    // object.
    JSValueRef maker = JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, &exception);
    JSValueRef hooks = nullptr;
    if (maker && JSValueIsObject(ctx, maker)) {
      JSValueRef args[] = {native};
      hooks = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, maker, nullptr), nullptr, 1, args, &exception);
    }
    // On failure the context stays but the hooks stay null, so timers, events and roots go
    // nowhere; the fatal handler, if one is set, is told.
    if (exception || !hooks || !JSValueIsObject(ctx, hooks)) {
      report(exception);
      console(ConsoleLevel::error, "[jshost] the prelude failed; the bundle has no platform globals");
      if (auto fatal = JSHost::fatalHandler()) fatal("the prelude failed; the bundle has no platform globals");
      return;
    }
    JSObjectRef h = JSValueToObject(ctx, hooks, nullptr);
    timerFired = JSValueToObject(ctx, property(ctx, h, "timerFired"), nullptr);
    emitEvent = JSValueToObject(ctx, property(ctx, h, "emit"), nullptr);
    viewEvent = JSValueToObject(ctx, property(ctx, h, "viewEvent"), nullptr);
    runRoot = JSValueToObject(ctx, property(ctx, h, "runRoot"), nullptr);
    // Protected so that garbage collection keeps them while only native code refers to them;
    // dropContext unprotects them.
    for (JSObjectRef hook : {timerFired, emitEvent, viewEvent, runRoot}) JSValueProtect(ctx, hook);
  }

  void addNative(JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback) {
    JSString key(name);
    // The property name is also used as the function's name.
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, key.get(), callback);
    JSObjectSetProperty(ctx, object, key.get(), fn, kJSPropertyAttributeReadOnly, nullptr);
  }

  void runSource(const std::string& text, const std::string& sourceURL) {
    // Nothing runs before a context exists or after the script has exited.
    if (!ctx || exited.load()) return;
    JSString source(text);
    JSString url(sourceURL);
    JSValueRef exception = nullptr;
    JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, &exception);
    if (exception) report(exception);
  }

  // The UI framework announces, on the JavaScript thread, that the bundle is about to run; the
  // launch waits for that to start its launch tab.
  void runBundle(const std::string& path) {
    foundation::NotificationCenter::defaultCenter().post("RCTJavaScriptWillStartExecutingNotification");
    runFile(path);
    // Roots start after the bundle has run, so runRoot is called only once the bundle's code has
    // had its turn.
    startRoots();
  }

  // Every root view that exists now runs its component in this context (the script skips roots
  // it runs already), so root views made before the bundle ran, or before a reload, show the UI.
  void startRoots() {
    std::weak_ptr<Impl> weak = weak_from_this();
    uint64_t gen = generation.load();
    // Root views belong to the main thread's UI manager, so they are listed there; each root is
    // then posted back as its own JavaScript task.
    dispatch::Queue::main().async([weak, gen] {
      auto impl = weak.lock();
      // After a reload the new context runs its own startRoots, so a block from the old generation
      // stops here.
      if (!impl || gen != impl->generation.load()) return;
      for (const auto& root : impl->runtime.uiManager().rootViews()) {
        impl->runApplication(root->moduleName(), root->reactTag(), root->appProperties());
      }
    });
  }

  // From any thread: the root view `rootTag` runs the component `appKey`.
  void runApplication(const std::string& appKey, int64_t rootTag, const velto::Value::Object& initialProps) {
    // Runs in whichever context is current when its turn comes; the script ignores a root it runs.
    post([this, appKey, rootTag, initialProps] {
      // A root posted while no context exists, or after exit, is dropped.
      if (!ctx || exited.load()) return;
      call(runRoot, {makeString(ctx, appKey), JSValueMakeNumber(ctx, static_cast<double>(rootTag)),
                     fromValue(ctx, velto::Value(initialProps))});
    });
  }

  // Sends the turn's UI operations to the main thread as one batch ending in a mounting pass.
  // A batch of a context that has gone by the time it runs is dropped.
  void flushBatch() {
    // A turn with no UI work sends no block to the main queue.
    if (batch.empty() && afterMounting.empty()) return;
    using Ops = std::vector<std::function<void(modules::UIManager&)>>;
    // The vectors are moved into shared_ptrs so the copyable block can carry them without copying
    // each operation.
    auto ops = std::make_shared<Ops>(std::move(batch));
    auto later = std::make_shared<Ops>(std::move(afterMounting));
    // Cleared after the move so the next turn starts from empty vectors.
    batch.clear();
    afterMounting.clear();
    std::weak_ptr<Impl> weak = weak_from_this();
    uint64_t gen = generation.load();
    dispatch::Queue::main().async([weak, gen, ops, later] {
      auto impl = weak.lock();
      if (!impl || gen != impl->generation.load()) return;
      modules::UIManager& ui = impl->runtime.uiManager();
      for (auto& op : *ops) op(ui);
      // Order is batch operations, then one mounting pass, then measures and commands, which thus
      // see the layout just mounted.
      ui.performMounting();
      for (auto& op : *later) op(ui);
    });
  }

  void runFile(const std::string& path) {
    auto read = velto::files::readBounded(path, kBundleLimit);
    // A failed read (missing, unreadable, or larger than kBundleLimit) is logged and passed to the
    // fatal handler; no script runs.
    if (read.status != velto::files::ReadStatus::ok) {
      std::string reason = "can't read the bundle " + path + " (" + velto::files::statusName(read.status) + ")";
      console(ConsoleLevel::error, "[jshost] " + reason);
      if (auto fatal = JSHost::fatalHandler()) fatal(reason.c_str());
      return;
    }
    runSource(read.contents, path);
  }

  // --- native calls from the prelude (JavaScript thread) ---

  static JSValueRef jsLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef*) {
    // Needs a level and a text; after exit the script's console output is dropped.
    if (argc < 2 || current->exited.load()) return JSValueMakeUndefined(ctx);
    int level = static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr));
    // Level 1 is warn and 2 is error; anything else is log. The number is truncated first, so 1.7
    // becomes 1, which is warn.
    current->console(level == 1 ? ConsoleLevel::warn : level == 2 ? ConsoleLevel::error : ConsoleLevel::log,
                     toText(ctx, argv[1]));
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsReport(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                             JSValueRef*) {
    if (argc >= 1) current->report(argv[0]);
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsSetTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef*) {
    // The arguments are the timer id, passed back unchanged to timerFired, and the delay in
    // milliseconds.
    if (argc < 2) return JSValueMakeUndefined(ctx);
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    double ms = JSValueToNumber(ctx, argv[1], nullptr);
    // A negative or NaN delay becomes 0; NaN fails the >= test, so !(NaN >= 0) is true.
    if (!(ms >= 0)) ms = 0;
    Impl* self = current;
    std::weak_ptr<Impl> weak = self->weak_from_this();
    uint64_t gen = self->generation.load();
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double, std::milli>(ms));
    // Timers are kept on the main queue, so they follow the process clock (virtual in tests).
    dispatch::Queue::main().after(delay, [weak, gen, id] {
      if (auto impl = weak.lock()) {
        impl->postFor(gen, [impl = impl.get(), id] {
          impl->call(impl->timerFired, {JSValueMakeNumber(impl->ctx, id)});
        });
      }
    });
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsModules(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    // Describes every module as {name, constants, functions: [{name, sync}]} for the prelude.
    velto::Value::Array list;
    for (const auto& info : current->runtime.modules()) {
      velto::Value::Array functions;
      for (const auto& f : info.functions) {
        functions.push_back(velto::Value::object(
            {{"name", f.name}, {"sync", f.kind == modules::FunctionKind::synchronous}}));
      }
      list.push_back(velto::Value::object(
          {{"name", info.name}, {"constants", info.constants}, {"functions", velto::Value(std::move(functions))}}));
    }
    return fromValue(ctx, velto::Value(std::move(list)));
  }

  static velto::Value::Array arguments(JSContextRef ctx, JSValueRef list) {
    velto::Value v = toValue(ctx, list);
    // An argument list that isn't an array becomes an empty list.
    return v.isArray() ? v.asArray() : velto::Value::Array{};
  }

  static JSValueRef jsCallSync(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef* exception) {
    // Arguments are module, function and argument array; fewer than three returns undefined
    // without calling anything.
    if (argc < 3) return JSValueMakeUndefined(ctx);
    std::string module = toText(ctx, argv[0]);
    std::string function = toText(ctx, argv[1]);
    try {
      // Runs on the JavaScript thread and blocks it until the module returns.
      velto::Value result = current->runtime.callSync(module, function, arguments(ctx, argv[2]));
      return fromValue(ctx, result);
    } catch (const modules::Exception& e) {
      *exception = makeError(ctx, e.code(), e.message());
    } catch (const std::exception& e) {
      *exception = makeError(ctx, modules::kUnexpected, e.what());
    }
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsCallAsync(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef* exception) {
    if (argc < 3) return JSValueMakeUndefined(ctx);
    // A placeholder; makePromise overwrites it with the promise that settles the JavaScript side.
    modules::Promise native([](modules::Promise::Settlement) {});
    JSObjectRef promise = current->makePromise(ctx, native, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    // Called after makePromise, so the runtime gets the promise that posts its settlement back to
    // this thread.
    current->runtime.callAsync(toText(ctx, argv[0]), toText(ctx, argv[1]), arguments(ctx, argv[2]), native);
    return promise;
  }

  void settle(uint64_t id, const modules::Promise::Settlement& s) {
    auto it = pending.find(id);
    // The entry is erased before the call, so a second settlement of the same id, or one after
    // dropContext, does nothing.
    if (it == pending.end()) return;
    Pending p = it->second;
    pending.erase(it);
    if (s.resolved) {
      call(p.resolve, {fromValue(ctx, s.value)});
    } else {
      call(p.reject, {makeError(ctx, s.code, s.message)});
    }
    JSValueUnprotect(ctx, p.resolve);
    JSValueUnprotect(ctx, p.reject);
  }

  static JSValueRef jsAddListener(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                  JSValueRef*) {
    if (argc >= 2) current->runtime.addListener(toText(ctx, argv[0]), toText(ctx, argv[1]));
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsRemoveListeners(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef*) {
    if (argc >= 3) {
      // The count is truncated to an int, e.g. 2.9 becomes 2.
      int count = static_cast<int>(JSValueToNumber(ctx, argv[2], nullptr));
      current->runtime.removeListeners(toText(ctx, argv[0]), toText(ctx, argv[1]), count);
    }
    return JSValueMakeUndefined(ctx);
  }

  // A tag from the script: an integer JavaScript holds exactly; anything else is 0, which names
  // no view.
  static int64_t tagFrom(const velto::Value& v) {
    if (v.isInt()) return v.asInt();
    if (!v.isNumber()) return 0;
    double d = v.asDouble();
    // 9007199254740992 is 2^53. For example 12.0 gives 12, 3.9 truncates to 3, and 1e20 or NaN
    // give 0.
    return std::isfinite(d) && std::fabs(d) <= 9007199254740992.0 ? static_cast<int64_t>(d) : 0;
  }

  static std::vector<int64_t> tagList(const velto::Value& v) {
    std::vector<int64_t> out;
    if (!v.isArray()) return out;
    for (const auto& e : v.asArray()) out.push_back(tagFrom(e));
    return out;
  }

  // A missing argument gives tag 0.
  static int64_t tagAt(const velto::Value::Array& args, size_t i) { return i < args.size() ? tagFrom(args[i]) : 0; }

  static velto::Value::Object objectAt(const velto::Value::Array& args, size_t i) {
    // A missing or non-object argument gives empty props.
    return i < args.size() && args[i].isObject() ? args[i].asObject() : velto::Value::Object{};
  }

  // native.ui(operation, arguments): queued for the turn's batch.
  static JSValueRef jsUI(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                         JSValueRef* exception) {
    if (argc < 2) return JSValueMakeUndefined(ctx);
    std::string op = toText(ctx, argv[0]);
    // Arguments are converted now, on the JavaScript thread; each queued lambda holds only native
    // values, so the main thread can run it later.
    velto::Value::Array a = arguments(ctx, argv[1]);
    std::function<void(modules::UIManager&)> work;
    if (op == "createView") {
      // createView's arguments are tag, view name, root tag and props; a name that isn't a string
      // becomes empty.
      std::string name = a.size() > 1 && a[1].isString() ? a[1].asString() : "";
      work = [tag = tagAt(a, 0), name, root = tagAt(a, 2), props = objectAt(a, 3)](modules::UIManager& ui) {
        ui.createView(tag, name, root, props);
      };
    } else if (op == "updateView") {
      work = [tag = tagAt(a, 0), props = objectAt(a, 1)](modules::UIManager& ui) { ui.updateView(tag, props); };
    } else if (op == "setChildren") {
      work = [tag = tagAt(a, 0), children = tagList(a.size() > 1 ? a[1] : velto::Value())](modules::UIManager& ui) {
        ui.setChildren(tag, children);
      };
    } else if (op == "manageChildren") {
      std::vector<std::vector<int64_t>> lists;
      // manageChildren's five tag lists sit at positions 1 to 5 after the tag; a missing one is an
      // empty list.
      for (size_t i = 1; i <= 5; ++i) lists.push_back(tagList(i < a.size() ? a[i] : velto::Value()));
      work = [tag = tagAt(a, 0), lists](modules::UIManager& ui) {
        ui.manageChildren(tag, lists[0], lists[1], lists[2], lists[3], lists[4]);
      };
    } else if (op == "configureNextLayoutAnimation") {
      work = [config = a.empty() ? velto::Value() : a[0]](modules::UIManager& ui) {
        ui.configureNextLayoutAnimation(config);
      };
    } else if (op == "removeSubviewsFromContainerWithID") {
      work = [tag = tagAt(a, 0)](modules::UIManager& ui) { ui.removeSubviewsFromContainerWithID(tag); };
    } else {
      *exception = makeError(ctx, modules::kUnknownFunction, "UIManager has no operation " + op);
      return JSValueMakeUndefined(ctx);
    }
    current->batch.push_back(std::move(work));
    return JSValueMakeUndefined(ctx);
  }

  // A JavaScript promise with its native side, which settles it on this thread later.
  JSObjectRef makePromise(JSContextRef context, modules::Promise& native, JSValueRef* exception) {
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    // Returns null when the promise can't be made; the exception is then set for the caller.
    JSObjectRef promise = JSObjectMakeDeferredPromise(context, &resolve, &reject, exception);
    if (!promise) return nullptr;
    JSValueProtect(context, resolve);
    JSValueProtect(context, reject);
    uint64_t id = nextPromise++;
    // Each promise gets a new id, so settlements find their resolve and reject functions later.
    pending[id] = {resolve, reject};
    std::weak_ptr<Impl> weak = weak_from_this();
    uint64_t gen = generation.load();
    // The settlement may arrive on any thread. It is posted back for the generation the promise
    // was made in, so after a reload it is dropped.
    native = modules::Promise([weak, gen, id](modules::Promise::Settlement s) {
      auto impl = weak.lock();
      if (!impl) return;
      impl->postFor(gen, [impl = impl.get(), id, s = std::move(s)] { impl->settle(id, s); });
    });
    return promise;
  }

  static JSValueRef jsUICommand(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef* exception) {
    if (argc < 3) return JSValueMakeUndefined(ctx);
    modules::Promise native([](modules::Promise::Settlement) {});
    JSObjectRef promise = current->makePromise(ctx, native, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    // Converted through tagFrom, so a NaN or oversized tag becomes 0.
    int64_t tag = tagFrom(velto::Value(JSValueToNumber(ctx, argv[0], nullptr)));
    // Queued after mounting, so a command on a view created earlier in the same turn finds that
    // view.
    current->afterMounting.push_back([tag, command = toText(ctx, argv[1]), args = arguments(ctx, argv[2]),
                              native](modules::UIManager& ui) { ui.dispatchViewManagerCommand(tag, command, args, native); });
    return promise;
  }

  static JSValueRef jsUIMeasure(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef*) {
    // The callback must be an object; without one nothing is measured.
    if (argc < 2 || !JSValueIsObject(ctx, argv[1])) return JSValueMakeUndefined(ctx);
    Impl* self = current;
    JSObjectRef fn = JSValueToObject(ctx, argv[1], nullptr);
    // Protected and held by id until the measure comes back, since JavaScript may drop its own
    // reference.
    JSValueProtect(ctx, fn);
    uint64_t id = self->nextCallback++;
    self->callbacks[id] = fn;
    int64_t tag = tagFrom(velto::Value(JSValueToNumber(ctx, argv[0], nullptr)));
    std::weak_ptr<Impl> weak = self->weak_from_this();
    uint64_t gen = self->generation.load();
    self->afterMounting.push_back([weak, gen, id, tag](modules::UIManager& ui) {
      // Runs on the main thread after the mounting pass; the result is copied into the task posted
      // back.
      auto m = ui.measure(tag);
      auto impl = weak.lock();
      if (!impl) return;
      impl->postFor(gen, [impl = impl.get(), id, m] {
        auto it = impl->callbacks.find(id);
        if (it == impl->callbacks.end()) return;
        JSObjectRef callback = it->second;
        impl->callbacks.erase(it);
        // When there is no measure result the callback is not called, but it is still unprotected.
        if (m) {
          JSValueRef args[] = {JSValueMakeNumber(impl->ctx, m->x),      JSValueMakeNumber(impl->ctx, m->y),
                               JSValueMakeNumber(impl->ctx, m->width),  JSValueMakeNumber(impl->ctx, m->height),
                               JSValueMakeNumber(impl->ctx, m->pageX),  JSValueMakeNumber(impl->ctx, m->pageY)};
          JSValueRef exception = nullptr;
          JSObjectCallAsFunction(impl->ctx, callback, nullptr, 6, args, &exception);
          if (exception) impl->report(exception);
        }
        JSValueUnprotect(impl->ctx, callback);
      });
    });
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsHasViewManager(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                     const JSValueRef argv[], JSValueRef*) {
    // With no name given the answer is false.
    if (argc < 1) return JSValueMakeBoolean(ctx, false);
    return JSValueMakeBoolean(ctx, current->runtime.uiManager().hasViewManager(toText(ctx, argv[0])));
  }

  void deliverViewEvent(int64_t tag, const std::string& event, const velto::Value& body) {
    // Reached through the runtime's view event sink, always as a task on this thread.
    call(viewEvent, {JSValueMakeNumber(ctx, static_cast<double>(tag)), makeString(ctx, event), fromValue(ctx, body)});
  }

  static JSValueRef jsExit(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef* exception) {
    Impl* self = current;
    double number = argc >= 1 ? JSValueToNumber(ctx, argv[0], nullptr) : 0;
    // Values from 0 to 255 are kept and truncated, so 3.5 gives 3; negative values, values above
    // 255 and NaN give 1.
    int status = number >= 0 && number <= 255 ? static_cast<int>(number) : 1;
    // Flushes stdio and the C++ streams first, because _exit ends the process without flushing
    // them.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    ExitHandler handler;
    {
      std::lock_guard guard(self->lock);
      self->exitStatus = status;
      handler = self->exitHandler;
    }
    self->exited = true;
    // With no handler the process ends at once; with one, the handler decides and the script is
    // unwound.
    if (!handler) _exit(status);
    handler(status);
    // Unwind the rest of the script; with exited set nothing reports it and no more JavaScript runs.
    *exception = makeError(ctx, "EXIT", "__platform.exit");
    return JSValueMakeUndefined(ctx);
  }

  void deliverEvent(const std::string& module, const std::string& event, const velto::Value& body) {
    // Reached through the runtime's event sink, as a task on this thread.
    call(emitEvent, {makeString(ctx, module), makeString(ctx, event), fromValue(ctx, body)});
  }

  // Runs `task` on the JavaScript thread and waits for it (the main thread's reload).
  void runAndWait(std::function<void()> task) {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    // The task captures locals by reference, which this frame keeps alive while it waits.
    post([&] {
      task();
      std::lock_guard guard(doneLock);
      done = true;
      doneWake.notify_all();
    });
    std::unique_lock guard(doneLock);
    // The wait ends when the task has run, or when the predicate finds stopping set at a check.
    doneWake.wait(guard, [&] {
      if (done) return true;
      std::lock_guard q(lock);
      return stopping;
    });
  }
};

thread_local JSHost::Impl* JSHost::Impl::current = nullptr;

// make_shared is needed for the weak_from_this calls in Impl.
JSHost::JSHost(modules::UIRuntime& runtime) : impl_(std::make_shared<Impl>(runtime)) {}

// Joins the JavaScript thread before impl_ goes, since the thread holds a raw pointer to it.
JSHost::~JSHost() { stop(); }

std::optional<std::string> JSHost::bundleLocation() { return detail::bundleLocation(); }

void JSHost::start() { start(std::nullopt); }

void JSHost::start(std::optional<std::string> bundlePath) {
  // Does nothing while a thread is running.
  if (impl_->thread.joinable()) return;
  if (!impl_->runtime.isRunning()) impl_->runtime.start();
  std::weak_ptr<Impl> weak = impl_;
  impl_->runtime.setEventSink([weak](const std::string& module, const std::string& event, const velto::Value& body) {
    auto impl = weak.lock();
    if (!impl) return;
    // The generation is read when the event arrives; a reload before the task runs drops it.
    impl->postFor(impl->generation.load(), [impl = impl.get(), module, event, body] {
      impl->deliverEvent(module, event, body);
    });
  });
  impl_->runtime.setViewEventSink([weak](int64_t tag, const std::string& event, const velto::Value& body) {
    auto impl = weak.lock();
    if (!impl) return;
    impl->postFor(impl->generation.load(), [impl = impl.get(), tag, event, body] {
      impl->deliverViewEvent(tag, event, body);
    });
  });
  impl_->runtime.setJavaScriptThreadRunner([weak](std::function<void()> task) {
    if (auto impl = weak.lock()) impl->post(std::move(task));
  });
  impl_->bundlePath = std::move(bundlePath);
  {
    std::lock_guard guard(impl_->lock);
    // Cleared so that a host stopped earlier can start again.
    impl_->stopping = false;
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->threadMain(); });
  Impl* impl = impl_.get();
  // The first task makes the context and, when a path was given, runs the bundle.
  impl_->post([impl] {
    impl->makeContext();
    if (impl->bundlePath) impl->runBundle(*impl->bundlePath);
  });
}

void JSHost::evaluate(std::string source, std::string sourceURL) {
  Impl* impl = impl_.get();
  // Runs in whichever context exists when its turn comes; before the first context is made,
  // runSource does nothing.
  impl_->post([impl, source = std::move(source), sourceURL = std::move(sourceURL)] {
    impl->runSource(source, sourceURL);
  });
}

void JSHost::reload() {
  if (!impl_->thread.joinable()) return;
  // Observers (page views parking their tabs) act before anything of the old UI goes.
  foundation::NotificationCenter::defaultCenter().post(kWillReloadNotification);
  Impl* impl = impl_.get();
  // Waits until the old context is gone on its own thread, so the runtime reloads only once no old
  // script can still run.
  impl_->runAndWait([impl] { impl->dropContext(); });
  impl_->runtime.reload();
  // The new context raises the generation; work left over from the old one is then dropped.
  impl_->post([impl] {
    impl->makeContext();
    if (impl->bundlePath) impl->runBundle(*impl->bundlePath);
  });
}

void JSHost::stop() {
  if (!impl_->thread.joinable()) return;
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = true;
    // Queued tasks are dropped, so the thread ends after the task it is running.
    impl_->tasks.clear();
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  // The sinks are cleared after the join, since tasks that ran up to then could still use them.
  impl_->runtime.setEventSink(nullptr);
  impl_->runtime.setViewEventSink(nullptr);
  impl_->runtime.setJavaScriptThreadRunner(nullptr);
}

void JSHost::runApplication(const std::string& appKey, int64_t rootTag, const velto::Value::Object& initialProps) {
  if (!impl_->thread.joinable()) return;
  impl_->runApplication(appKey, rootTag, initialProps);
}

bool JSHost::isIdle() const {
  std::lock_guard guard(impl_->lock);
  // busy covers the task being run and its batch flush.
  return impl_->tasks.empty() && !impl_->busy;
}

void JSHost::setConsoleSink(ConsoleSink sink) {
  std::lock_guard guard(impl_->lock);
  impl_->consoleSink = std::move(sink);
}

void JSHost::setExitHandler(ExitHandler handler) {
  std::lock_guard guard(impl_->lock);
  impl_->exitHandler = std::move(handler);
}

std::optional<int> JSHost::exitStatus() const {
  std::lock_guard guard(impl_->lock);
  // None until the script calls exit.
  return impl_->exitStatus;
}

}  // namespace jshost
