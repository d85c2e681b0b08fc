#include "platform/jshost/js_host.h"

#include <JavaScriptCore/JavaScript.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
#include "platform/modules/ui_runtime.h"

namespace jshost {

namespace detail {
extern const char* const kPrelude;
}

namespace {

constexpr size_t kBundleLimit = 256u << 20;

// JavaScriptCore strings, released when they go.
class JSString {
 public:
  explicit JSString(const std::string& text) : ref_(JSStringCreateWithUTF8CString(text.c_str())) {}
  explicit JSString(JSStringRef adopted) : ref_(adopted) {}
  ~JSString() {
    if (ref_) JSStringRelease(ref_);
  }
  JSString(const JSString&) = delete;
  JSString& operator=(const JSString&) = delete;
  JSStringRef get() const { return ref_; }
  std::string utf8() const {
    if (!ref_) return {};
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
  JSString text(JSValueToStringCopy(ctx, value, nullptr));
  return text.utf8();
}

JSValueRef makeString(JSContextRef ctx, const std::string& text) {
  JSString s(text);
  return JSValueMakeString(ctx, s.get());
}

// Values cross as JSON; a value JSON can't hold (undefined, a function) becomes null.
velto::Value toValue(JSContextRef ctx, JSValueRef value) {
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  JSValueRef exception = nullptr;
  JSStringRef json = JSValueCreateJSONString(ctx, value, 0, &exception);
  if (!json) return {};
  JSString text(json);
  auto parsed = velto::parseJSON(text.utf8());
  return parsed.ok() ? *parsed : velto::Value();
}

JSValueRef fromValue(JSContextRef ctx, const velto::Value& value) {
  JSString json(velto::JSONText(value));
  JSValueRef made = JSValueMakeFromJSONString(ctx, json.get());
  return made ? made : JSValueMakeNull(ctx);
}

JSObjectRef makeError(JSContextRef ctx, const std::string& code, const std::string& message) {
  JSValueRef args[] = {makeString(ctx, message)};
  JSObjectRef error = JSObjectMakeError(ctx, 1, args, nullptr);
  JSString codeKey("code");
  JSObjectSetProperty(ctx, error, codeKey.get(), makeString(ctx, code), kJSPropertyAttributeNone, nullptr);
  return error;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  JSString key(name);
  return JSObjectGetProperty(ctx, object, key.get(), nullptr);
}

}  // namespace

struct JSHost::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(modules::UIRuntime& r) : runtime(r) {}

  modules::UIRuntime& runtime;

  // The task queue of the JavaScript thread.
  mutable std::mutex lock;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool busy = false;
  bool stopping = false;
  std::thread thread;

  ConsoleSink consoleSink;
  ExitHandler exitHandler;
  std::optional<int> exitStatus;
  std::atomic<bool> exited{false};
  std::optional<std::string> bundlePath;

  // Bumped for every new global context; work meant for an earlier one is dropped.
  std::atomic<uint64_t> generation{0};

  // JavaScript thread only.
  JSGlobalContextRef ctx = nullptr;
  JSObjectRef timerFired = nullptr;
  JSObjectRef emitEvent = nullptr;
  uint64_t nextPromise = 1;
  struct Pending {
    JSObjectRef resolve;
    JSObjectRef reject;
  };
  std::map<uint64_t, Pending> pending;

  static thread_local Impl* current;

  void post(std::function<void()> task) {
    {
      std::lock_guard guard(lock);
      if (stopping) return;
      tasks.push_back(std::move(task));
    }
    wake.notify_all();
  }

  // Work for the global context of `gen`, dropped when that context has gone or the script exited.
  void postFor(uint64_t gen, std::function<void()> task) {
    post([this, gen, task = std::move(task)] {
      if (gen == generation.load() && ctx && !exited.load()) task();
    });
  }

  void threadMain() {
    current = this;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock guard(lock);
        wake.wait(guard, [&] { return stopping || !tasks.empty(); });
        if (stopping) break;
        task = std::move(tasks.front());
        tasks.pop_front();
        busy = true;
      }
      task();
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
    dropContext();
    current = nullptr;
  }

