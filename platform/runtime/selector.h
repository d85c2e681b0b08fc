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

// One implementation of any signature. Copies share the function and its encoding (a call copies
// one shared pointer); the signature travels with it.
class AnyImplementation {
 public:
  AnyImplementation() = default;

  template <typename Sig>
  static AnyImplementation of(Implementation<Sig> function) {
    return make<Sig>(std::move(function), runtime::typeEncoding<Sig>());
  }
  // The same with an encoding of the caller's, for a stand-in of a platform method whose reported
  // encoding differs from what its C++ signature maps to.
  template <typename Sig>
  static AnyImplementation of(Implementation<Sig> function, std::string typeEncoding) {
    return make<Sig>(std::move(function), std::move(typeEncoding));
  }

  // The function when it has signature `Sig`, else null.
  template <typename Sig>
  const Implementation<Sig>* as() const {
    if (!body_ || signature_ != std::type_index(typeid(Sig))) return nullptr;
    return &static_cast<const Body<Sig>*>(body_.get())->function;
  }

  std::type_index signature() const { return signature_; }
  // The platform's text for the signature (platform/runtime/type_encoding.h) and the number of
  // arguments counting the receiver and the selector.
  const std::string& typeEncoding() const;
  unsigned numberOfArguments() const { return body_ ? body_->numberOfArguments : 0; }
  explicit operator bool() const { return static_cast<bool>(body_); }

 private:
  struct BodyBase {
    std::string typeEncoding;
    unsigned numberOfArguments = 0;
  };
  template <typename Sig>
  struct Body : BodyBase {
    Implementation<Sig> function;
  };

  template <typename Sig>
  static AnyImplementation make(Implementation<Sig> function, std::string typeEncoding) {
    auto body = std::make_shared<Body<Sig>>();
    body->typeEncoding = std::move(typeEncoding);
    body->numberOfArguments = MethodEncoding<Sig>::numberOfArguments;
    body->function = std::move(function);
    AnyImplementation imp;
    imp.signature_ = std::type_index(typeid(Sig));
    imp.body_ = std::move(body);
    return imp;
  }

  std::type_index signature_ = std::type_index(typeid(void));
  std::shared_ptr<const BodyBase> body_;
};

inline const std::string& AnyImplementation::typeEncoding() const {
  static const std::string none;
  return body_ ? body_->typeEncoding : none;
}

}  // namespace runtime
