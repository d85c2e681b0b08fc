// What a native module offers the UI, built by the module itself for each of its instances: its
// name, constants, events, lifecycle hooks, functions (synchronous; asynchronous with a result,
// with a promise, or as a task, each asynchronous one on its queue) and its view.
//
//   modules::ModuleDefinition definition() override {
//     modules::ModuleDefinition d;
//     d.name("VeltoShell").events({"onOpenURLs", "onAppEvent"});
//     d.onCreate([this] { ... });
//     d.function("copyText", [](std::string text) { ... });
//     d.asyncFunction("readText", dispatch::Queue::main(), [] { return std::string(); });
//     d.asyncFunction("fetchBangList", [](std::optional<std::string> etag, modules::Promise p) { ... });
//     return d;
//   }
//
// Argument types are deduced from the function and converted with modules::Convert (convert.h);
// a value that does not convert fails the call before the function runs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/convert.h"
#include "platform/modules/exception.h"
#include "platform/modules/promise.h"

namespace modules {

class AppContext;
class View;

enum class FunctionKind {
  synchronous,   // runs on the UI's JavaScript thread; the UI gets its result at once
  asyncResult,   // runs on its queue; the return value resolves the promise, a throw rejects it
  asyncPromise,  // runs on its queue with the promise as last argument; it settles it once
  asyncTask,     // runs as a task of its own, on no dispatch queue of ours; result as asyncResult
};

// The one serial queue that asynchronous functions without a queue of their own share, so that
// such calls of all modules run one after another in the order they were made.
dispatch::Queue defaultQueue();

namespace detail {

// A UI value that does not convert; the runtime turns it into a rejection or a throw that names
// the module, the function and the argument.
struct ArgumentError {
  size_t index;
  std::string why;
};

template <typename T>
struct Signature : Signature<decltype(&T::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <typename A>
A convertArgument(const Value::Array& args, size_t index) {
  A out{};
  std::string why;
  if (index >= args.size()) {
    if (!Convert<A>::from(Value::null(), out, why)) throw ArgumentError{index, "is missing"};
    return out;
  }
  if (!Convert<A>::from(args[index], out, why)) throw ArgumentError{index, why};
  return out;
}

// Converts the UI's arguments into the elements Offset, Offset + 1, ... of the tuple Full.
template <typename Full, size_t Offset, size_t... I>
auto convertArguments(const Value::Array& args, std::index_sequence<I...>) {
  // Braced initialisation runs the conversions in order, so the first bad argument is reported.
  return std::tuple<std::tuple_element_t<Offset + I, Full>...>{
      convertArgument<std::tuple_element_t<Offset + I, Full>>(args, I)...};
}

template <typename Tuple>
constexpr bool endsWithPromise() {
  constexpr size_t n = std::tuple_size_v<Tuple>;
  if constexpr (n == 0) {
    return false;
  } else {
    return std::is_same_v<std::tuple_element_t<n - 1, Tuple>, Promise>;
  }
}

template <typename F, typename Tuple>
Value invokeToValue(F& f, Tuple&& args) {
  using R = decltype(std::apply(f, std::forward<Tuple>(args)));
  if constexpr (std::is_void_v<R>) {
    std::apply(f, std::forward<Tuple>(args));
    return Value();
  } else {
    return Convert<std::decay_t<R>>::to(std::apply(f, std::forward<Tuple>(args)));
  }
}

// Runs `body`, turning what it throws into a rejection (ignored when the promise has settled).
void settleFromThrow(const Promise& promise, const std::function<void()>& body);

}  // namespace detail

struct FunctionDefinition {
  std::string name;
  FunctionKind kind = FunctionKind::synchronous;
  std::optional<dispatch::Queue> queue;  // asynchronous ones; none is defaultQueue()
  size_t arity = 0;                      // how many arguments the UI passes
  // Synchronous: converts the arguments and runs, on the calling thread.
  std::function<Value(const Value::Array&)> call;
  // Asynchronous: converts the arguments on the calling thread and gives the work that runs the
  // function and settles the promise.
  std::function<std::function<void()>(const Value::Array&, const Promise&)> prepare;
};

struct ViewFunctionDefinition {
  std::string name;
  size_t arity = 0;
  dispatch::Queue queue = dispatch::Queue::main();
  // Converts the arguments and gives the work; the work rejects with kViewNotFound when the view
  // has gone by the time it runs.
  std::function<std::function<void()>(std::weak_ptr<View>, const Value::Array&, const Promise&)> prepare;
};

struct PropDefinition {
  std::string name;
  // Throws detail::ArgumentError when the value does not convert.
  std::function<void(View&, const Value&)> apply;
};

struct ViewDefinition {
  std::string className;
  std::function<std::shared_ptr<View>(const std::shared_ptr<AppContext>&)> make;
  std::vector<PropDefinition> props;
  std::vector<std::string> events;
  std::vector<ViewFunctionDefinition> functions;
  std::vector<std::function<void(View&)>> didUpdateProps;
};

// Declares the view of a module: a class V derived from modules::View (and from the platform view
// it draws in), made with the app context.
template <typename V>
class ViewBuilder {
 public:
  explicit ViewBuilder(ViewDefinition& definition) : d_(definition) {}

