// The UI interface of one shell module, as data: its name, constants, events and functions, each
// function with its JavaScript name, argument types in order, kind, queue and result. A module
// class builds its definition from its declaration with DeclaredDefinition, supplying only the
// operations; kinds, queues and the conversion of arguments follow the declaration, and a
// supplied operation whose C++ types don't match the declared ones is refused as a fault of the
// module's code.
//
// Types are written as: text, number, integer, Boolean, point, size, rectangle, dictionary (values
// as they are), optional<X>, list<X>, dictionary<X>, a record's or enumeration's own name, and for
// results also none.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/value.h"
#include "platform/foundation/dispatch.h"
#include "platform/modules/geometry.h"
#include "platform/modules/module_definition.h"

namespace shell {

// Where an asynchronous function runs; synchronous functions and tasks have none.
enum class QueuePlace { none, main, utility, userInitiated, moduleQueue, defaultQueue };

struct FunctionDeclaration {
  std::string name;
  modules::FunctionKind kind = modules::FunctionKind::synchronous;
  QueuePlace queue = QueuePlace::none;
  std::vector<std::string> arguments;
  std::string result = "none";  // for a function with a promise: what settles it is the operation's
  bool instance = false;        // an operation of the live module object
  bool mayFail = false;
};

struct ConstantDeclaration {
  std::string name;
  std::string type;
};

struct Declaration {
  std::string name;  // the declaration's own name, "AppNative"
  std::string moduleName;  // what the UI finds it by, "VeltoApp"
  std::vector<ConstantDeclaration> constants;
  std::vector<std::string> events;
  std::vector<FunctionDeclaration> functions;
  std::optional<std::string> view;  // the view class a module of this declaration registers

  const FunctionDeclaration* find(std::string_view function) const;
  bool usesModuleQueue() const;
};

// The declared type text of a C++ type.
template <typename T, typename Enable = void>
struct TypeName;  // specialise for an enumeration; a record gives `static constexpr kTypeName`

template <> struct TypeName<std::string> { static std::string text() { return "text"; } };
template <> struct TypeName<bool> { static std::string text() { return "Boolean"; } };
template <> struct TypeName<void> { static std::string text() { return "none"; } };
template <> struct TypeName<velto::Value::Object> { static std::string text() { return "dictionary"; } };
template <> struct TypeName<modules::Point> { static std::string text() { return "point"; } };
template <> struct TypeName<modules::Size> { static std::string text() { return "size"; } };
template <> struct TypeName<modules::Rect> { static std::string text() { return "rectangle"; } };
template <typename T>
struct TypeName<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string text() { return "number"; }
};
template <typename T>
struct TypeName<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string text() { return "integer"; }
};
template <typename T>
struct TypeName<std::optional<T>> {
  static std::string text() { return "optional<" + TypeName<T>::text() + ">"; }
};
template <typename T>
struct TypeName<std::vector<T>> {
  static std::string text() { return "list<" + TypeName<T>::text() + ">"; }
};
template <typename T>
struct TypeName<std::map<std::string, T>> {
  static std::string text() { return "dictionary<" + TypeName<T>::text() + ">"; }
};
template <typename T>
struct TypeName<T, std::void_t<decltype(T::kTypeName)>> {
  static std::string text() { return std::string(T::kTypeName); }
};

namespace detail {

template <typename Tuple, size_t... I>
std::vector<std::string> typeNames(std::index_sequence<I...>) {
  return {TypeName<std::tuple_element_t<I, Tuple>>::text()...};
}

[[noreturn]] void refuse(const std::string& module, const std::string& function, const std::string& why);

}  // namespace detail

// Builds a module definition from a declaration: the name and events at once, then each
// operation as it is supplied. finish() checks that every function and constant was supplied.
class DeclaredDefinition {
 public:
  DeclaredDefinition(const Declaration& declaration, modules::ModuleDefinition& definition);

  DeclaredDefinition& constant(const std::string& name, velto::Value value);
  // The serial queue of the functions declared to run on the module queue.
  DeclaredDefinition& moduleQueue(dispatch::Queue queue);

  // Supplies the operation of a declared function: `f(arguments...)` returning the declared
  // result, or `f(arguments..., modules::Promise)` for a function with a promise.
  template <typename F>
  DeclaredDefinition& implement(const std::string& function, F f) {
    const FunctionDeclaration& declared = lookUp(function);
    using Sig = modules::detail::Signature<F>;
    using Args = typename Sig::Args;
    constexpr bool withPromise = modules::detail::endsWithPromise<Args>();
    constexpr size_t arity = std::tuple_size_v<Args> - (withPromise ? 1 : 0);
    std::vector<std::string> types = detail::typeNames<Args>(std::make_index_sequence<arity>());
    if (types != declared.arguments) detail::refuse(declaration_.moduleName, function, "argument types differ");
    bool promiseKind = declared.kind == modules::FunctionKind::asyncPromise;
    if (withPromise != promiseKind) detail::refuse(declaration_.moduleName, function, "promise differs");
    if constexpr (!withPromise) {
      if (TypeName<std::decay_t<typename Sig::Result>>::text() != declared.result)
        detail::refuse(declaration_.moduleName, function, "result type differs");
    }
    switch (declared.kind) {
      case modules::FunctionKind::synchronous:
        if constexpr (!withPromise) definition_.function(function, std::move(f));
        break;
      case modules::FunctionKind::asyncTask:
        if constexpr (!withPromise) definition_.taskFunction(function, std::move(f));
        break;
      default:
        if (auto queue = queueOf(declared)) {
          definition_.asyncFunction(function, *queue, std::move(f));
        } else {
          definition_.asyncFunction(function, std::move(f));
        }
    }
    supplied_.push_back(function);
    return *this;
  }

  // Throws std::logic_error naming what the declaration has and the module didn't supply.
  void finish() const;

 private:
  const FunctionDeclaration& lookUp(const std::string& function) const;
  std::optional<dispatch::Queue> queueOf(const FunctionDeclaration& declared) const;

  const Declaration& declaration_;
  modules::ModuleDefinition& definition_;
  std::optional<dispatch::Queue> moduleQueue_;
  std::vector<std::string> supplied_;
  std::vector<std::string> constants_;
};

}  // namespace shell
