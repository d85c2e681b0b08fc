// Selectors and implementations of the object runtime. A selector is a method's name together
// with its C++ signature, so a call through the runtime is checked against the method it reaches.
#pragma once

#include <cstddef>
#include <type_traits>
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
// A selector made in a constant expression names characters that live for the process, so their
// address is the key the classes' call caches hash; one made at run time from any text is
// interned by its text on each call instead (slower, the same result).
template <typename Sig>
struct Selector {
  constexpr explicit Selector(std::string_view n) : name(n), constant(std::is_constant_evaluated()) {}
  std::string_view name;
  bool constant;
};

// What a class's call cache is keyed by: the address of a selector's characters (a constant
// selector's own, or the interned copy of a run-time one) with its length and signature.
struct SelectorKey {
  const char* chars;
  size_t length;
  const std::type_info* signature;
};
// The process's one copy of `name`'s characters, made on first use.
const char* internSelectorName(std::string_view name);

template <typename Sig>
SelectorKey selectorKey(Selector<Sig> selector) {
  const char* chars = selector.constant ? selector.name.data() : internSelectorName(selector.name);
  return SelectorKey{chars, selector.name.size(), &typeid(Sig)};
}

// One implementation of any signature. Copies share the function and its encoding; the signature
// travels with it.
class AnyImplementation {
 public:
  struct BodyBase {
    std::string typeEncoding;
    unsigned numberOfArguments = 0;
  };
  template <typename Sig>
  struct Body : BodyBase {
    Implementation<Sig> function;
  };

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
  // The shared function and encoding, for the method that holds it.
  const BodyBase* body() const { return body_.get(); }

 private:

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