  // `setter(V&, T)`; T decides what null means: std::optional<X> receives absent, any other type
  // refuses null and the prop keeps its value.
  template <typename F>
  ViewBuilder& prop(std::string name, F setter) {
    using Args = typename detail::Signature<F>::Args;
    static_assert(std::tuple_size_v<Args> == 2, "a prop setter takes the view and the value");
    using T = std::tuple_element_t<1, Args>;
    d_.props.push_back({std::move(name), [setter](View& view, const Value& value) mutable {
                          T converted = detail::convertArgument<T>(Value::Array{value}, 0);
                          setter(static_cast<V&>(view), std::move(converted));
                        }});
    return *this;
  }

  ViewBuilder& events(std::vector<std::string> names) {
    for (auto& n : names) d_.events.push_back(std::move(n));
    return *this;
  }

  // `f(V&, arguments...)` or `f(V&, arguments..., Promise)`; runs on the main queue.
  template <typename F>
  ViewBuilder& asyncFunction(std::string name, F f) {
    return asyncFunction(std::move(name), dispatch::Queue::main(), std::move(f));
  }

  template <typename F>
  ViewBuilder& asyncFunction(std::string name, dispatch::Queue queue, F f) {
    using Args = typename detail::Signature<F>::Args;
    constexpr bool withPromise = detail::endsWithPromise<Args>();
    constexpr size_t arity = std::tuple_size_v<Args> - 1 - (withPromise ? 1 : 0);
    auto fn = std::make_shared<F>(std::move(f));
    ViewFunctionDefinition def;
    def.name = std::move(name);
    def.arity = arity;
    def.queue = std::move(queue);
    def.prepare = [fn](std::weak_ptr<View> weak, const Value::Array& args,
                       const Promise& promise) -> std::function<void()> {
      auto converted = detail::convertArguments<Args, 1>(args, std::make_index_sequence<arity>());
      return [fn, weak, promise, converted = std::move(converted)]() mutable {
        std::shared_ptr<View> view = weak.lock();
        if (!view) {
          promise.reject(kViewNotFound, "the view is no longer mounted");
          return;
        }
        detail::settleFromThrow(promise, [&] {
          auto call = std::tuple_cat(std::tuple<V&>(static_cast<V&>(*view)), std::move(converted));
          if constexpr (withPromise) {
            std::apply(*fn, std::tuple_cat(std::move(call), std::tuple<Promise>(promise)));
          } else {
            promise.resolve(detail::invokeToValue(*fn, std::move(call)));
          }
        });
      };
    };
    d_.functions.push_back(std::move(def));
    return *this;
  }

  // Runs after each props update, once every prop of the update has been applied.
  ViewBuilder& onViewDidUpdateProps(std::function<void(V&)> hook) {
    d_.didUpdateProps.push_back([hook = std::move(hook)](View& view) { hook(static_cast<V&>(view)); });
    return *this;
  }

 private:
  ViewDefinition& d_;
};

class ModuleDefinition {
 public:
  using Hook = std::function<void()>;
  using EventHook = std::function<void(const std::string& event)>;

  ModuleDefinition& name(std::string moduleName);
  ModuleDefinition& constant(std::string key, Value value);
  ModuleDefinition& constants(Value::Object values);
  ModuleDefinition& events(std::vector<std::string> names);
  ModuleDefinition& onCreate(Hook hook);
  ModuleDefinition& onDestroy(Hook hook);
  // Runs when the first listener of an event is added (or the last one removed). The first form
  // hears every event of the module, the second one event.
  ModuleDefinition& onStartObserving(EventHook hook);
  ModuleDefinition& onStartObserving(std::string event, Hook hook);
  ModuleDefinition& onStopObserving(EventHook hook);
  ModuleDefinition& onStopObserving(std::string event, Hook hook);

