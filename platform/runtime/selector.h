// Selectors and implementations of the object runtime. A selector is a method's name together
// with its C++ signature, so a call through the runtime is checked against the method it reaches.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "platform/runtime/type_encoding.h"

namespace runtime {

class Object;

template <typename Sig>
struct Signature;

template <typename R, typename... A>
struct Signature<R(A...)> {
  // An implementation receives the receiver first, then the method's arguments.
  using Function = std::function<R(Object&, A...)>;
  using Result = R;
};

template <typename Sig>
using Implementation = typename Signature<Sig>::Function;

// A method name with the signature every implementation of it has, e.g.
//   inline constexpr Selector<void(long)> setLevel{"setLevel:"};
template <typename Sig>
struct Selector {
  constexpr explicit Selector(std::string_view n) : name(n) {}
  std::string_view name;
};

// One implementation of any signature. Copies share the function; the signature travels with it.
class AnyImplementation {
 public:
  AnyImplementation() = default;

  template <typename Sig>
  static AnyImplementation of(Implementation<Sig> function) {
    AnyImplementation imp;
    imp.signature_ = std::type_index(typeid(Sig));
    imp.function_ = std::make_shared<const Implementation<Sig>>(std::move(function));
    imp.typeEncoding_ = runtime::typeEncoding<Sig>();
    imp.numberOfArguments_ = MethodEncoding<Sig>::numberOfArguments;
    return imp;
  }
  // The same with an encoding of the caller's, for a stand-in of a platform method whose reported
  // encoding differs from what its C++ signature maps to.
  template <typename Sig>
  static AnyImplementation of(Implementation<Sig> function, std::string typeEncoding) {
    AnyImplementation imp = of<Sig>(std::move(function));
    imp.typeEncoding_ = std::move(typeEncoding);
    return imp;
  }

  // The function when it has signature `Sig`, else null.
  template <typename Sig>
  const Implementation<Sig>* as() const {
    if (!function_ || signature_ != std::type_index(typeid(Sig))) return nullptr;
    return static_cast<const Implementation<Sig>*>(function_.get());
  }

  std::type_index signature() const { return signature_; }
  // The platform's text for the signature (platform/runtime/type_encoding.h) and the number of
  // arguments counting the receiver and the selector.
  const std::string& typeEncoding() const { return typeEncoding_; }
  unsigned numberOfArguments() const { return numberOfArguments_; }
  explicit operator bool() const { return static_cast<bool>(function_); }

 private:
  std::type_index signature_ = std::type_index(typeid(void));
  std::string typeEncoding_;
  unsigned numberOfArguments_ = 0;
  std::shared_ptr<const void> function_;
};

}  // namespace runtime