  void console(ConsoleLevel level, const std::string& line) {
    ConsoleSink sink;
    {
      std::lock_guard guard(lock);
      sink = consoleSink;
    }
    if (sink) return sink(level, line);
    FILE* out = level == ConsoleLevel::log ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }

  // An exception nobody caught: reported on the error console, with its stack when it has one.
  void report(JSValueRef exception) {
    if (!exception || exited.load()) return;
    std::string line = "Uncaught " + toText(ctx, exception);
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
    if (!fn || !ctx) return;
    JSValueRef exception = nullptr;
    std::vector<JSValueRef> list(args);
    JSObjectCallAsFunction(ctx, fn, nullptr, list.size(), list.data(), &exception);
    if (exception) report(exception);
  }

  void dropContext() {
    if (!ctx) return;
    for (auto& [id, p] : pending) {
      JSValueUnprotect(ctx, p.resolve);
      JSValueUnprotect(ctx, p.reject);
    }
    pending.clear();
    if (timerFired) JSValueUnprotect(ctx, timerFired);
    if (emitEvent) JSValueUnprotect(ctx, emitEvent);
    timerFired = emitEvent = nullptr;
    JSGlobalContextRelease(ctx);
    ctx = nullptr;
  }

  void makeContext() {
    dropContext();
    ++generation;
    ctx = JSGlobalContextCreate(nullptr);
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

    JSString source(detail::kPrelude);
    JSString url("platform:prelude.js");
    JSValueRef exception = nullptr;
    JSValueRef maker = JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, &exception);
    JSValueRef hooks = nullptr;
    if (maker && JSValueIsObject(ctx, maker)) {
      JSValueRef args[] = {native};
      hooks = JSObjectCallAsFunction(ctx, JSValueToObject(ctx, maker, nullptr), nullptr, 1, args, &exception);
    }
    if (exception || !hooks || !JSValueIsObject(ctx, hooks)) {
      report(exception);
      console(ConsoleLevel::error, "[jshost] the prelude failed; the bundle has no platform globals");
      return;
    }
    JSObjectRef h = JSValueToObject(ctx, hooks, nullptr);
    timerFired = JSValueToObject(ctx, property(ctx, h, "timerFired"), nullptr);
    emitEvent = JSValueToObject(ctx, property(ctx, h, "emit"), nullptr);
    JSValueProtect(ctx, timerFired);
    JSValueProtect(ctx, emitEvent);
  }

  void addNative(JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback) {
    JSString key(name);
    JSObjectRef fn = JSObjectMakeFunctionWithCallback(ctx, key.get(), callback);
    JSObjectSetProperty(ctx, object, key.get(), fn, kJSPropertyAttributeReadOnly, nullptr);
  }

  void runSource(const std::string& text, const std::string& sourceURL) {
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
  }

  void runFile(const std::string& path) {
    auto read = velto::files::readBounded(path, kBundleLimit);
    if (read.status != velto::files::ReadStatus::ok) {
      console(ConsoleLevel::error, "[jshost] can't read the bundle " + path + " (" +
                                       velto::files::statusName(read.status) + ")");
      return;
    }
    runSource(read.contents, path);
  }

  // --- native calls from the prelude (JavaScript thread) ---

  static JSValueRef jsLog(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                          JSValueRef*) {
    if (argc < 2 || current->exited.load()) return JSValueMakeUndefined(ctx);
    int level = static_cast<int>(JSValueToNumber(ctx, argv[0], nullptr));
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
    if (argc < 2) return JSValueMakeUndefined(ctx);
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    double ms = JSValueToNumber(ctx, argv[1], nullptr);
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
    return v.isArray() ? v.asArray() : velto::Value::Array{};
  }

  static JSValueRef jsCallSync(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                               JSValueRef* exception) {
    if (argc < 3) return JSValueMakeUndefined(ctx);
    std::string module = toText(ctx, argv[0]);
    std::string function = toText(ctx, argv[1]);
    try {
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
    Impl* self = current;
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx, &resolve, &reject, exception);
    if (!promise) return JSValueMakeUndefined(ctx);
    JSValueProtect(ctx, resolve);
    JSValueProtect(ctx, reject);
    uint64_t id = self->nextPromise++;
    self->pending[id] = {resolve, reject};

    std::weak_ptr<Impl> weak = self->weak_from_this();
    uint64_t gen = self->generation.load();
    modules::Promise native([weak, gen, id](modules::Promise::Settlement s) {
      auto impl = weak.lock();
      if (!impl) return;
      impl->postFor(gen, [impl = impl.get(), id, s = std::move(s)] { impl->settle(id, s); });
    });
    self->runtime.callAsync(toText(ctx, argv[0]), toText(ctx, argv[1]), arguments(ctx, argv[2]), native);
    return promise;
  }

  void settle(uint64_t id, const modules::Promise::Settlement& s) {
    auto it = pending.find(id);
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
      int count = static_cast<int>(JSValueToNumber(ctx, argv[2], nullptr));
      current->runtime.removeListeners(toText(ctx, argv[0]), toText(ctx, argv[1]), count);
    }
    return JSValueMakeUndefined(ctx);
  }

  static JSValueRef jsExit(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                           JSValueRef* exception) {
    Impl* self = current;
    double number = argc >= 1 ? JSValueToNumber(ctx, argv[0], nullptr) : 0;
    int status = number >= 0 && number <= 255 ? static_cast<int>(number) : 1;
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
    if (!handler) _exit(status);
    handler(status);
    // Unwind the rest of the script; with exited set nothing reports it and no more JavaScript runs.
    *exception = makeError(ctx, "EXIT", "__platform.exit");
    return JSValueMakeUndefined(ctx);
  }

  void deliverEvent(const std::string& module, const std::string& event, const velto::Value& body) {
    call(emitEvent, {makeString(ctx, module), makeString(ctx, event), fromValue(ctx, body)});
  }

  // Runs `task` on the JavaScript thread and waits for it (the main thread's reload).
  void runAndWait(std::function<void()> task) {
    std::mutex doneLock;
    std::condition_variable doneWake;
    bool done = false;
    post([&] {
      task();
      std::lock_guard guard(doneLock);
      done = true;
      doneWake.notify_all();
    });
    std::unique_lock guard(doneLock);
    doneWake.wait(guard, [&] {
      if (done) return true;
      std::lock_guard q(lock);
      return stopping;
    });
  }
};