  // A synchronous function: `f(arguments...)` returning a convertible value or nothing.
  template <typename F>
  ModuleDefinition& function(std::string functionName, F f) {
    using Sig = detail::Signature<F>;
    using Args = typename Sig::Args;
    constexpr size_t arity = std::tuple_size_v<Args>;
    auto fn = std::make_shared<F>(std::move(f));
    FunctionDefinition def;
    def.name = std::move(functionName);
    def.kind = FunctionKind::synchronous;
    def.arity = arity;
    def.call = [fn](const Value::Array& args) -> Value {
      auto converted = detail::convertArguments<Args, 0>(args, std::make_index_sequence<arity>());
      return detail::invokeToValue(*fn, std::move(converted));
    };
    return add(std::move(def));
  }

  // An asynchronous function on the shared default queue, or on `queue`: `f(arguments...)`
  // returning the result, or `f(arguments..., modules::Promise)` settling the promise itself.
  template <typename F>
  ModuleDefinition& asyncFunction(std::string functionName, F f) {
    return addAsync(std::move(functionName), std::nullopt, std::move(f), false);
  }
  template <typename F>
  ModuleDefinition& asyncFunction(std::string functionName, dispatch::Queue queue, F f) {
    return addAsync(std::move(functionName), std::move(queue), std::move(f), false);
  }
  // An asynchronous task: `f(arguments...)` runs as a task of its own and its result (or what it
  // throws) settles the promise.
  template <typename F>
  ModuleDefinition& taskFunction(std::string functionName, F f) {
    return addAsync(std::move(functionName), std::nullopt, std::move(f), true);
  }

  // The module's view: `build(ViewBuilder<V>&)` declares its props, functions and events.
  template <typename V, typename B>
  ModuleDefinition& view(B build) {
    auto def = std::make_shared<ViewDefinition>();
    def->className = typeid(V).name();
    def->make = [](const std::shared_ptr<AppContext>& context) -> std::shared_ptr<View> {
      auto view = std::make_shared<V>(context);
      view->didMake();
      return view;
    };
    ViewBuilder<V> builder(*def);
    build(builder);
    view_ = std::move(def);
    return *this;
  }

  // What the runtime reads.
  const std::string& moduleName() const { return name_; }
  const Value::Object& constantValues() const { return constants_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  const std::vector<FunctionDefinition>& functions() const { return functions_; }
  const FunctionDefinition* findFunction(std::string_view functionName) const;
  const std::shared_ptr<ViewDefinition>& viewDefinition() const { return view_; }
  const std::vector<Hook>& createHooks() const { return onCreate_; }
  const std::vector<Hook>& destroyHooks() const { return onDestroy_; }
  // Calls the matching observing hooks for `event`.
  void startObserving(const std::string& event) const;
  void stopObserving(const std::string& event) const;

 private:
  struct Observer {
    std::optional<std::string> event;
    EventHook hook;
  };

  template <typename F>
  ModuleDefinition& addAsync(std::string functionName, std::optional<dispatch::Queue> queue, F f, bool task) {
    using Sig = detail::Signature<F>;
    using Args = typename Sig::Args;
    constexpr bool withPromise = detail::endsWithPromise<Args>();
    static_assert(!withPromise || std::is_void_v<typename Sig::Result>,
                  "a function that takes the promise returns nothing");
    constexpr size_t arity = std::tuple_size_v<Args> - (withPromise ? 1 : 0);
    auto fn = std::make_shared<F>(std::move(f));
    FunctionDefinition def;
    def.name = std::move(functionName);
    def.kind = task ? FunctionKind::asyncTask
                    : (withPromise ? FunctionKind::asyncPromise : FunctionKind::asyncResult);
    def.queue = std::move(queue);
    def.arity = arity;
    def.prepare = [fn](const Value::Array& args, const Promise& promise) -> std::function<void()> {
      auto converted = detail::convertArguments<Args, 0>(args, std::make_index_sequence<arity>());
      return [fn, promise, converted = std::move(converted)]() mutable {
        detail::settleFromThrow(promise, [&] {
          if constexpr (withPromise) {
            std::apply(*fn, std::tuple_cat(std::move(converted), std::tuple<Promise>(promise)));
          } else {
            promise.resolve(detail::invokeToValue(*fn, std::move(converted)));
          }
        });
      };
    };
    return add(std::move(def));
  }

  ModuleDefinition& add(FunctionDefinition def);

  std::string name_;
  Value::Object constants_;
  std::vector<std::string> events_;
  std::vector<Hook> onCreate_;
  std::vector<Hook> onDestroy_;
  std::vector<Observer> onStart_;
  std::vector<Observer> onStop_;
  std::vector<FunctionDefinition> functions_;
  std::shared_ptr<ViewDefinition> view_;
};

}  // namespace modules