thread_local JSHost::Impl* JSHost::Impl::current = nullptr;

JSHost::JSHost(modules::UIRuntime& runtime) : impl_(std::make_shared<Impl>(runtime)) {}

JSHost::~JSHost() { stop(); }

std::optional<std::string> JSHost::bundleLocation() { return detail::bundleLocation(); }

void JSHost::start() { start(std::nullopt); }

void JSHost::start(std::optional<std::string> bundlePath) {
  if (impl_->thread.joinable()) return;
  if (!impl_->runtime.isRunning()) impl_->runtime.start();
  std::weak_ptr<Impl> weak = impl_;
  impl_->runtime.setEventSink([weak](const std::string& module, const std::string& event, const velto::Value& body) {
    auto impl = weak.lock();
    if (!impl) return;
    impl->postFor(impl->generation.load(), [impl = impl.get(), module, event, body] {
      impl->deliverEvent(module, event, body);
    });
  });
  impl_->bundlePath = std::move(bundlePath);
  {
    std::lock_guard guard(impl_->lock);
    impl_->stopping = false;
  }
  impl_->thread = std::thread([impl = impl_.get()] { impl->threadMain(); });
  Impl* impl = impl_.get();
  impl_->post([impl] {
    impl->makeContext();
    if (impl->bundlePath) impl->runBundle(*impl->bundlePath);
  });
}

void JSHost::evaluate(std::string source, std::string sourceURL) {
  Impl* impl = impl_.get();
  impl_->post([impl, source = std::move(source), sourceURL = std::move(sourceURL)] {
    impl->runSource(source, sourceURL);
  });
}

void JSHost::reload() {
  if (!impl_->thread.joinable()) return;
  Impl* impl = impl_.get();
  impl_->runAndWait([impl] { impl->dropContext(); });
  impl_->runtime.reload();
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
    impl_->tasks.clear();
  }
  impl_->wake.notify_all();
  impl_->thread.join();
  impl_->runtime.setEventSink(nullptr);
}

bool JSHost::isIdle() const {
  std::lock_guard guard(impl_->lock);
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
  return impl_->exitStatus;
}

}  // namespace jshost
